#pragma once

// Console timers (OSTimer): a message to a queue when the count reaches the timer's value,
// and again at an interval when it has one. Console threads arm and disarm timers by
// posting actions; the Timer Thread keeps the armed ones in order of expiry and sends each
// message when it is due.

#include <cstdint>
#include <variant>

#include "thalvix/ultra_types.h"

namespace thalvix {

// Guest addresses of OSTimers.
struct AddTimerAction {
    std::uint32_t timer;
};
struct RemoveTimerAction {
    std::uint32_t timer;
};
using TimerAction = std::variant<AddTimerAction, RemoveTimerAction>;

// osSetTimer: expires `countdown` ticks from now (or `interval` ticks when countdown is 0),
// then every `interval` ticks unless that is 0. Arming a timer that is armed moves it to
// the new time. With QX_LOG_TIMERS set each call is logged. Always 0.
std::int32_t set_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t mq, std::uint32_t msg);
// osStopTimer: the timer sends nothing more once this returned. Always 0.
std::int32_t stop_timer(std::uint32_t timer);

// Starts the Timer Thread over guest memory `rdram` (nothing when it runs already). Throws
// std::system_error (resource unavailable) when the thread cannot be started.
void start_timer_thread(std::uint8_t* rdram);
// Stops and joins the Timer Thread (when it runs) and discards the actions it had not taken
// yet. Armed timers are forgotten.
void stop_timer_thread();

} // namespace thalvix
