#pragma once

// Modal boxes and dialogs: an error box, a file dialog, anything that waits for the player on
// the thread that shows it. Every one of them opens a ModalBoxScope, which is what makes it
// modal for the rest of the program:
// - the game window takes no new input while it is open, and what the player pressed meanwhile
//   is not acted on after it closed (a second click on "Select ROM" made while the first
//   dialog was open does not open it again);
// - a termination signal does not wait for the orderly end, which the held thread would block
//   (termination.h), unless the box is one the end does not wait for: a failure told in the
//   background is shown on a thread of its own (thalvix::report_error_in_background);
// - a process that a library forks on that thread to show it (SDL's X11 message box) ends when
//   the program ends (platform/children_end_with_program.h).

#include <SDL_events.h>

#include "platform/children_end_with_program.h"

namespace glue {

// Marks the time a modal box waits for the player on the calling thread.
class ModalBoxScope {
public:
    ModalBoxScope();
    ~ModalBoxScope();
    ModalBoxScope(const ModalBoxScope&) = delete;
    ModalBoxScope& operator=(const ModalBoxScope&) = delete;

private:
    bool holds_end_;
    platform::ForkedChildrenEndWithProgram children_;
};

// Whether a modal box is open now, on any thread.
bool modal_box_open();
// Whether a modal box is open now on a thread the program's orderly end waits for (any but the
// thread that shows the failures told in the background), so that the end cannot finish while
// the player leaves it open.
bool modal_box_holds_end();

// Whether SDL took `event` in from the system while a modal box was open or before the last one
// closed: such input is not acted on (releases still end what was pressed before the box).
// Events SDL did not stamp (made by the program itself) never count as such. On the main thread
// it first takes in what the system still holds (take_in_input_after_modal_boxes).
bool arrived_during_modal_box(const SDL_Event& event);

// Main thread (SDL's event thread), before it takes in events: once after each box closed, takes
// in what the system still holds for the window, so that it counts as arrived while the box was
// open. The main thread cannot take events in while it shows a box, nor while it waits for the
// thread that shows one; a box closed meanwhile would otherwise let its input through. Does
// nothing on any other thread.
void take_in_input_after_modal_boxes();

} // namespace glue
