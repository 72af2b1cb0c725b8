#pragma once

// The console's count register and the time built on it. The console's CPU counts at half
// its clock, 46.875 MHz; here the count is derived from one steady time base taken at
// static initialisation, which the VI Thread ticks on as well.

#include <chrono>
#include <cstdint>

namespace thalvix {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// Count ticks per millisecond.
inline constexpr std::uint64_t kCountTicksPerMs = 46875;

// The host clock the console's time runs on: the count, the VI Thread's ticks and the
// timers' deadlines. The host's steady clock unless a test installs one it moves by hand.
class HostClock {
public:
    virtual ~HostClock() = default;
    virtual SteadyTime now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

HostClock& host_clock();
// Installs a clock; nullptr goes back to the steady clock. Call while no service thread runs.
void set_host_clock(HostClock* clock);

// The steady time point taken at static initialisation.
SteadyTime time_base();
// Nanoseconds since the time base (0 for a clock that reads earlier than it).
std::uint64_t elapsed_since_start();

// Count ticks since the time base, 64 bits wide.
std::uint64_t count_now();
// osGetCount: the count register, 32 bits wide.
std::uint32_t get_count();
// osSetCount: the count follows the host clock, so setting it has no effect.
void set_count(std::uint32_t value);
// osGetTime: the count since the last set_time.
std::uint64_t get_time();
// osSetTime: get_time continues from `time`.
void set_time(std::uint64_t time);

std::uint64_t ticks_to_us(std::uint64_t ticks);
// The steady time point at which the count reaches `ticks` (the latest representable
// point for counts beyond it).
SteadyTime ticks_to_time_point(std::uint64_t ticks);

void sleep_ms(std::uint32_t milliseconds);
// Sleeps until `deadline` in whole milliseconds, rounded up; returns at once when it passed.
void sleep_until(SteadyTime deadline);

} // namespace thalvix
