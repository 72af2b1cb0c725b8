#pragma once

#include <cstdint>
#include <mutex>

#include "thalvix/events.h"

namespace thalvix::detail {

// Guards the event registrations and the VI state: console threads write them while the
// VI, Gfx and SP Task threads read them.
std::mutex& events_mutex();

// event_target with the events mutex already held.
EventTarget event_target_locked(std::uint32_t event);

} // namespace thalvix::detail
