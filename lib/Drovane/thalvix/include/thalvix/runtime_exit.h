#pragma once

// The two hand-overs between the runtime's exit and the service threads. The runtime core
// owns the exit request (it also winds down the game status and the current game) and
// installs it here; the services ask for it when they cannot go on. The runtime signals
// main_loop_done once its main loop has ended, and the Gfx Thread waits for it before it
// stops the renderer, so the renderer is never stopped while the main thread still pumps
// window events into it.

#include "thalvix/lightweight_semaphore.h"

namespace thalvix {

using ExitRequestHook = void (*)();
// Installed by the runtime before the services start; nullptr removes it.
void set_exit_request_hook(ExitRequestHook hook);
// The runtime's exit request; without one installed, sets the exit flag.
void request_runtime_exit();

// Signalled once by the runtime after its main loop ended. One per process.
LightweightSemaphore& main_loop_done();

} // namespace thalvix
