#pragma once

// A host clock that moves only when told to, or when a sleeper sleeps on it (a sleep moves
// it by exactly the time slept), so tick and count arithmetic can be checked exactly. It can
// also hold a service thread at its next reading, so a test acts at exactly that moment.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "thalvix/count.h"

namespace thalvix_test {

class ManualClock final : public thalvix::HostClock {
public:
    // Starts `since_base` after the time base and installs itself; uninstalls on destruction.
    explicit ManualClock(std::chrono::nanoseconds since_base = {})
        : now_(thalvix::time_base() + since_base), owner_(std::this_thread::get_id()) {
        thalvix::set_host_clock(this);
    }
    ~ManualClock() override { thalvix::set_host_clock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    thalvix::SteadyTime now() override {
        std::unique_lock lock(mutex_);
        if (hold_ == Hold::Armed && std::this_thread::get_id() != owner_) {
            hold_ = Hold::Holding;
            hold_changed_.notify_all();
            hold_changed_.wait(lock, [&] { return hold_ == Hold::None; });
        }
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
    // The next reading on a thread other than the one that made the clock waits until
    // release(); wait_until_held() waits (up to `limit`) for that reading to begin.
    void hold_next_reading() {
        std::lock_guard lock(mutex_);
        hold_ = Hold::Armed;
    }
    bool wait_until_held(std::chrono::nanoseconds limit) {
        std::unique_lock lock(mutex_);
        return hold_changed_.wait_for(lock, limit, [&] { return hold_ == Hold::Holding; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            hold_ = Hold::None;
        }
        hold_changed_.notify_all();
    }
    // The sleeps so far, forgetting them.
    std::vector<std::chrono::nanoseconds> take_sleeps() {
        std::lock_guard lock(mutex_);
        return std::exchange(sleeps_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable hold_changed_;
    thalvix::SteadyTime now_;
    std::thread::id owner_;
    enum class Hold { None, Armed, Holding } hold_ = Hold::None;
    std::vector<std::chrono::nanoseconds> sleeps_;
};

} // namespace thalvix_test
