#include "input/sdl_events.h"
#include "input/input_hooks.h"
#include "input_state.h"
#include "platform/window_system.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace plixo {
namespace {

constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kStandardGravity = 9.80665f;
// A UI user event that tells the UI a left-stick axis is held (code = the SDL axis), so it
// does not navigate with a stick the player just pushed to bind it.
constexpr Uint32 kStickHeldEvent = 0x8000;

bool is_menu_input(int input) {
    return input >= static_cast<int>(GameInput::TOGGLE_MENU) && input <= static_cast<int>(GameInput::APPLY_MENU);
}

bool is_dpad_button(int button) {
    return button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
}

// The record of a controller; created on the first event that names it. Main thread only.
detail::ControllerState& find_or_create(SDL_JoystickID id) {
    detail::Controllers& controllers = detail::state().controllers;
    std::lock_guard lock(controllers.lock);
    return controllers.states.try_emplace(id).first->second;
}

// The bit of `scancode` among the keys held by a scan; null for a scancode out of range.
std::atomic<std::uint64_t>* held_by_scan_word(int scancode, std::uint64_t& bit) {
    if (scancode < 0 || scancode >= kScancodeCount) {
        return nullptr;
    }
    bit = std::uint64_t{1} << (scancode % 64);
    return &detail::state().keys_held_by_scan[static_cast<std::size_t>(scancode / 64)];
}

void hold_for_scan(int scancode) {
    std::uint64_t bit = 0;
    if (std::atomic<std::uint64_t>* word = held_by_scan_word(scancode, bit)) {
        word->fetch_or(bit);
    }
}

// Whether the key was held by a scan; it is not any more.
bool release_from_scan(int scancode) {
    std::uint64_t bit = 0;
    std::atomic<std::uint64_t>* word = held_by_scan_word(scancode, bit);
    return word != nullptr && (word->fetch_and(~bit) & bit) != 0;
}

bool is_held_by_scan(int scancode) {
    std::uint64_t bit = 0;
    const std::atomic<std::uint64_t>* word = held_by_scan_word(scancode, bit);
    return word != nullptr && (word->load() & bit) != 0;
}

void handle_key_down(const SDL_KeyboardEvent& key, const SDL_Event& event) {
    const InputHooks& hooks = input_hooks();
    // With no menu open a held key is one press; menus take the repeats for navigation.
    if (!hooks.is_any_context_capturing_input() && key.repeat != 0) {
        return;
    }
    const SDL_Scancode scancode = key.keysym.scancode;
    const int scan = detail::state().scan_state.load();
    // A key pressed while a scan runs is the scan's alone until it is released: no global key
    // (fullscreen, the debug keys) and no menu acts on it, nor on its repeats after the scan has
    // ended. A repeat is no new press: it binds nothing (the Return that started the scan, held).
    // (A new press with no scan running is the player's again, should its release have been
    // lost.)
    if (scan == detail::kScanNone && is_held_by_scan(scancode)) {
        if (key.repeat != 0) {
            return;
        }
        release_from_scan(scancode);
    }
    if (scan != detail::kScanNone) {
        hold_for_scan(scancode);
        if (key.repeat != 0) {
            return;
        }
        if (scancode == SDL_SCANCODE_ESCAPE) {
            hooks.cancel_binding_scan();
        } else if (scan == static_cast<int>(InputDevice::Keyboard)) {
            set_scanned_input({InputType::Keyboard, static_cast<std::int32_t>(scancode)});
        }
        return;
    }
    const bool alt_enter = is_alt_enter(scancode, key.keysym.mod);
    if (scancode == SDL_SCANCODE_F11 || alt_enter) {
        hooks.toggle_fullscreen();
    }
    if (!alt_enter) {
        forward_to_ui(event);
    }
}

void handle_axis_motion(const SDL_ControllerAxisEvent& axis, const SDL_Event& event) {
    if (detail::state().scan_state.load() != static_cast<int>(InputDevice::Controller)) {
        forward_to_ui(event);
        return;
    }
    const InputHooks& hooks = input_hooks();
    // The menu inputs are pressed, never held as an axis.
    if (is_menu_input(hooks.get_active_binding_input())) {
        return;
    }
    const float value = static_cast<float>(axis.value) / 32768.0f;
    if (value > 0.5f || value < -0.5f) {
        SDL_Event held{};
        held.type = kStickHeldEvent;
        held.user.code = axis.axis;
        hooks.queue_ui_event(held);
        const std::int32_t id = axis.axis + 1;
        set_scanned_input({InputType::ControllerAxis, value > 0 ? id : -id});
    }
}

void handle_button_down(const SDL_ControllerButtonEvent& button, const SDL_Event& event) {
    const int scan = detail::state().scan_state.load();
    if (scan == detail::kScanNone) {
        forward_to_ui(event);
        return;
    }
    const InputHooks& hooks = input_hooks();
    constexpr int toggle_menu = static_cast<int>(GameInput::TOGGLE_MENU);
    for (std::size_t slot = 0; slot < kBindingSlots; ++slot) {
        const InputField bound = get_input_binding(toggle_menu, slot, InputDevice::Controller);
        if (!bound.is_empty() && bound.input_id == button.button) {
            hooks.cancel_binding_scan();
            return;
        }
    }
    if (scan != static_cast<int>(InputDevice::Controller)) {
        return;
    }
    // The menu inputs must keep the D-pad free for navigating the menus.
    if (is_dpad_button(button.button) && is_menu_input(hooks.get_active_binding_input())) {
        return;
    }
    set_scanned_input({InputType::ControllerButton, button.button});
}

void handle_controller_added(const SDL_ControllerDeviceEvent& device) {
    SDL_GameController* controller = SDL_GameControllerOpen(device.which);
    std::printf("Controller added: %d\n", device.which);
    if (controller == nullptr) {
        return;
    }
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    std::printf("  Instance ID: %d\n", id);
    {
        detail::Controllers& controllers = detail::state().controllers;
        std::lock_guard lock(controllers.lock);
        detail::ControllerState& record = controllers.states.try_emplace(id).first->second;
        // Each open of the same device adds an SDL reference; the record keeps exactly one.
        if (record.controller != nullptr) {
            SDL_GameControllerClose(record.controller);
        }
        record.controller = controller;
    }
    const char* name = SDL_GameControllerName(controller);
    const bool gyro = SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) == SDL_TRUE;
    const bool accel = SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL) == SDL_TRUE;
    std::fprintf(stderr, "[qx] controller: %s (type %d, rumble %d, gyro %d)\n", name != nullptr ? name : "?",
                 static_cast<int>(SDL_GameControllerGetType(controller)),
                 SDL_GameControllerHasRumble(controller) == SDL_TRUE ? 1 : 0, gyro ? 1 : 0);
    if (gyro && accel) {
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE);
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_ACCEL, SDL_TRUE);
    }
}

