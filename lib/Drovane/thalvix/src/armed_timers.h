#pragma once

// The Timer Thread's armed timers in order of expiry: by value and, for equal values, by
// address. Each timer is ordered by the value it had when it was armed, so a game that
// rewrites the value of an armed timer (arming it again) cannot leave the order broken;
// arming it again moves it to its new value.

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

namespace thalvix::detail {

class ArmedTimers {
public:
    struct Entry {
        std::uint64_t value;
        std::uint32_t timer; // guest address
    };

    explicit ArmedTimers(std::uint8_t* rdram) : rdram_(rdram) {}

    // Arms the timer at the value its OSTimer holds now; an armed timer moves there.
    void arm(std::uint32_t timer);
    void disarm(std::uint32_t timer);
    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    // The timer that expires first. Not empty.
    Entry first() const;
    Entry take_first();

private:
    std::uint8_t* rdram_;
    // (value at arming, RDRAM offset): offsets order like host addresses.
    std::set<std::pair<std::uint64_t, std::uint32_t>> order_;
    std::unordered_map<std::uint32_t, std::uint64_t> value_of_;
};

// The QX_LOG_TIMERS switch is looked up once; this forgets the answer (tests).
void forget_timer_log_switch();

} // namespace thalvix::detail
