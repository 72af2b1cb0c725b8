#pragma once

// A host clock that moves only when told to, or when a sleeper sleeps on it (a sleep moves
// it by exactly the time slept), so tick and count arithmetic can be checked exactly.

#include <chrono>
#include <mutex>
#include <vector>

#include "thalvix/count.h"

namespace thalvix_test {

class ManualClock final : public thalvix::HostClock {
public:
    // Starts `since_base` after the time base and installs itself; uninstalls on destruction.
    explicit ManualClock(std::chrono::nanoseconds since_base = {}) : now_(thalvix::time_base() + since_base) {
        thalvix::set_host_clock(this);
    }
    ~ManualClock() override { thalvix::set_host_clock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    thalvix::SteadyTime now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        std::lock_guard lock(mutex_);
        now_ += duration;
        sleeps_.push_back(duration);
    }

    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    void set_since_base(std::chrono::nanoseconds since_base) {
        std::lock_guard lock(mutex_);
        now_ = thalvix::time_base() + since_base;
    }
    // The sleeps so far, forgetting them.
    std::vector<std::chrono::nanoseconds> take_sleeps() {
        std::lock_guard lock(mutex_);
        return std::exchange(sleeps_, {});
    }

private:
    std::mutex mutex_;
    thalvix::SteadyTime now_;
    std::vector<std::chrono::nanoseconds> sleeps_;
};

} // namespace thalvix_test
