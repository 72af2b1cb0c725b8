#pragma once

// What the console's controller reads see: a snapshot of host input taken on the game
// thread, the console buttons and stick of controller 0 built from the bindings, and the
// queries of controller buttons and axes the bindings are evaluated with.

#include "input/bindings.h"

#include <array>
#include <cstdint>

namespace plixo {

// Console button bits of the inputs A .. DPAD_LEFT, in GameInput order.
inline constexpr std::array<std::uint16_t, 14> kN64ButtonBits = {
    0x8000, // A
    0x4000, // B
    0x2000, // Z
    0x1000, // START
    0x0020, // L
    0x0010, // R
    0x0008, // C_UP
    0x0002, // C_LEFT
    0x0004, // C_DOWN
    0x0001, // C_RIGHT
    0x0800, // DPAD_UP
    0x0100, // DPAD_RIGHT
    0x0400, // DPAD_DOWN
    0x0200, // DPAD_LEFT
};

// Refreshes host input for a controller read: the keyboard, the open-controller list and the
// motion and mouse deltas.
void poll_inputs();

// Fills console controller `controller`'s buttons and stick (each axis in -1..1). Only
// controller 0 is connected: any other returns false and writes nothing.
bool get_n64_input(int controller, std::uint16_t* buttons, float* x, float* y);

// Controller 0: a standard controller (low half 1) with a pak (high half 1); others 0.
std::uint64_t get_connected_device_info(int controller);

bool is_controller_button_down(int button);
// 0..1: the deflection of a signed axis id summed over the open controllers. A game read
// sees the right stick as centred while it is suppressed.
float get_controller_axis_value(int axis_id, bool game_read);

bool is_binding_pressed(int input, InputDevice device);
float get_binding_analog(int input, InputDevice device);

// The square dead zone of the user's joystick_deadzone percentage, rescaled so full
// deflection stays 1.
void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y);

} // namespace plixo
