#include "thalvix/count.h"

#include <atomic>
#include <thread>

namespace thalvix {
namespace {

class SteadyHostClock final : public HostClock {
public:
    SteadyTime now() override { return SteadyClock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Never destroyed: the Timer Thread may read the clock while static objects are torn down.
HostClock& steady_host_clock() {
    static auto* clock = new SteadyHostClock;
    return *clock;
}
// A clock installed in place of the steady one.
std::atomic<HostClock*> installed_clock{nullptr};

// Taken here rather than at first use, so the count starts with the process.
[[maybe_unused]] const SteadyTime base_at_start = time_base();

// osGetTime's origin in count ticks. Written only by osSetTime; atomic so any thread may
// read the time.
std::atomic<std::uint64_t> time_offset{0};

} // namespace

HostClock& host_clock() {
    HostClock* installed = installed_clock.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : steady_host_clock();
}

void set_host_clock(HostClock* clock) {
    installed_clock.store(clock, std::memory_order_release);
}

SteadyTime time_base() {
    static const SteadyTime base = SteadyClock::now();
    return base;
}

std::uint64_t elapsed_since_start() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(host_clock().now() - time_base());
    return elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
}

std::uint64_t count_now() {
    // floor(us * 46875 / 1000), split so that the product cannot overflow.
    const std::uint64_t us = elapsed_since_start() / 1000;
    return us / 1000 * kCountTicksPerMs + us % 1000 * kCountTicksPerMs / 1000;
}

std::uint32_t get_count() {
    return static_cast<std::uint32_t>(count_now());
}

void set_count(std::uint32_t /*value*/) {}

std::uint64_t get_time() {
    return count_now() - time_offset.load(std::memory_order_relaxed);
}

void set_time(std::uint64_t time) {
    time_offset.store(count_now() - time, std::memory_order_relaxed);
}

std::uint64_t ticks_to_us(std::uint64_t ticks) {
    // floor(ticks * 1000 / 46875), split so that the product cannot overflow.
    return ticks / kCountTicksPerMs * 1000 + ticks % kCountTicksPerMs * 1000 / kCountTicksPerMs;
}

SteadyTime ticks_to_time_point(std::uint64_t ticks) {
    using std::chrono::microseconds;
    const std::uint64_t us = ticks_to_us(ticks);
    const auto room = std::chrono::duration_cast<microseconds>(SteadyTime::max() - time_base()).count();
    if (us >= static_cast<std::uint64_t>(room)) {
        return SteadyTime::max();
    }
    return time_base() + microseconds(static_cast<microseconds::rep>(us));
}

void sleep_ms(std::uint32_t milliseconds) {
    host_clock().sleep_for(std::chrono::milliseconds(milliseconds));
}

void sleep_until(SteadyTime deadline) {
    const SteadyTime now = host_clock().now();
    if (deadline <= now) {
        return;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const auto whole_ms = remaining / 1'000'000 + (remaining % 1'000'000 != 0 ? 1 : 0);
    host_clock().sleep_for(std::chrono::milliseconds(whole_ms));
}

} // namespace thalvix
