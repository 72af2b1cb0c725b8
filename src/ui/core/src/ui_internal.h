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

// Slot 0 or 1 of the input's controller bindings is set and names `button`.
bool controller_binding_matches(plixo::GameInput input, int button);

} // namespace plixoui::detail

namespace plixoui::detail {

// UI shutdown: the prompt's context is gone; openers do nothing until the next start-up builds
// it again.
void forget_prompt();

} // namespace plixoui::detail
