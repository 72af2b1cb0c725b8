// The byte-swapping copy that takes a framebuffer's rows out of RDRAM for an upload, against a
// plain memcpy of the same bytes: a 640 x 480 32-bit image, from a word-aligned start and from
// one inside a word.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vaelo/rdram_range.h"

namespace {

constexpr std::uint32_t ImageBytes = 640 * 480 * 4;

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> source(ImageBytes + 4, 1);
    std::vector<std::uint8_t> destination(ImageBytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), ImageBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{ImageBytes});
}
BENCHMARK(BM_Memcpy);

void BM_ReadConsoleBytes(benchmark::State& state) {
    const auto firstByte = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> source(ImageBytes + 4, 1);
    std::vector<std::uint8_t> destination(ImageBytes);
    for (auto _ : state) {
        Vaelo::readConsoleBytes(destination.data(), source.data(), firstByte, ImageBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{ImageBytes});
}
BENCHMARK(BM_ReadConsoleBytes)->Arg(0)->Arg(2);

} // namespace

BENCHMARK_MAIN();
