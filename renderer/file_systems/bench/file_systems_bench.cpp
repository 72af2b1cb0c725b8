// Pack archive reads against the library calls they wrap: a deflate load against zlib's raw
// inflate of the same bytes, a stored load against memcpy, and opening a 100,000-entry archive.
// Build with CMAKE_BUILD_TYPE=Release to measure.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "vaelo/file_system_zip.h"
#include "zip_archive/testing/zip_writer.h"

namespace {

using namespace zip_archive::testing;
namespace fs = std::filesystem;

constexpr size_t kTextureSize = size_t(4) << 20;

// Texture-like contents: runs of similar texels with noise in the low bits, compressing about
// as well as real replacement images do.
Bytes textureLike() {
    Bytes bytes(kTextureSize);
    std::mt19937 random(7);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(((i / 64) * 37 & 0xF0) | (random() & 0x07));
    }
    return bytes;
}

fs::path writeArchive(const std::string& name, const Bytes& archive) {
    const fs::path path = fs::temp_directory_path() / ("vaelo_bench_" + std::to_string(getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    return path;
}

// One archive holding the texture deflated and stored, opened once for all benchmarks.
struct TexturePack {
    Bytes texture = textureLike();
    Bytes deflated = deflate_raw(texture);
    fs::path path = writeArchive(
        "texture.vlz", write_zip({deflated_entry("deflated.dds", texture), stored_entry("stored.dds", texture)}));
    std::unique_ptr<Vaelo::FileSystemZip> fileSystem = Vaelo::FileSystemZip::create(path, "");
    ~TexturePack() { fs::remove(path); }
};

TexturePack& pack() {
    static TexturePack instance;
    return instance;
}

void DeflateLoad(benchmark::State& state) {
    pack(); // built before timing starts
    Bytes out(kTextureSize);
    for (auto _ : state) {
        if (!pack().fileSystem->load("deflated.dds", out.data(), out.size())) {
            state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextureSize));
}
BENCHMARK(DeflateLoad);

void RawInflate(benchmark::State& state) {
    Bytes out(kTextureSize);
    const Bytes& in = pack().deflated;
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = const_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(in.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
        }
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextureSize));
}
BENCHMARK(RawInflate);

void StoredLoad(benchmark::State& state) {
    pack();
    Bytes out(kTextureSize);
    for (auto _ : state) {
        if (!pack().fileSystem->load("stored.dds", out.data(), out.size())) {
            state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextureSize));
}
BENCHMARK(StoredLoad);

void Memcpy(benchmark::State& state) {
    Bytes out(kTextureSize);
    const Bytes& in = pack().texture;
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextureSize));
}
BENCHMARK(Memcpy);

// A pack of 100,000 small images in nested folders.
void OpenLargeArchive(benchmark::State& state) {
    std::vector<WriterEntry> entries;
    const Bytes image = to_bytes("tiny image");
    for (int i = 0; i < 100000; ++i) {
        entries.push_back(
            stored_entry("textures/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".png", image));
    }
    const fs::path path = writeArchive("large.vlz", write_zip(entries, {.zip64_end = true}));
    for (auto _ : state) {
        auto fileSystem = Vaelo::FileSystemZip::create(path, "");
        if (!fileSystem) {
            state.SkipWithError("archive refused");
        }
        benchmark::DoNotOptimize(fileSystem.get());
    }
    fs::remove(path);
}
BENCHMARK(OpenLargeArchive)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
