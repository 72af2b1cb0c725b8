#pragma once

// The bindable console inputs, their names, the process-wide binding table (two slots per
// input for each of the two devices) and the default bindings.

#include "input/input_field.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace plixo {

enum class GameInput : int {
    A,
    B,
    Z,
    START,
    L,
    R,
    C_UP,
    C_LEFT,
    C_DOWN,
    C_RIGHT,
    DPAD_UP,
    DPAD_RIGHT,
    DPAD_DOWN,
    DPAD_LEFT,
    Y_AXIS_POS,
    Y_AXIS_NEG,
    X_AXIS_NEG,
    X_AXIS_POS,
    TOGGLE_MENU,
    ACCEPT_MENU,
    APPLY_MENU,
    COUNT, // also the "not found" answer of get_input_from_enum_name
};

enum class InputDevice : int {
    Controller = 0,
    Keyboard = 1,
};

inline constexpr int kNumInputs = static_cast<int>(GameInput::COUNT);
inline constexpr std::size_t kBindingSlots = 2;

int get_num_inputs();

// Display name ("A Button") and stored name ("A") of an input; an index outside 0..20 throws
// std::out_of_range.
const std::string& get_input_name(int input);
const std::string& get_input_enum_name(int input);
// Exact, case-sensitive lookup of a stored name; kNumInputs when none matches.
int get_input_from_enum_name(std::string_view name);

// The binding in one slot. Slot 2 and above is a spare that is always empty. An input outside
// 0..20 throws std::out_of_range. Safe to call from any thread while the menus rewrite slots.
InputField get_input_binding(int input, std::size_t slot, InputDevice device);
// Stores a binding; slot 2 and above is ignored. An input outside 0..20 throws std::out_of_range.
void set_input_binding(int input, std::size_t slot, InputDevice device, InputField value);

// The default list of an input on a device: one or two fields, slot 0 first.
std::span<const InputField> get_default_bindings(GameInput input, InputDevice device);

} // namespace plixo
