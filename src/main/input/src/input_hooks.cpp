#include "input/input_hooks.h"
#include "input/sdl_events.h"

#include <utility>

namespace plixo {
namespace {

template <typename F, typename D> void fill(std::function<F>& hook, D fallback) {
    if (!hook) {
        hook = std::move(fallback);
    }
}

InputHooks with_defaults(InputHooks hooks) {
    fill(hooks.game_has_started, [] { return false; });
    fill(hooks.request_exit, [] {});
    fill(hooks.queue_ui_event, [](const SDL_Event&) {});
    fill(hooks.switch_to_mouse_mode, [] {});
    fill(hooks.is_any_context_capturing_input, [] { return false; });
    fill(hooks.drop_files, [](const std::vector<std::filesystem::path>&) {});
    fill(hooks.get_rumble_strength, [] { return 25; });
    fill(hooks.get_gyro_sensitivity, [] { return 50; });
    fill(hooks.get_mouse_sensitivity, [] { return 0; });
    fill(hooks.get_joystick_deadzone, [] { return 5; });
    fill(hooks.get_active_binding_input, [] { return -1; });
    fill(hooks.cancel_binding_scan, [] { stop_binding_scan(); });
    fill(hooks.open_quit_game_prompt, [] {});
    fill(hooks.toggle_fullscreen, [] {});
    fill(hooks.update_mod_menu, [] {});
    fill(hooks.prof_report_slow, [](const char*, double, double) {});
    fill(hooks.now, [] { return std::chrono::steady_clock::now(); });
    return hooks;
}

InputHooks& installed() {
    // Never destroyed: the rumble worker may report through it while static destructors run.
    static InputHooks* const hooks = new InputHooks(with_defaults({}));
    return *hooks;
}

} // namespace

void set_input_hooks(InputHooks hooks) {
    installed() = with_defaults(std::move(hooks));
}

const InputHooks& input_hooks() {
    return installed();
}

} // namespace plixo
