#pragma once

// The semaphore behind every hand-over between console threads and behind the service
// queues. A switch between console threads is one signal and one wait, so waiting first
// spins on an atomic count and only then sleeps in the OS semaphore; timed waits run on
// the monotonic clock so a change of the wall clock never stretches or cuts them.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/semaphore.h"

namespace thalvix {

class LightweightSemaphore {
public:
    static constexpr int kDefaultSpinCount = 10000;

    explicit LightweightSemaphore(std::int64_t initial = 0, int spin_count = kDefaultSpinCount);
    LightweightSemaphore(const LightweightSemaphore&) = delete;
    LightweightSemaphore& operator=(const LightweightSemaphore&) = delete;

    void signal(std::int64_t count = 1);
    void wait();
    // Takes one unit of the count when one is there, without waiting.
    bool try_wait();
    // True when a unit was taken before the time-out.
    bool wait_for(std::chrono::microseconds timeout);
    // The count as it was a moment ago (negative while threads sleep on it).
    std::int64_t available_approx() const;

private:
    bool spin_for_unit();
    bool wait_slow(const platform::Semaphore::Clock::time_point* deadline);
    bool acquire_signal();

    // Units available; below zero it counts the threads that sleep in `sema_`.
    std::atomic<std::int64_t> count_;
    int spin_count_;
    platform::Semaphore sema_;
};

} // namespace thalvix
