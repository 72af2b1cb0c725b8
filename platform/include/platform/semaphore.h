#pragma once

#include <chrono>

namespace platform {

// Counting semaphore whose timed waits run on the monotonic clock, so a change of the
// wall clock never stretches or cuts a timeout. signal() is async-signal-safe.
class Semaphore {
public:
    using Clock = std::chrono::steady_clock;

    explicit Semaphore(unsigned initial = 0);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal(unsigned count = 1);
    void wait();
    bool try_wait();
    // True when a count was taken before the deadline.
    bool wait_until(Clock::time_point deadline);
    template <class Rep, class Period> bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        // Timeouts longer than the clock can count (about 292 years) mean "forever".
        using Seconds = std::chrono::duration<double>;
        if (Seconds(timeout) >= Seconds(Clock::duration::max())) {
            return wait_until(Clock::time_point::max());
        }
        return wait_until(deadline_after(std::chrono::duration_cast<Clock::duration>(timeout)));
    }

private:
    static Clock::time_point deadline_after(Clock::duration timeout);
    // Holds the OS semaphore; sized for the largest host implementation.
    alignas(8) unsigned char storage_[32];
};

} // namespace platform
