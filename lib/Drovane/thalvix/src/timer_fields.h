#pragma once

// The OSTimer fields that both a console thread (arming) and the Timer Thread (firing,
// re-arming at the interval) access. Relaxed atomics: the action queue orders an arming
// before the Timer Thread takes it; they only keep a re-arm that races with an expiry
// well defined.

#include <atomic>
#include <cstdint>

#include "thalvix/ultra_types.h"

namespace thalvix::detail {

inline std::atomic_ref<std::uint64_t> timer_value(std::uint8_t* rdram, std::uint32_t timer) {
    return std::atomic_ref<std::uint64_t>(guest_struct<OSTimer>(rdram, timer).value);
}
inline std::atomic_ref<std::uint64_t> timer_interval(std::uint8_t* rdram, std::uint32_t timer) {
    return std::atomic_ref<std::uint64_t>(guest_struct<OSTimer>(rdram, timer).interval);
}
inline std::atomic_ref<std::uint32_t> timer_mq(std::uint8_t* rdram, std::uint32_t timer) {
    return std::atomic_ref<std::uint32_t>(guest_struct<OSTimer>(rdram, timer).mq);
}
inline std::atomic_ref<std::uint32_t> timer_msg(std::uint8_t* rdram, std::uint32_t timer) {
    return std::atomic_ref<std::uint32_t>(guest_struct<OSTimer>(rdram, timer).msg);
}

} // namespace thalvix::detail