void handle_controller_removed(const SDL_ControllerDeviceEvent& device) {
    std::printf("Controller removed: %d\n", device.which);
    detail::Controllers& controllers = detail::state().controllers;
    // Under the lock, so no game thread or rumble write still holds the handle once it closes.
    std::lock_guard lock(controllers.lock);
    const auto it = controllers.states.find(device.which);
    if (it == controllers.states.end()) {
        return;
    }
    if (SDL_GameController* controller = it->second.controller; controller != nullptr) {
        std::erase(controllers.open, controller);
        SDL_GameControllerClose(controller);
    }
    controllers.states.erase(it);
}

void handle_sensor(const SDL_ControllerSensorEvent& sensor) {
    if (sensor.sensor == SDL_SENSOR_GYRO) {
        detail::ControllerState& record = find_or_create(sensor.which);
        const float dt = static_cast<float>(sensor.timestamp - record.last_gyro_timestamp) * 0.001f;
        record.last_gyro_timestamp = sensor.timestamp;
        const bool used = record.motion.process_motion(
            sensor.data[0] * kRadiansToDegrees, sensor.data[1] * kRadiansToDegrees, sensor.data[2] * kRadiansToDegrees,
            record.accel.x, record.accel.y, record.accel.z, dt);
        if (!used) {
            return;
        }
        float pitch = 0;
        float yaw = 0;
        player_space_rate(record.motion.calibrated_gyro, record.motion.tracker.gravity, &pitch, &yaw);
        detail::MotionSums& sums = detail::state().motion;
        std::lock_guard lock(sums.lock);
        sums.gyro_x += pitch;
        sums.gyro_y += yaw;
    } else if (sensor.sensor == SDL_SENSOR_ACCEL) {
        detail::ControllerState& record = find_or_create(sensor.which);
        record.accel = {sensor.data[0] / kStandardGravity, sensor.data[1] / kStandardGravity,
                        sensor.data[2] / kStandardGravity};
    }
}

