#pragma once

// The VI Thread: 60 times a second it shows the next VI record (a screen update for the
// Gfx Thread), makes it the current one, sends the game its retrace and audio messages and
// calls the application's tick callback.

#include <cstdint>

#include "thalvix/vi.h"

namespace thalvix {

// Takes each screen update: the registers built at the tick before the one that posts it.
// The Gfx Thread installs one that puts the update on its action queue; without one the
// updates are dropped. Called on the VI Thread.
using ScreenUpdateSink = void (*)(const ViRegisters& registers);
void set_screen_update_sink(ScreenUpdateSink sink);

// Starts the VI Thread (nothing when it runs already); `rdram` is the guest memory its
// messages go to. Throws std::system_error (resource unavailable) when the thread cannot be
// started.
void start_vi_thread(std::uint8_t* rdram);
// Ends the VI Thread at its next tick (it also ends once the exit flag is set) and joins it.
void stop_vi_thread();

} // namespace thalvix
