#include "thalvix/lightweight_semaphore.h"

#include <algorithm>

namespace thalvix {

LightweightSemaphore::LightweightSemaphore(std::int64_t initial, int spin_count)
    : count_(initial), spin_count_(spin_count) {}

void LightweightSemaphore::signal(std::int64_t count) {
    const std::int64_t old = count_.fetch_add(count, std::memory_order_release);
    // Only as many sleepers as there are (old < 0 counts them) need the OS semaphore.
    const std::int64_t to_release = std::min(-old, count);
    if (to_release > 0) {
        sema_.signal(static_cast<unsigned>(to_release));
    }
}

bool LightweightSemaphore::try_wait() {
    std::int64_t old = count_.load(std::memory_order_relaxed);
    while (old > 0) {
        if (count_.compare_exchange_weak(old, old - 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

bool LightweightSemaphore::spin_for_unit() {
    for (int i = 0; i < spin_count_; i++) {
        if (try_wait()) {
            return true;
        }
    }
    return false;
}

void LightweightSemaphore::wait() {
    if (!spin_for_unit()) {
        wait_slow(nullptr);
    }
}

bool LightweightSemaphore::wait_for(std::chrono::microseconds timeout) {
    if (spin_for_unit()) {
        return true;
    }
    const auto deadline = platform::Semaphore::Clock::now() + timeout;
    return wait_slow(&deadline);
}

bool LightweightSemaphore::wait_slow(const platform::Semaphore::Clock::time_point* deadline) {
    if (count_.fetch_sub(1, std::memory_order_acquire) > 0) {
        return true;
    }
    if (deadline == nullptr) {
        sema_.wait();
        return acquire_signal();
    }
    if (sema_.wait_until(*deadline)) {
        return acquire_signal();
    }
    // Timed out: give the claimed unit back, unless a signal meant for us is already on
    // its way into the OS semaphore, in which case take that one.
    for (;;) {
        std::int64_t old = count_.load(std::memory_order_acquire);
        if (old >= 0 && sema_.try_wait()) {
            return acquire_signal();
        }
        if (old < 0 && count_.compare_exchange_strong(old, old + 1, std::memory_order_relaxed)) {
            return false;
        }
    }
}

bool LightweightSemaphore::acquire_signal() {
    // The signal that woke us added to the count before it released the OS semaphore. An
    // acquire read of the count synchronises with it in the language's own terms, whatever
    // the OS semaphore guarantees (and what race detectors can see of it).
    (void)count_.load(std::memory_order_acquire);
    return true;
}

std::int64_t LightweightSemaphore::available_approx() const {
    return count_.load(std::memory_order_relaxed);
}

} // namespace thalvix
