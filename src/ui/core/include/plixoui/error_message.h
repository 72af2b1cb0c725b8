#pragma once

// The error box the player sees for fatal errors of the runtime, of mods and of the UI.

namespace plixoui {

// Shows a modal error box with the text and waits until it is dismissed, then prints
// "[ERROR] <text>" on standard output. The caller must hold no UI lock that the thread
// driving the UI may need while the box is open.
void show_error_message(const char* text);
// The box alone, for a text whose line was already printed.
void show_error_box(const char* text);

// What shows the box; replaceable because a modal box would block a run without a display or
// a player. Null restores SDL's message box.
using ErrorBox = void (*)(const char* text);
void set_error_box(ErrorBox box);

} // namespace plixoui
