#pragma once

// The signal processor's two service threads. The Gfx Thread owns the renderer context: it
// creates it (trying the other graphics API once when the configured one fails) and then
// works through gfx actions: the game's graphics tasks, the VI Thread's screen updates and
// configuration changes. The SP Task Thread runs every other task (audio) through the
// runtime's RSP callbacks. Both tell the game a task is done with the SP event, and the Gfx
// Thread a display list with the DP event.

#include <cstdint>
#include <string>
#include <variant>

#include "thalvix/callbacks.h"
#include "thalvix/ultra_types.h"
#include "thalvix/vi.h"

namespace thalvix {

// A graphics task, copied so the game may reuse its OSTask as soon as it was submitted.
struct SpTaskAction {
    OSTask task;
};
// Show the frame these VI registers describe.
struct ScreenUpdateAction {
    ViRegisters registers;
};
// Offer the stored graphics configuration to the renderer.
struct UpdateConfigAction {};

using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction>;

// osSpTaskStartGo, with the guest address of the task. A graphics task goes to the Gfx
// Thread as a copy; any other task to the SP Task Thread by address, so it must stay valid
// until its SP event arrives. Returns at once either way.
void sp_task_start_go(std::uint8_t* rdram, std::uint32_t task);

// Post the SP (or DP) event message to its registered queue, if any. From the service
// threads: the message waits while the game's queue is full rather than being lost.
void send_sp_event();
void send_dp_event();

// On the game start thread: starts the Gfx and SP Task threads, waits until both are up
// and, when the renderer started, starts the VI Thread and returns true. When the renderer
// could not start, the reason is shown to the player, the SP Task Thread is stopped and
// joined, the runtime is asked to exit, and the result is false. Throws std::system_error
// (resource unavailable) when a thread cannot be started.
bool start_event_threads(std::uint8_t* rdram, WindowHandle window);
// After the runtime's main loop: joins the Gfx Thread (which ends once the exit flag is
// set and main_loop_done signalled), then the VI Thread, then ends and joins the SP Task
// Thread. Threads that never started or already ended are skipped.
void stop_event_threads();

// "An error has been encountered on startup: " and the message, through report_error.
void show_startup_error(const std::string& message);

// What the renderer last reported at a screen update: 60 Hz and scale 1.0 until then; 0 Hz
// when the display gives no rate. The Gfx Thread sets the rate at each update (tests may too).
std::uint32_t display_refresh_hz();
void set_display_refresh_hz(std::uint32_t hz);
float display_resolution_scale();
// The refresh rate the configuration asks for: the display's with RefreshRate::Display,
// the manual value with RefreshRate::Manual, else `original_hz`.
std::uint32_t configured_refresh_rate(std::uint32_t original_hz);

} // namespace thalvix
