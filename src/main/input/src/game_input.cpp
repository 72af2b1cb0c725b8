/*
 * Turns device state into what the game asks for: whether a binding is pressed, how far it is
 * pushed, and the complete pad. poll_inputs takes a snapshot of the keyboard, the list of open
 * controllers and the motion sums; queries read keys from that snapshot but ask SDL for button and
 * axis values at the moment of the call. Values build up from a single field to the two slots of a
 * binding and then to get_n64_input, which merges the devices, applies the dead zone and lets a
 * script act last. Keys read as up until a poll has set keyboard_taken.
 */
#include "input/game_input.h"
#include "input/input_hooks.h"
#include "input/scripted_input.h"
#include "input/sdl_events.h"
#include "input_state.h"

#include <SDL_gamecontroller.h>
#include <SDL_keyboard.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace plixo {
namespace {

// The QX_INPUT script, taken once on the first controller read; its clock starts then.
struct ScriptState {
    // Held while a script is installed or reset. Readers that find ready set do not take it.
    std::mutex lock;
    // Stored with release order after script and origin are written, so a reader that loads true
    // with acquire order sees both.
    std::atomic<bool> ready{false};
    std::optional<ScriptedInput> script;
    // Time zero for the script. It is assigned only along with a script, so it means nothing while
    // script is empty.
    std::chrono::steady_clock::time_point origin;
};

ScriptState& script_state() {
    // Allocated once and not freed, so it remains usable while static destructors run.
    static ScriptState* const instance = new ScriptState;
    return *instance;
}

// The caller holds s.lock. A null script still sets ready, so an absent QX_INPUT is remembered and
// the environment is not asked again until reset_input_script.
void install_script(ScriptState& s, const char* script) {
    s.script.reset();
    if (script != nullptr) {
        s.script.emplace(script);
        s.origin = input_hooks().now();
    }
    s.ready.store(true, std::memory_order_release);
}

const ScriptState& current_script() {
    ScriptState& s = script_state();
    if (!s.ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.lock);
        // Another thread may have installed the script between the first test and taking the lock.
        // A relaxed load is enough here because the mutex already orders the two threads.
        if (!s.ready.load(std::memory_order_relaxed)) {
            install_script(s, std::getenv("QX_INPUT"));
        }
    }
    return s;
}

// Opposite directions cancel out: 1.0 on the positive input and 0.25 on the negative give 0.75.
// Each term lies in 0 to 1, so the result lies in -1 to 1.
float axis_pair(int input_pos, int input_neg, InputDevice device) {
    return get_binding_analog(input_pos, device) - get_binding_analog(input_neg, device);
}

} // namespace

namespace detail {

void set_input_script(const char* script) {
    ScriptState& s = script_state();
    std::lock_guard lock(s.lock);
    install_script(s, script);
}

void reset_input_script() {
    ScriptState& s = script_state();
    std::lock_guard lock(s.lock);
    s.script.reset();
    // With ready cleared, the next current_script reads QX_INPUT again and, if it is set, restarts
    // the clock.
    s.ready.store(false, std::memory_order_release);
}

} // namespace detail

void poll_inputs() {
    detail::InputState& s = detail::state();
    s.keyboard_snapshot.copy_from(s.published_keyboard);
    // Set after the copy, with release order, so a query that sees the flag also sees a filled
    // snapshot.
    s.keyboard_taken.store(true, std::memory_order_release);
    {
        std::lock_guard lock(s.controllers.lock);
        // Queries walk this list instead of states, so a controller that was opened or removed
        // shows up here at the next poll. The enclosing scope drops this lock before the motion
        // lock is taken.
        s.controllers.open.clear();
        for (const auto& [id, controller] : s.controllers.states) {
            if (controller.controller != nullptr) {
                s.controllers.open.push_back(controller.controller);
            }
        }
    }
    std::lock_guard lock(s.motion.lock);
    s.gyro_snapshot_x.store(s.motion.gyro_x, std::memory_order_relaxed);
    s.gyro_snapshot_y.store(s.motion.gyro_y, std::memory_order_relaxed);
    s.mouse_snapshot_x.store(s.motion.mouse_x, std::memory_order_relaxed);
    s.mouse_snapshot_y.store(s.motion.mouse_y, std::memory_order_relaxed);
    // Zeroing under the same lock as the reads makes each poll publish just the motion gathered
    // since the last one. Releasing the lock in between could lose whatever was added meanwhile.
    s.motion.gyro_x = s.motion.gyro_y = s.motion.mouse_x = s.motion.mouse_y = 0;
}

