/*
 * Names, prioritizes and suspends the calling thread. The precise wait sleeps in short steps while
 * the time left exceeds a learned estimate of what a step costs, then spins to the deadline. The
 * estimate is kept per thread and carries over from one wait to the next.
 */
#include "vaelo/thread.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/thread_name.h"
#include "platform/thread_priority.h"

namespace Vaelo {
namespace {

// Each thread learns its own sleep granularity: the scheduler treats threads differently.
thread_local Thread::PreciseSleepStatistics sleepStatistics;

// The length asked for; the system may sleep longer, which is what the statistics measure.
constexpr std::int64_t kSleepStepNanoseconds = 100000;
// A step that took this long was a preemption, not the granularity of a sleep.
constexpr double kLongestCountedStepSeconds = 0.002;

// A lower nice value means a larger share of the processor, so the numbers fall as the priority
// rises.
int niceValueOf(Thread::Priority priority) {
    switch (priority) {
    case Thread::Priority::Idle:
        return 19;
    case Thread::Priority::Lowest:
        return 10;
    case Thread::Priority::Low:
        return 5;
    case Thread::Priority::Normal:
        return 0;
    case Thread::Priority::High:
        return -5;
    case Thread::Priority::Highest:
        return -10;
    }
    return 0;
}

} // namespace

void Thread::setCurrentThreadName(std::string_view name) {
    platform::set_current_thread_name(name);
}

void Thread::setCurrentThreadPriority(Priority priority) {
    // A refusal changes nothing, and a thread at a lower priority than asked still works.
    (void)platform::set_current_thread_nice_value(niceValueOf(priority));
}

void Thread::sleepMilliseconds(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Thread::preciseSleepUntil(std::int64_t deadlineNanoseconds, TimeSource& clock) {
    std::int64_t lastTime = clock.nowNanoseconds();
    const std::int64_t remaining = deadlineNanoseconds - lastTime;
    if (remaining < 0) {
        return;
    }
    PreciseSleepStatistics& stats = sleepStatistics;
    double remainingSeconds = static_cast<double>(remaining) / 1e9;
    // Stops once another step might overshoot: with an estimate of 0.3 ms, 1 ms left and steps of
    // 0.25 ms, it sleeps three times and spins for the last 0.25 ms.
    while (remainingSeconds > stats.estimate) {
        clock.sleepForNanoseconds(kSleepStepNanoseconds);
        const std::int64_t now = clock.nowNanoseconds();
        const double observed = static_cast<double>(now - lastTime) / 1e9;
        remainingSeconds -= observed;
        lastTime = now;
        if (observed < kLongestCountedStepSeconds) {
            const std::uint64_t n = stats.count;
            stats.count = n + 1;
            const double delta = observed - stats.mean;
            stats.mean += delta / static_cast<double>(stats.count);
            // Uses the distance to both the old and the new mean, so delta must be taken before
            // the mean moves and this line must follow it.
            stats.m2 += (observed - stats.mean) * delta;
            // Mean plus two standard deviations, so that most steps end within the estimate.
            stats.estimate = stats.mean + 2.0 * std::sqrt(stats.m2 / static_cast<double>(n));
        }
    }
    // Spins away the rest, so the return is never before the deadline on this clock.
    while (clock.nowNanoseconds() < deadlineNanoseconds) {
    }
}

Thread::PreciseSleepStatistics Thread::preciseSleepStatistics() {
    return sleepStatistics;
}

} // namespace Vaelo
