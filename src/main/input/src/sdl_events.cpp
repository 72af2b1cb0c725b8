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

using detail::DropVerdict;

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

// A drop is settled when it is made: where the window system tells drops (X11) at its drop
// message, before the files arrive from the program they are dragged from (when that program has
// gone, they never do); elsewhere at SDL's drop-begin, which comes with the files. Each drop made
// while a box was open is told, however many were made before the box closed.
DropVerdict settle_drop(const SDL_Event& made) {
    const InputHooks& hooks = input_hooks();
    const bool refused = hooks.arrived_during_box(made);
    if (refused) {
        // Never without a word: the files may never arrive at all.
        hooks.tell_drop_during_box();
    }
    return refused ? DropVerdict::Refuse : DropVerdict::Install;
}

// The settled drop whose files were just answered: the drop of the answer's time. A source that
// gives no time (X's CurrentTime, 0) is answered for its oldest drop; but when drops of other
// verdicts wait too (one may be a drop whose source never answered: it hung, or quit while it was
// being asked), whose files these are cannot be told, and `unsure` is set. Unsettled when none waits
// for its files.
DropVerdict take_answered_drop(std::uint32_t time, bool& unsure) {
    unsure = false;
    std::deque<detail::SettledDrop>& drops = detail::state().settled_drops;
    if (drops.empty()) {
        return DropVerdict::Unsettled;
    }
    const auto answered = std::find_if(
        drops.begin(), drops.end(), [time](const detail::SettledDrop& drop) { return time != 0 && drop.time == time; });
    if (answered != drops.end()) {
        const DropVerdict verdict = answered->verdict;
        drops.erase(answered);
        return verdict;
    }
    const DropVerdict oldest = drops.front().verdict;
    unsure = std::any_of(drops.begin(), drops.end(),
                         [oldest](const detail::SettledDrop& drop) { return drop.verdict != oldest; });
    drops.pop_front();
    return oldest;
}

void handle_window_message(const SDL_Event& event) {
    detail::InputState& s = detail::state();
    const platform::DropNews news = platform::drop_message(event.syswm.msg);
    switch (news.message) {
    case platform::DropMessage::Dropped: {
        const DropVerdict verdict = settle_drop(event);
        // SDL ignores a drop of a kind it does not take: no answer comes for it.
        if (!news.files_asked_for) {
            break;
        }
        if (s.settled_drops.size() == detail::kMaxSettledDrops) {
            s.settled_drops.pop_front();
        }
        s.settled_drops.push_back({verdict, news.time});
        break;
    }
    case platform::DropMessage::FilesCame: {
        // What SDL hands over at once, as the next events, is that drop's.
        bool unsure = false;
        s.drop_verdict = take_answered_drop(news.time, unsure);
        if (unsure) {
            // Files that may be those of a drop made during a box are never installed, and told:
            // they may as well be those of a drop to install, which nothing told of.
            input_hooks().tell_drop_during_box();
            s.drop_verdict = DropVerdict::Refuse;
        }
        break;
    }
    case platform::DropMessage::NothingCame: {
        // SDL reads a drop's files from where the program they came from put them on the window,
        // whether or not it put anything there this time: it may hand over an earlier drop's files
        // in place of this one's, at once, as the next events.
        bool unsure = false;
        take_answered_drop(news.time, unsure);
        s.drop_verdict = DropVerdict::Stale;
        break;
    }
    case platform::DropMessage::NotADrop:
        break;
    }
}

// In the game nothing dropped is installed: the sources of the drops made from then on are told
// that nothing was taken, where the window system lets the program say so (SDL, which hands drops
// over, tells every source that its drop was taken). The UI is handed each such drop without its
// files, which were never asked for: in the game it tells the player that installing is not
// offered.
void answer_drops_in_the_game() {
    detail::InputState& s = detail::state();
    const InputHooks& hooks = input_hooks();
    if (!s.refusing_drops && hooks.game_has_started()) {
        s.refusing_drops = true;
        s.drop_refusal = platform::DropRefusal::start(hooks.game_window());
    }
    if (s.drop_refusal == nullptr) {
        return;
    }
    for (int refused = s.drop_refusal->answer_drops(); refused > 0; --refused) {
        hooks.drop_files({});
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

bool is_drop_event(Uint32 type) {
    return type == SDL_DROPBEGIN || type == SDL_DROPFILE || type == SDL_DROPTEXT || type == SDL_DROPCOMPLETE;
}

} // namespace

int handle_sdl_event(const SDL_Event& event) {
    detail::InputState& s = detail::state();
    const InputHooks& hooks = input_hooks();
    // The files of an answered drop come as the drop events right after its answer: any other
    // event before them says that none come.
    if (!is_drop_event(event.type) && !s.drop_begun) {
        s.drop_verdict = DropVerdict::Unsettled;
    }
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
        s.drop_begun = true;
        if (s.drop_verdict == DropVerdict::Unsettled) {
            s.drop_verdict = settle_drop(event);
        }
        break;
    case SDL_DROPCOMPLETE:
        if (s.drop_verdict == DropVerdict::Install) {
            hooks.drop_files(s.dropped_files);
        }
        s.dropped_files.clear();
        s.drop_begun = false;
        s.drop_verdict = DropVerdict::Unsettled;
        break;
    case SDL_SYSWMEVENT:
        // Asked for only to learn of drops; no input for the UI.
        handle_window_message(event);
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
        // A window-system message is no input: the cursor stays as the last input left it.
        if (event.type == SDL_SYSWMEVENT) {
            continue;
        }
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
    answer_drops_in_the_game();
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
