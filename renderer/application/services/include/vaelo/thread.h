#pragma once

// What every renderer thread does to itself: take a name, take a priority, and sleep, plainly
// or until a precise deadline.

#include <cstdint>
#include <string_view>

#include "vaelo/time_source.h"

namespace Vaelo {

class Thread {
public:
    enum class Priority : std::uint32_t {
        Idle = 0,
        Lowest = 1,
        Low = 2,
        Normal = 3,
        High = 4,
        Highest = 5,
    };

    // What preciseSleepUntil has learned of the calling thread's short sleeps, in seconds:
    // the running mean and squared-deviation sum of observed 0.1 ms steps (Welford's method)
    // and the estimate of a step's worst case that decides when to stop sleeping.
    struct PreciseSleepStatistics {
        double estimate = 0.0001;
        double mean = 0.0001;
        double m2 = 0.0;
        std::uint64_t count = 1;
    };

    // The OS keeps a short prefix; the full name is kept for crash and freeze reports.
    static void setCurrentThreadName(std::string_view name);
    // As the thread's nice value: Idle 19, Lowest 10, Low 5, Normal 0, High -5, Highest -10,
    // anything else 0. A raise the process has no privilege for leaves the priority as it was.
    static void setCurrentThreadPriority(Priority priority);
    static void sleepMilliseconds(std::uint32_t milliseconds);
    // Returns at `deadlineNanoseconds` on `clock` or just after it, never before: sleeps in
    // 0.1 ms steps while more time remains than a step is estimated to take at worst, then
    // spins. A deadline already past returns at once.
    static void preciseSleepUntil(std::int64_t deadlineNanoseconds, TimeSource& clock = TimeSource::system());

    // The calling thread's statistics; every thread starts with the defaults above.
    static PreciseSleepStatistics preciseSleepStatistics();
};

} // namespace Vaelo