// Whether a drop is installed is settled when it is made: where the window system tells drops as
// they are made (a drop target), before the files arrive from the program they are dragged from
// (when that program has gone, they never do); elsewhere at SDL's drop-begin, which comes with the
// files. Each drop made while a box was open is told and not installed, however many were made
// before the box closed.
bool settle_drop(const SDL_Event& made) {
    const InputHooks& hooks = input_hooks();
    if (hooks.arrived_during_box(made)) {
        // Never without a word: the files may never arrive at all.
        hooks.tell_drop_during_box();
        return false;
    }
    return true;
}

// What the window's drop target heard, where there is one: each drop is settled as it was made,
// by the time it reached the program, though the main thread may learn of it only once a box that
// held it has closed; its files are asked for only when it is installed. In the game nothing
// dropped is installed: the UI is handed the drop without its files, which are never asked for,
// and tells the player that installing is not offered. A drop the target refused, as its source
// still waited for the answer of an earlier one, is told to the player the same way. The source of
// a drop not installed is told so at once; that of one handed to the UI with its files once the
// UI says what became of them.
void take_dropped_files() {
    detail::InputState& s = detail::state();
    const InputHooks& hooks = input_hooks();
    if (!s.drop_target_started) {
        if (SDL_Window* window = hooks.game_window()) {
            s.drop_target_started = true;
            s.drop_target = platform::DropTarget::start(window, s.drop_files_timeout);
        }
    }
    if (s.drop_target == nullptr) {
        return;
    }
    for (platform::DropTarget::News& news : s.drop_target->take_news()) {
        if (news.kind == platform::DropTarget::News::Kind::FilesCame) {
            hooks.drop_files(news.files, [target = std::weak_ptr(s.drop_target), drop = news.drop](bool installed) {
                if (const std::shared_ptr<platform::DropTarget> taker = target.lock()) {
                    taker->answer(drop, installed);
                }
            });
            continue;
        }
        SDL_Event made{};
        made.type = SDL_DROPBEGIN;
        made.drop.timestamp = news.time;
        if (!settle_drop(made)) {
            s.drop_target->answer(news.drop, false);
        } else if (hooks.game_has_started()) {
            s.drop_target->answer(news.drop, false);
            hooks.drop_files({}, {});
        } else if (news.behind_unanswered_drop) {
            hooks.tell_drop_behind_unanswered_drop();
        } else {
            s.drop_target->ask_for_files(news.drop);
        }
    }
}

int handle_quit() {
    const InputHooks& hooks = input_hooks();
    if (hooks.game_has_started()) {
        hooks.open_quit_game_prompt();
        hooks.switch_to_mouse_mode();
        return 0;
    }
    hooks.request_exit();
    return 1;
}

} // namespace

