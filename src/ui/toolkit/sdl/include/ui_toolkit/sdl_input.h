#pragma once

// SDL's events as toolkit input: keys by the toolkit's identifiers, text, the pointer, the wheel
// and the window's size.

#include "ui_toolkit/input.h"

#include <cstdint>

union SDL_Event;

namespace Rml {
class Context;
}

namespace plixoui {

// The toolkit's identifier of an SDL key code (SDL_Keycode); KI_UNKNOWN for keys it has none for.
Rml::Input::KeyIdentifier convert_sdl_key(std::int32_t sdl_key);

// Hands one SDL event to the toolkit context: key down (Return and keypad Enter also type a line
// feed, as a text field expects of them) and key up with their modifiers, text input, pointer
// motion, button presses (SDL captures the mouse from a press to its release, so a drag that
// leaves the window keeps reporting), the wheel (SDL's y grows upwards, the toolkit scrolls down
// for positive amounts), the pointer leaving the window and the window's size. Other events are
// not the toolkit's. Returns whether the toolkit consumed the event.
bool handle_toolkit_input_event(Rml::Context* context, const SDL_Event& event);

} // namespace plixoui
