// Cost of the two dispatches translated code makes into mods: a hook slot (run_hook) and an
// event (plixo_trigger_event), each with two callbacks that do nothing, so what is measured is
// the dispatch itself: the saved context, the copies back and the calls. The counter
// "allocations" is the number of heap allocations per call after the thread's first call,
// which must stay 0.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "plixo/mod_events.h"
#include "plixo/mod_hooks.h"
#include "plixo/plixo_context.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

void empty_callback(std::uint8_t*, plixo_context*) {}

// Runs `dispatch` once to warm the thread up, then measures it and reports the allocations
// made while measuring, per call.
template <class Dispatch> void measure(benchmark::State& state, Dispatch&& dispatch) {
    std::vector<std::uint8_t> rdram(64);
    plixo_context ctx{};
    dispatch(rdram.data(), &ctx);
    const std::uint64_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        dispatch(rdram.data(), &ctx);
        benchmark::DoNotOptimize(ctx);
    }
    const std::uint64_t made = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocations"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void BM_RunHookTwoCallbacks(benchmark::State& state) {
    plixo::mods::resize_hook_slots(1);
    plixo::mods::add_hook_callback(0, 0, &empty_callback);
    plixo::mods::add_hook_callback(0, 1, &empty_callback);
    measure(state, [](std::uint8_t* rdram, plixo_context* ctx) { plixo::mods::run_hook(rdram, ctx, 0); });
    plixo::mods::clear_hook_slots();
}
BENCHMARK(BM_RunHookTwoCallbacks);

void BM_TriggerEventTwoCallbacks(benchmark::State& state) {
    plixo::mods::resize_event_table(1);
    plixo::mods::add_event_callback(0, 0, &empty_callback);
    plixo::mods::add_event_callback(0, 1, &empty_callback);
    measure(state, [](std::uint8_t* rdram, plixo_context* ctx) { plixo::mods::plixo_trigger_event(rdram, ctx, 0); });
    plixo::mods::clear_event_table();
}
BENCHMARK(BM_TriggerEventTwoCallbacks);

} // namespace

// Every allocation of the program is counted; the rest is the usual heap. The compiler sees
// only the replaced pair meet here, which it would otherwise take for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

BENCHMARK_MAIN();
