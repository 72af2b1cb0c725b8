#pragma once

// What the UI's own files share: ui_mutex as the UI's operations take it, and the binding test of
// the navigation keys.

#include "input/bindings.h"
#include "plixoui/ui_state.h"

namespace plixoui::detail {

// Each thread counts how deep it holds ui_mutex, so that an error box raised while it is held
// (the frame and the input thread would freeze behind a modal box) waits until this thread lets
// go of it completely.
void enter_ui_lock();
void leave_ui_lock();

class UiLock {
public:
    UiLock() { enter_ui_lock(); }
    ~UiLock() { leave_ui_lock(); }
    UiLock(const UiLock&) = delete;
    UiLock& operator=(const UiLock&) = delete;
};

// Prints the "[ERROR]" line at once; the box opens when this thread next releases ui_mutex
// through UiLock to depth 0 (at once when it does not hold it).
void report_error_outside_ui_lock(const char* text);

// Something outside the frame may have changed what the UI draws: the next frame draws anew.
// Called on the frame's own thread while it draws (or asks ui_frame_changed), it counts nothing:
// the frame draws what it changed itself. Letting go of ui_mutex counts (UiLock and every other
// holder), and so do closing a UI context, queueing an event and queueing an image.
void note_ui_change();

// Slot 0 or 1 of the input's controller bindings is set and names `button`.
bool controller_binding_matches(plixo::GameInput input, int button);

} // namespace plixoui::detail

namespace plixoui {

// The renderer's change hook, on the present thread before it draws a frame that would show the
// same game image as the last one: whether the UI may draw anything other than it drew then.
// True while events wait, a navigation key repeats, a binding scan runs or has just ended, the
// launcher is about to be shown or the toolkit's debugger is visible, after a change counted by
// note_ui_change since the last frame began, and while the last frame left work for the next one
// (update events queued in a shown context: the elements' slides, gaps and pulses; the toolkit's
// pending style, layout or drawing), and for one frame after such work ends.
bool ui_frame_changed();

} // namespace plixoui

namespace plixoui::detail {

// UI shutdown: the prompt's context is gone; openers do nothing until the next start-up builds
// it again.
void forget_prompt();
// UI shutdown: the drops that waited for the player's answer go with the prompts, not installed.
void forget_waiting_drops();
// The prompt's context (kNoContext while there is none). With ui_mutex held.
ContextId prompt_context_id();
// Hides every shown context, the prompt's too (the UI's shutdown).
void hide_every_context();

} // namespace plixoui::detail
