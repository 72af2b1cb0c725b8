#pragma once

// Hardware event messages. The console signals RSP task done, controller transfer done,
// audio buffer done and RDP done by sending the message the game registered for each event
// to the message queue it chose. The registrations live here; the threads that see the
// events send them. The retrace (VI) registration is part of the VI state (vi.h).

#include <cstdint>

namespace thalvix {

// Console event numbers that carry a registration here.
inline constexpr std::uint32_t kEventSp = 4;
inline constexpr std::uint32_t kEventSi = 5;
inline constexpr std::uint32_t kEventAi = 6;
inline constexpr std::uint32_t kEventDp = 9;

struct EventTarget {
    std::uint32_t queue = 0; // guest address of the OSMesgQueue; 0 = none
    std::uint32_t message = 0;
};

// osSetEventMesg. Other event numbers are ignored. With QX_PROF set the registration is
// logged.
void set_event_mesg(std::uint32_t event, std::uint32_t queue, std::uint32_t message);
// The registration of one of the four events (an empty target for any other number).
EventTarget event_target(std::uint32_t event);

} // namespace thalvix
