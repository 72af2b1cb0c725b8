#pragma once

// The main thread's SDL event handling: quit requests, the fullscreen keys, mouse motion,
// controller hot-plug and motion sensors, the binding scan of the controls menu, and dropped
// files (a drop made while a box or a file dialog held the program is told, not installed).
// Events the input layer does not consume go on to the UI.

#include "input/bindings.h"

#include <SDL_events.h>

#include <cstdint>

namespace plixo {

// Handles one event; 1 when it asked the program to exit, else 0. Main thread only.
int handle_sdl_event(const SDL_Event& event);

// Drains SDL's event queue once per frame on the main thread, updates the cursor and
// relative mouse mode, and publishes the keyboard state for the game threads.
void pump_sdl_events();

// The binding scan: the controls menu starts it for one device; the next matching input
// ends it with a captured field, or Escape / the toggle-menu button cancels it.
void start_binding_scan(InputDevice device);
void set_scanned_input(InputField field);
// The captured field (empty when nothing was captured); clears it.
InputField take_scanned_input();
void stop_binding_scan();
bool is_binding_scan_active();
// Whether a key belongs to the scan: any key while a scan runs, and a key pressed during a scan
// until it is released. Such a key acts on nothing but the scan (not its repeats, not its
// release): the renderer's debug keys ask this too. Any thread.
bool is_key_taken_by_scan(int scancode);

// Main thread, as it takes in what the system holds for the window after a box closed (with
// SDL's events): the drops that reached the window by then are taken in too, so that they count
// as made while the box was open, whenever the main thread gets to them.
void take_in_drops();

// The window ends: the source of every drop on it not answered yet is told that it was not
// taken, as no answer comes for it any more; from then on SDL takes the window's drops again.
// Main thread, once the game's frames and the UI have stopped.
void stop_taking_drops();

// Whether the UI allows the system cursor (mouse mode) or not (controller mode).
void set_cursor_visible(bool allowed);

// Queues the event for the UI unless a binding scan is running.
void forward_to_ui(const SDL_Event& event);

// Alt+Return toggles fullscreen; it is never a key press for the game or the UI.
bool is_alt_enter(int scancode, std::uint32_t modifiers);

} // namespace plixo
