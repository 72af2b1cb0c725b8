// Matching of a busy workload against its predecessor: 2,000 draw calls over 1,000 model matrices
// of the default group (paired through their draw calls) and 500 scrolling tiles, one camera.
// The "allocations" counter is the number of heap allocations per pass after the first one,
// which must be 0: the per-thread containers, the id maps and the records keep their memory.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../tests/interpolation/matching_scene.h"
#include "vaelo/shader_records.h"

namespace {

std::atomic<std::size_t> allocationCount{0};

} // namespace

void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Every allocation above comes from malloc, so free is the matching release; the compiler cannot
// see that the two replacements belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace Vaelo {
namespace {

constexpr std::uint32_t CallCount = 2000;
constexpr std::uint32_t MatrixCount = 1000;
constexpr std::uint32_t TileCount = 500;

// One workload of the scene; `frame` moves the objects, the camera and the tiles a little.
void fillWorkload(testing::SceneWorkload scene, float frame) {
    scene.pair();
    scene.projection(scene.camera(testing::translated(frame * 0.1f, 0, 0)));
    for (std::uint32_t i = 0; i < MatrixCount; i++) {
        const float x = static_cast<float>(i % 40) * 10.0f + frame;
        const float z = static_cast<float>(i / 40) * 10.0f;
        scene.matrix(testing::translated(x, 0, z));
    }
    for (std::uint32_t i = 0; i < TileCount; i++) {
        RDPTile tile;
        tile.masks = 32;
        tile.maskt = 32;
        tile.uls = frame * 4.0f;
        tile.lrs = tile.uls + 31.0f;
        scene.tile(tile, 0x1000 + i);
    }
    for (std::uint32_t i = 0; i < CallCount; i++) {
        const auto matrix = static_cast<std::uint16_t>(1 + i % MatrixCount);
        DrawCall& call = scene.call(matrix, matrix, i < TileCount ? i : 0, i < TileCount ? 1 : 0);
        // Four calls share each key.
        call.combineL = i % 500;
    }
}

void BM_MatchBusyWorkload(benchmark::State& state) {
    testing::MatchingScene scene;
    fillWorkload(scene.slot(0), 0.0f);
    fillWorkload(scene.slot(1), 1.0f);
    scene.matchNext({0});
    scene.matchNext({0});
    MatchingFrame& current = scene.matchNext({1});
    MatchingFrame& previous = scene.frames[1 - scene.currentFrame];

    bool velocitiesUploaded = false;
    bool tilesMoved = false;
    // The first pass may grow the containers.
    current.match(nullptr, scene.workloads.get(), previous, nullptr, velocitiesUploaded, tilesMoved);
    const std::size_t before = allocationCount.load();
    for (auto _ : state) {
        current.match(nullptr, scene.workloads.get(), previous, nullptr, velocitiesUploaded, tilesMoved);
        benchmark::DoNotOptimize(tilesMoved);
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocationCount.load() - before), benchmark::Counter::kAvgIterations);
    if (!tilesMoved) {
        state.SkipWithError("the tiles were not paired");
    }
}
BENCHMARK(BM_MatchBusyWorkload)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Vaelo

BENCHMARK_MAIN();
