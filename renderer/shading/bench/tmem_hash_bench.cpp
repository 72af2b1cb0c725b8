// The TMEM texture hash of the current version against a one-shot XXH3-64 over as many bytes as
// the hash feeds: a 64x32 16-bit texture whose rows are padded (per-row form), and an 8-bit
// palette texture (texels, the used palette entries and their marking). The hash should stay
// within three times the one-shot figure.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include <xxhash.h>

#include "vaelo/tmem_hash.h"

namespace {

using Vaelo::TileDescriptor;

std::array<std::uint8_t, Vaelo::TMEMHashBytes> makeTMEM() {
    std::array<std::uint8_t, Vaelo::TMEMHashBytes> tmem;
    for (std::uint32_t i = 0; i < tmem.size(); i++) {
        tmem[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7) * 11 + 3);
    }
    return tmem;
}

struct Case {
    TileDescriptor tile;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t tlut;
};

Case paddedRows() {
    Case c{{}, 64, 32, 0};
    c.tile.siz = 2;
    c.tile.line = 17;
    return c;
}

Case palette8() {
    Case c{{}, 32, 32, 0x8000};
    c.tile.fmt = 2;
    c.tile.siz = 1;
    c.tile.line = 4;
    return c;
}

std::size_t fedBytes(const std::array<std::uint8_t, Vaelo::TMEMHashBytes>& tmem, const Case& c) {
    std::size_t total = 0;
    auto counter = [&total](const std::uint8_t*, std::size_t count) { total += count; };
    Vaelo::feedTMEMHash(counter, tmem, c.tile, c.width, c.height, c.tlut, 5);
    return total;
}

void runHash(benchmark::State& state, const Case& c) {
    const auto tmem = makeTMEM();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Vaelo::computeTMEMHash(tmem, c.tile, c.width, c.height, c.tlut, 5));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fedBytes(tmem, c)));
}

void runOneShot(benchmark::State& state, const Case& c) {
    const auto tmem = makeTMEM();
    std::vector<std::uint8_t> bytes(fedBytes(tmem, c), 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_TMEMHashPaddedRows16(benchmark::State& state) {
    runHash(state, paddedRows());
}
void BM_OneShotPaddedRows16(benchmark::State& state) {
    runOneShot(state, paddedRows());
}
void BM_TMEMHashPalette8(benchmark::State& state) {
    runHash(state, palette8());
}
void BM_OneShotPalette8(benchmark::State& state) {
    runOneShot(state, palette8());
}

BENCHMARK(BM_TMEMHashPaddedRows16);
BENCHMARK(BM_OneShotPaddedRows16);
BENCHMARK(BM_TMEMHashPalette8);
BENCHMARK(BM_OneShotPalette8);

} // namespace

BENCHMARK_MAIN();
