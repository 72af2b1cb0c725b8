#pragma once

// Bringing the console OS services up on the game start thread.

#include <cstdint>

#include "thalvix/callbacks.h"

namespace thalvix {

// Called once on the game start thread: marks it a game thread, starts the Gfx, SP Task and
// VI threads and waits for the renderer, starts the Timer Thread, sets the audio rate to
// 48000 Hz and starts the thread-cleanup worker. True when the services run. False when
// the renderer could not start: the player has been told why, the runtime has been asked to
// exit and nothing after the event threads was started, so the game must not be booted.
bool start_services(std::uint8_t* rdram, WindowHandle window);

} // namespace thalvix
