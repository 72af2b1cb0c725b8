/*
 * Keeps one queue-and-message pair for each of the SP, SI, AI and DP events. set_event_mesg
 * overwrites a pair, and senders get a copy through event_target, taking a queue of 0 to mean that
 * nobody is registered.
 */
#include "thalvix/events.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "events_mutex.h"
#include "events_state.h"

namespace thalvix {
namespace {

struct EventTargets {
    EventTarget sp;
    EventTarget si;
    EventTarget ai;
    EventTarget dp;
};

EventTargets targets;

// Null for an event without a slot: set_event_mesg then ignores the registration and
// event_target_locked returns a default target. The pointer leads into shared state, so use it
// only under the events mutex.
EventTarget* target_of(std::uint32_t event) {
    switch (event) {
    case kEventSp:
        return &targets.sp;
    case kEventSi:
        return &targets.si;
    case kEventAi:
        return &targets.ai;
    case kEventDp:
        return &targets.dp;
    default:
        return nullptr;
    }
}

} // namespace

namespace detail {

std::mutex& events_mutex() {
    static std::mutex mutex;
    return mutex;
}

EventTarget event_target_locked(std::uint32_t event) {
    const EventTarget* target = target_of(event);
    return target != nullptr ? *target : EventTarget{};
}

void reset_event_targets() {
    std::lock_guard lock(events_mutex());
    targets = {};
}

} // namespace detail

void set_event_mesg(std::uint32_t event, std::uint32_t queue, std::uint32_t message) {
    if (std::getenv("QX_PROF") != nullptr) {
        std::fprintf(stderr, "[prof] osSetEventMesg event %u -> mq %08X\n", event, queue);
    }
    std::lock_guard lock(detail::events_mutex());
    if (EventTarget* target = target_of(event)) {
        *target = EventTarget{queue, message};
    }
}

// Takes the non-recursive events mutex, so a thread already holding it must call
// event_target_locked instead.
EventTarget event_target(std::uint32_t event) {
    std::lock_guard lock(detail::events_mutex());
    return detail::event_target_locked(event);
}

} // namespace thalvix
