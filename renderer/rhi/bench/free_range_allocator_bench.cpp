// Allocate/free pairs on a fragmented range of 65536 slots, the size of a descriptor heap.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "vaelo/free_range_allocator.h"

namespace {

constexpr std::uint64_t Slots = 65536;

void FreeRangeAllocatorFragmentedPairs(benchmark::State& state) {
    Vaelo::FreeRangeAllocator allocator(Slots);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint64_t> sizes(1, 16);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> live;
    // Fill the range, then free every other allocation: thousands of small free ranges.
    for (;;) {
        const std::uint64_t count = sizes(random);
        const std::uint64_t offset = allocator.allocate(count);
        if (offset == Vaelo::FreeRangeAllocator::NoSpace) {
            break;
        }
        live.emplace_back(offset, count);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (i % 2 == 0) {
            allocator.free(live[i].first, live[i].second);
        } else {
            kept.push_back(live[i]);
        }
    }
    state.counters["free_ranges"] = static_cast<double>(allocator.freeRangeCount());
    // Each pair frees a random live allocation and allocates one of a random size, so the
    // fragmentation stays as it is.
    std::uniform_int_distribution<std::size_t> pick(0, kept.size() - 1);
    for (auto _ : state) {
        auto& victim = kept[pick(random)];
        allocator.free(victim.first, victim.second);
        const std::uint64_t count = sizes(random);
        std::uint64_t offset = allocator.allocate(count);
        if (offset == Vaelo::FreeRangeAllocator::NoSpace) {
            offset = allocator.allocate(victim.second);
            victim.first = offset;
        } else {
            victim = {offset, count};
        }
        benchmark::DoNotOptimize(offset);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FreeRangeAllocatorFragmentedPairs);

} // namespace

BENCHMARK_MAIN();
