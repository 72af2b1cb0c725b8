#pragma once

// The pieces of the Gfx and SP Task threads that their start-up and shutdown share.

#include <cstdint>

#include "thalvix/blocking_queue.h"
#include "thalvix/callbacks.h"
#include "thalvix/lightweight_semaphore.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"
#include "thalvix/vi.h"

namespace thalvix::detail {

// The Gfx Thread signals `ready` once the renderer started or failed; `ready` must live
// until then. Throws std::system_error when the thread cannot be started.
void start_gfx_thread(std::uint8_t* rdram, LightweightSemaphore& ready, WindowHandle window);
// Joins the Gfx Thread when it was started.
void join_gfx_thread();
// What the Gfx Thread published at start-up: the renderer's set-up status (0 ready) and
// the graphics API in use.
std::uint32_t renderer_setup_result();
renderer::GraphicsApi renderer_api_in_use();

// Non-graphics tasks by host address; null asks the SP Task Thread to end.
BlockingQueue<OSTask*>& sp_task_queue();
// The SP Task Thread signals `ready` once it runs; `ready` must live until then.
void start_sp_task_thread(std::uint8_t* rdram, LightweightSemaphore& ready);
// Ends the SP Task Thread after the tasks queued before it, and joins it.
void stop_sp_task_thread();
bool sp_task_thread_running();

// Screen updates from the VI Thread, onto the gfx action queue.
void post_screen_update(const ViRegisters& registers);

// For hosts that run the services more than once (the tests), while no Gfx Thread runs:
// drops queued gfx actions and puts the published results back to their initial values.
void reset_gfx_state();

} // namespace thalvix::detail