bool is_controller_button_down(int button) {
    if (button < 0 || button >= kControllerButtonCount) {
        return false;
    }
    detail::Controllers& controllers = detail::state().controllers;
    std::lock_guard lock(controllers.lock);
    // Controllers are not told apart: the button counts as down if any open one holds it.
    for (SDL_GameController* controller : controllers.open) {
        if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0) {
            return true;
        }
    }
    return false;
}

// Axis ids are signed and start at one: the magnitude minus one is the SDL axis, the sign picks
// the direction, and 0 is no axis. Id -2 reads the negative half of SDL axis 1, so a raw -16384
// becomes -0.5 and is flipped to 0.5, while a raw 16384 yields 0.
float get_controller_axis_value(int axis_id, bool game_read) {
    // 64-bit: a settings file may hold INT_MIN, which has no 32-bit magnitude.
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(axis_id));
    if (magnitude == 0 || magnitude > kControllerAxisIdLimit) {
        return 0;
    }
    // The + 1 turns SDL's zero-based axis numbers into these ids. Suppression applies to game
    // reads alone, so a caller passing false still sees the right stick.
    const bool right_stick = magnitude == SDL_CONTROLLER_AXIS_RIGHTX + 1 || magnitude == SDL_CONTROLLER_AXIS_RIGHTY + 1;
    if (game_read && right_stick && detail::state().right_stick_suppressed.load(std::memory_order_relaxed)) {
        return 0;
    }
    const auto axis = static_cast<SDL_GameControllerAxis>(magnitude - 1);
    detail::Controllers& controllers = detail::state().controllers;
    std::lock_guard lock(controllers.lock);
    float sum = 0;
    for (SDL_GameController* controller : controllers.open) {
        float value = static_cast<float>(SDL_GameControllerGetAxis(controller, axis)) / 32768.0f;
        if (axis_id < 0) {
            value = -value;
        }
        // Clamping before adding stops a stick pushed the opposite way on one controller from
        // cancelling the push on another.
        sum += std::clamp(value, 0.0f, 1.0f);
    }
    return std::clamp(sum, 0.0f, 1.0f);
}

bool InputField::is_pressed() const {
    const detail::InputState& s = detail::state();
    switch (input_type) {
    case InputType::Keyboard:
        return s.keyboard_taken.load(std::memory_order_acquire) && s.keyboard_snapshot.is_down(input_id) &&
               !is_alt_enter(input_id, s.keyboard_snapshot.modifiers.load(std::memory_order_relaxed));
    case InputType::ControllerButton:
        return is_controller_button_down(input_id);
    case InputType::ControllerAxis:
        // Half travel makes an axis count as a button: a raw 16384 is exactly 0.5 and passes,
        // 16383 does not.
        return get_controller_axis_value(input_id, true) >= 0.5f;
    default:
        return false;
    }
}

float InputField::analog_value() const {
    switch (input_type) {
    case InputType::Keyboard:
    case InputType::ControllerButton:
        return is_pressed() ? 1.0f : 0.0f;
    case InputType::ControllerAxis:
        return get_controller_axis_value(input_id, true);
    default:
        return 0;
    }
}

bool is_binding_pressed(int input, InputDevice device) {
    return get_input_binding(input, 0, device).is_pressed() || get_input_binding(input, 1, device).is_pressed();
}

