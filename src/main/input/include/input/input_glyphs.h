#pragma once

// Display texts of keys, controller buttons and controller axes. Most are single code points
// that the UI's icon font draws as key caps and controller glyphs.

#include <string>

namespace plixo {

// The key-cap glyph of a scancode, else the scancode in decimal.
std::string keyboard_key_to_string(int scancode);
// The glyph of an SDL game-controller button, else "Button <n>".
std::string controller_button_to_string(int button);
// The glyph of a signed axis id (+-1..+-6), else "Axis <|id|-1>" and "+" or "-".
std::string controller_axis_to_string(int axis_id);

} // namespace plixo
