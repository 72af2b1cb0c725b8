/*
 * Gives the game its camera inputs: gyro and mouse deltas from the shared snapshots, scaled by
 * sensitivity, and the right stick after its deadzone.
 */
#include "input/motion.h"
#include "input/game_input.h"
#include "input/input_hooks.h"
#include "input_state.h"

#include <SDL_gamecontroller.h>

namespace plixo {

void get_gyro_delta(float* x, float* y) {
    const detail::InputState& s = detail::state();
    // Sensitivity is a percentage: at 50, a snapshot of 8 gives 4.
    const float scale = static_cast<float>(input_hooks().get_gyro_sensitivity()) / 100.0f;
    *x = s.gyro_snapshot_x.load(std::memory_order_relaxed) * scale;
    *y = s.gyro_snapshot_y.load(std::memory_order_relaxed) * scale;
}

void get_mouse_delta(float* x, float* y) {
    const detail::InputState& s = detail::state();
    const float scale = static_cast<float>(input_hooks().get_mouse_sensitivity()) / 100.0f;
    *x = s.mouse_snapshot_x.load(std::memory_order_relaxed) * scale;
    *y = s.mouse_snapshot_y.load(std::memory_order_relaxed) * scale;
}

void get_right_stick(float* x, float* y) {
    // Axis ids are the SDL axis plus one, so that the sign can carry the direction; axis 0 would
    // have no negative. Subtracting the two directions below gives one signed value.
    constexpr int right_x = SDL_CONTROLLER_AXIS_RIGHTX + 1;
    constexpr int right_y = SDL_CONTROLLER_AXIS_RIGHTY + 1;
    const float raw_x = get_controller_axis_value(right_x, false) - get_controller_axis_value(-right_x, false);
    const float raw_y = get_controller_axis_value(right_y, false) - get_controller_axis_value(-right_y, false);
    apply_joystick_deadzone(raw_x, raw_y, x, y);
}

void set_right_stick_suppressed(bool suppressed) {
    detail::state().right_stick_suppressed.store(suppressed, std::memory_order_relaxed);
}

} // namespace plixo
