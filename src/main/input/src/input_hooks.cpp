/*
 * Holds the table of callbacks through which the input code reaches the rest of the program. Each
 * table passes through input_hooks_with_defaults before it is installed, so users of input_hooks
 * can call the hooks filled there without testing them for empty. Until set_input_hooks is called,
 * the table consists of those defaults.
 */
#include "input/input_hooks.h"
#include "hook_fill.h"
#include "input/sdl_events.h"

#include <utility>

namespace plixo {
namespace {

// A hook added to InputHooks needs a line here as well, since calling an empty std::function
// throws std::bad_function_call.
InputHooks input_hooks_with_defaults(InputHooks hooks) {
    detail::fill(hooks.game_has_started, [] { return false; });
    detail::fill(hooks.request_exit, [] {});
    detail::fill(hooks.queue_ui_event, [](const SDL_Event&) {});
    detail::fill(hooks.switch_to_mouse_mode, [] {});
    detail::fill(hooks.is_any_context_capturing_input, [] { return false; });
    detail::fill(hooks.drop_files, [](const std::vector<std::filesystem::path>&, const DropAnswer&) {});
    detail::fill(hooks.tell_drop_during_box, [] {});
    detail::fill(hooks.tell_drop_behind_unanswered_drop, [] {});
    detail::fill(hooks.arrived_during_box, [](const SDL_Event&) { return false; });
    detail::fill(hooks.game_window, []() -> SDL_Window* { return nullptr; });
    detail::fill(hooks.get_rumble_strength, [] { return 25; });
    detail::fill(hooks.get_gyro_sensitivity, [] { return 50; });
    detail::fill(hooks.get_mouse_sensitivity, [] { return 0; });
    detail::fill(hooks.get_joystick_deadzone, [] { return 5; });
    detail::fill(hooks.get_active_binding_input, [] { return -1; });
    // This default does real work where many others do nothing: it ends the scan directly, so
    // cancelling works with no hook installed.
    detail::fill(hooks.cancel_binding_scan, [] { stop_binding_scan(); });
    detail::fill(hooks.open_quit_game_prompt, [] {});
    detail::fill(hooks.toggle_fullscreen, [] {});
    detail::fill(hooks.update_mod_menu, [] {});
    detail::fill(hooks.prof_report_slow, [](const char*, double, double) {});
    detail::fill(hooks.now, [] { return std::chrono::steady_clock::now(); });
    return hooks;
}

InputHooks& installed_input_hooks() {
    // Never destroyed: the rumble worker may report through it while static destructors run.
    static InputHooks* const hooks = new InputHooks(input_hooks_with_defaults({}));
    return *hooks;
}

} // namespace

void set_input_hooks(InputHooks hooks) {
    // Replaces the whole table: a hook left empty in the new one goes back to its default and does
    // not keep the earlier callback. Assigning in place keeps references from input_hooks valid.
    installed_input_hooks() = input_hooks_with_defaults(std::move(hooks));
}

const InputHooks& input_hooks() {
    return installed_input_hooks();
}

} // namespace plixo