int handle_sdl_event(const SDL_Event& event) {
    detail::InputState& s = detail::state();
    const InputHooks& hooks = input_hooks();
    switch (event.type) {
    case SDL_QUIT:
        return handle_quit();
    case SDL_KEYDOWN:
        handle_key_down(event.key, event);
        break;
    case SDL_KEYUP:
        if (!release_from_scan(event.key.keysym.scancode)) {
            forward_to_ui(event);
        }
        break;
    case SDL_MOUSEMOTION:
        if (!hooks.is_any_context_capturing_input()) {
            std::lock_guard lock(s.motion.lock);
            s.motion.mouse_x += static_cast<float>(event.motion.xrel);
            s.motion.mouse_y += static_cast<float>(event.motion.yrel);
        }
        forward_to_ui(event);
        break;
    case SDL_MOUSEWHEEL:
        s.wheel_sum += event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        forward_to_ui(event);
        break;
    case SDL_CONTROLLERAXISMOTION:
        handle_axis_motion(event.caxis, event);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        handle_button_down(event.cbutton, event);
        break;
    case SDL_CONTROLLERBUTTONUP:
        // Releases reach the UI even during a scan, so it never sees a button stuck down.
        hooks.queue_ui_event(event);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        handle_controller_added(event.cdevice);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        handle_controller_removed(event.cdevice);
        break;
    case SDL_CONTROLLERSENSORUPDATE:
        handle_sensor(event.csensor);
        break;
    case SDL_DROPFILE: {
        const auto* name = reinterpret_cast<const char8_t*>(event.drop.file);
        s.dropped_files.emplace_back(std::u8string(name != nullptr ? name : u8""));
        SDL_free(event.drop.file);
        break;
    }
    case SDL_DROPBEGIN:
        s.dropped_files.clear();
        s.installing_drop = settle_drop(event);
        break;
    case SDL_DROPCOMPLETE:
        // SDL told the drop's source that it was taken as it handed the files over.
        if (s.installing_drop) {
            hooks.drop_files(s.dropped_files, {});
        }
        s.dropped_files.clear();
        s.installing_drop = false;
        break;
    default:
        forward_to_ui(event);
        break;
    }
    return 0;
}

void pump_sdl_events() {
    detail::InputState& s = detail::state();
    const InputHooks& hooks = input_hooks();
    SDL_Event event;
    while (!s.exit_requested && SDL_PollEvent(&event) != 0) {
        s.exit_requested = handle_sdl_event(event) != 0;
        const bool relative =
            hooks.get_mouse_sensitivity() != 0 && !hooks.is_any_context_capturing_input() && hooks.game_has_started();
        SDL_ShowCursor(!relative && s.cursor_allowed.load() ? SDL_ENABLE : SDL_DISABLE);
        SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
    }

    // SDL updated its key array while pumping; game threads read this copy of it.
    int num_keys = 0;
    const Uint8* keys = SDL_GetKeyboardState(&num_keys);
    s.published_keyboard.store(keys, num_keys, static_cast<std::uint32_t>(SDL_GetModState()));

    if (!s.mod_menu_refreshed && hooks.game_has_started()) {
        s.mod_menu_refreshed = true;
        hooks.update_mod_menu();
    }
    take_dropped_files();
}

void take_in_drops() {
    if (const std::shared_ptr<platform::DropTarget>& target = detail::state().drop_target) {
        target->take_in();
    }
}

void stop_taking_drops() {
    detail::InputState& s = detail::state();
    s.drop_target.reset();
}

void start_binding_scan(InputDevice device) {
    detail::InputState& s = detail::state();
    s.scanned_input.store(0);
    s.scan_state.store(static_cast<std::int32_t>(device));
}

void set_scanned_input(InputField field) {
    detail::InputState& s = detail::state();
    s.scan_state.store(detail::kScanNone);
    s.scanned_input.store(field.to_bits());
}

InputField take_scanned_input() {
    return InputField::from_bits(detail::state().scanned_input.exchange(0));
}

void stop_binding_scan() {
    detail::state().scan_state.store(detail::kScanNone);
}

bool is_binding_scan_active() {
    return detail::state().scan_state.load() != detail::kScanNone;
}

bool is_key_taken_by_scan(int scancode) {
    return is_binding_scan_active() || is_held_by_scan(scancode);
}

void set_cursor_visible(bool allowed) {
    detail::state().cursor_allowed.store(allowed);
}

bool is_alt_enter(int scancode, std::uint32_t modifiers) {
    return scancode == SDL_SCANCODE_RETURN && (modifiers & KMOD_ALT) != 0;
}

void forward_to_ui(const SDL_Event& event) {
    if (!is_binding_scan_active()) {
        input_hooks().queue_ui_event(event);
    }
}

} // namespace plixo
