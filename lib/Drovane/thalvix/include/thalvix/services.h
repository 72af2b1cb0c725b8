#pragma once

// Bringing the console OS services up on the game start thread.

#include <cstdint>

#include "thalvix/callbacks.h"

namespace thalvix {

// Called once on the game start thread: marks it a game thread, starts the Gfx, SP Task and
// VI threads and waits for the renderer (a renderer failure throws out of this call), starts
// the Timer Thread, sets the audio rate to 48000 Hz and starts the thread-cleanup worker.
void start_services(std::uint8_t* rdram, WindowHandle window);

} // namespace thalvix