float get_binding_analog(int input, InputDevice device) {
    // The slots add up instead of the larger one winning: 0.4 and 0.3 give 0.7, while 0.8 and 0.5
    // are capped at 1.
    const float sum =
        get_input_binding(input, 0, device).analog_value() + get_input_binding(input, 1, device).analog_value();
    return std::clamp(sum, 0.0f, 1.0f);
}

void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y) {
    // A dead zone of 100% would divide by zero; 99% is the widest that still rescales.
    const float dz = static_cast<float>(std::clamp(input_hooks().get_joystick_deadzone(), 0, 99)) / 100.0f;
    const auto apply = [dz](float v) {
        if (std::fabs(v) < dz) {
            return 0.0f;
        }
        // Rescales the rest of the travel so that output starts at 0 at the edge of the dead zone
        // and still reaches 1. With dz at 0.05, an input of 0.525 becomes 0.475 / 0.95 = 0.5. Each
        // axis is treated by itself, so a diagonal push gets no special handling.
        return v > 0 ? (v - dz) / (1 - dz) : (v + dz) / (1 - dz);
    };
    *out_x = apply(x);
    *out_y = apply(y);
}

bool get_n64_input(int controller, std::uint16_t* buttons, float* x, float* y) {
    // For any other controller the outputs are not written, so the caller must check the result
    // before using them.
    if (controller != 0) {
        return false;
    }
    std::uint16_t pressed = 0;
    float stick_x = 0;
    float stick_y = 0;
    // While a context captures input the devices contribute nothing, yet the call still succeeds
    // with a neutral pad, and a script still acts on it.
    if (!input_hooks().is_any_context_capturing_input()) {
        // The position in kN64ButtonBits doubles as the GameInput number, so the table and the
        // enum must keep the same order.
        for (std::size_t i = 0; i < kN64ButtonBits.size(); ++i) {
            const int input = static_cast<int>(i);
            if (is_binding_pressed(input, InputDevice::Keyboard) ||
                is_binding_pressed(input, InputDevice::Controller)) {
                pressed |= kN64ButtonBits[i];
            }
        }
        constexpr int x_pos = static_cast<int>(GameInput::X_AXIS_POS);
        constexpr int x_neg = static_cast<int>(GameInput::X_AXIS_NEG);
        constexpr int y_pos = static_cast<int>(GameInput::Y_AXIS_POS);
        constexpr int y_neg = static_cast<int>(GameInput::Y_AXIS_NEG);
        apply_joystick_deadzone(axis_pair(x_pos, x_neg, InputDevice::Controller),
                                axis_pair(y_pos, y_neg, InputDevice::Controller), &stick_x, &stick_y);
        // Keys are all-or-nothing, so they join after the dead zone.
        stick_x += axis_pair(x_pos, x_neg, InputDevice::Keyboard);
        // Stick and keys together can leave the range, for example 1 + 1 = 2; the clamp at the end
        // brings the sum back.
        stick_y += axis_pair(y_pos, y_neg, InputDevice::Keyboard);
    }

    const ScriptState& script = current_script();
    if (script.script) {
        const std::chrono::duration<float> elapsed = input_hooks().now() - script.origin;
        // Runs after the devices are merged and before the final clamp, so stick values it leaves
        // behind are still limited to -1 to 1.
        script.script->apply(elapsed.count(), pressed, stick_x, stick_y);
    }

    *buttons = pressed;
    *x = std::clamp(stick_x, -1.0f, 1.0f);
    *y = std::clamp(stick_y, -1.0f, 1.0f);
    return true;
}

std::uint64_t get_connected_device_info(int controller) {
    // Packs a 1 into each 32-bit half for controller 0 and reports 0 for the others.
    return controller == 0 ? (std::uint64_t{1} << 32) | 1 : 0;
}

} // namespace plixo
