// How preciseSleepUntil paces a thread: 1,000 waits of 2 to 8 ms, as a present thread waits
// for its next frame. Reports the median and worst overshoot past the deadline and the share
// of the waited time the thread spent on the processor (sleep steps plus the final spin).
// Goals: median overshoot below 0.1 ms, busy time below 25 %.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "vaelo/thread.h"

namespace {

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t threadCpuNanoseconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

void BM_PreciseSleepUntil(benchmark::State& state) {
    const int waits = static_cast<int>(state.range(0));
    std::mt19937 random(35);
    std::uniform_int_distribution<std::int64_t> wait(2'000'000, 8'000'000);
    std::vector<double> overshootsUs;
    overshootsUs.reserve(static_cast<std::size_t>(waits));
    std::int64_t waited = 0;
    std::int64_t busy = 0;
    for (auto _ : state) {
        for (int i = 0; i < waits; ++i) {
            const std::int64_t start = steadyNanoseconds();
            const std::int64_t deadline = start + wait(random);
            const std::int64_t cpuBefore = threadCpuNanoseconds();
            Vaelo::Thread::preciseSleepUntil(deadline);
            const std::int64_t end = steadyNanoseconds();
            busy += threadCpuNanoseconds() - cpuBefore;
            waited += end - start;
            overshootsUs.push_back(static_cast<double>(end - deadline) / 1000.0);
        }
    }
    std::sort(overshootsUs.begin(), overshootsUs.end());
    state.counters["median_overshoot_us"] = overshootsUs[overshootsUs.size() / 2];
    state.counters["p99_overshoot_us"] = overshootsUs[overshootsUs.size() * 99 / 100];
    state.counters["max_overshoot_us"] = overshootsUs.back();
    state.counters["busy_percent"] = 100.0 * static_cast<double>(busy) / static_cast<double>(waited);
    const Vaelo::Thread::PreciseSleepStatistics stats = Vaelo::Thread::preciseSleepStatistics();
    state.counters["learned_estimate_us"] = stats.estimate * 1e6;
}
BENCHMARK(BM_PreciseSleepUntil)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
