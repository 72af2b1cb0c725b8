/*
 * Keeps an ordered set of (value, offset) pairs and a map from offset to armed value in step, so a
 * timer can be found by expiry or by address.
 */
#include "armed_timers.h"

#include "timer_fields.h"

namespace thalvix::detail {

void ArmedTimers::arm(std::uint32_t timer) {
    const std::uint32_t offset = plixo::rdram_offset(timer);
    const std::uint64_t value = timer_value(rdram_, timer).load(std::memory_order_relaxed);
    const auto [it, inserted] = value_of_.try_emplace(offset, value);
    if (!inserted) {
        // The set is keyed by the old value, so that pair goes first; a timer moved from 500 to
        // 900 would otherwise come up twice.
        order_.erase({it->second, offset});
        it->second = value;
    }
    order_.insert({value, offset});
}

void ArmedTimers::disarm(std::uint32_t timer) {
    const std::uint32_t offset = plixo::rdram_offset(timer);
    const auto it = value_of_.find(offset);
    if (it != value_of_.end()) {
        order_.erase({it->second, offset});
        value_of_.erase(it);
    }
}

ArmedTimers::Entry ArmedTimers::first() const {
    const auto& [value, offset] = *order_.begin();
    return Entry{value, plixo::kKseg0Base + offset};
}

ArmedTimers::Entry ArmedTimers::take_first() {
    const Entry entry = first();
    // The map goes first because its key is read from the set node erased next.
    value_of_.erase(order_.begin()->second);
    order_.erase(order_.begin());
    return entry;
}

} // namespace thalvix::detail
