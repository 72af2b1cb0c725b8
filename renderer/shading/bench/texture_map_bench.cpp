// The texture map's per-frame work: the eviction walk, whose cost must not grow with the
// textures used this frame (it stops at the first of them), and a draw call's texture lookup
// under the cache's mutex. Build with CMAKE_BUILD_TYPE=Release to measure.

#include <benchmark/benchmark.h>

#include <mutex>

#include "vaelo/texture_map.h"

namespace {

using namespace Vaelo;

// `count` live TMEM textures, every one used at `frame`.
void fill(TextureMap& map, std::uint64_t count, std::uint64_t frame) {
    for (std::uint64_t hash = 1; hash <= count; hash++) {
        auto texture = std::make_unique<Texture>();
        texture->width = 32;
        texture->height = 32;
        map.add(hash, 0, std::move(texture));
    }
    TextureUse use;
    for (std::uint64_t hash = 1; hash <= count; hash++) {
        map.use(hash, frame, use);
    }
}

void EvictUnusedAllUsedThisFrame(benchmark::State& state) {
    TextureMap map;
    const std::uint64_t frame = 1000;
    fill(map, static_cast<std::uint64_t>(state.range(0)), frame);
    std::vector<std::uint64_t> hashes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.evict(frame, hashes));
    }
    if (!hashes.empty()) {
        state.SkipWithError("a texture used this frame was evicted");
    }
}
BENCHMARK(EvictUnusedAllUsedThisFrame)->Arg(80)->Arg(8000);

void UseTexture(benchmark::State& state) {
    TextureMap map;
    std::mutex textureMapMutex;
    const std::uint64_t count = static_cast<std::uint64_t>(state.range(0));
    fill(map, count, 1);
    std::uint64_t hash = 1;
    TextureUse use;
    for (auto _ : state) {
        std::lock_guard lock(textureMapMutex);
        benchmark::DoNotOptimize(map.use(hash, 2, use));
        hash = hash % count + 1;
    }
}
BENCHMARK(UseTexture)->Arg(8000);

} // namespace

BENCHMARK_MAIN();
