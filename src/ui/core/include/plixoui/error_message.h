#pragma once

// The error box the player sees for fatal errors of the runtime, of mods and of the UI.

#include <cstddef>
#include <string>
#include <string_view>

namespace plixoui {

// Shows a modal error box with the text and waits until it is dismissed, then prints
// "[ERROR] <text>" on standard output. The caller must hold no UI lock that the thread
// driving the UI may need while the box is open.
void show_error_message(const char* text);
// The box alone, for a text whose line was already printed.
void show_error_box(const char* text);

// What shows the box; replaceable because a modal box would block a run without a display or
// a player. Null restores the system's box (show_system_error_box).
using ErrorBox = void (*)(const char* text);
void set_error_box(ErrorBox box);

// The system's modal message box (SDL's), which every error box of the program is: it shows
// the text wrapped by wrap_box_text.
void show_system_error_box(const char* title, const char* text);

// The longest line of an error box, in characters: SDL's box on X11 is as wide as its longest
// line, and a box wider than the screen cuts its sentences off. About 600 pixels in the box's
// font.
inline constexpr std::size_t kErrorBoxLineWidth = 72;

// `text` broken into lines of at most `width` characters (UTF-8 code points): at the blank
// before a word that would not fit, the blank becoming the line break. A word longer than a
// line (a file path) is broken after the last folder separator that fits, else where the line
// is full. The text's own line breaks stay; nothing else is added or dropped.
std::string wrap_box_text(std::string_view text, std::size_t width = kErrorBoxLineWidth);

} // namespace plixoui
