/*
 * Keeps one process-wide table of callbacks through which the settings code reads and changes
 * values held elsewhere. Installing a table first passes it through the fallback list, then
 * overwrites the shared one; readers get a reference to that same object. No lock guards the
 * overwrite, so installation must not overlap with calls through the hooks.
 */
#include "input/settings_hooks.h"
#include "hook_fill.h"

#include <cstdio>
#include <utility>

namespace plixo {
namespace {

SettingsHooks settings_hooks_with_defaults(SettingsHooks hooks) {
    using namespace brumel64;
    detail::fill(hooks.get_targeting_mode, [] { return TargetingMode::Switch; });
    detail::fill(hooks.set_targeting_mode, [](TargetingMode) {});
    detail::fill(hooks.get_background_input_mode, [] { return BackgroundInputMode::On; });
    detail::fill(hooks.set_background_input_mode, [](BackgroundInputMode) {});
    detail::fill(hooks.get_rumble_strength, [] { return 25; });
    // The fallback setters discard their argument: after set_rumble_strength(80), the fallback
    // getter still returns 25.
    detail::fill(hooks.set_rumble_strength, [](int) {});
    detail::fill(hooks.get_gyro_sensitivity, [] { return 50; });
    detail::fill(hooks.set_gyro_sensitivity, [](int) {});
    detail::fill(hooks.get_mouse_sensitivity, [] { return 0; });
    detail::fill(hooks.set_mouse_sensitivity, [](int) {});
    detail::fill(hooks.get_joystick_deadzone, [] { return 5; });
    detail::fill(hooks.set_joystick_deadzone, [](int) {});
    detail::fill(hooks.get_autosave_mode, [] { return AutosaveMode::On; });
    detail::fill(hooks.set_autosave_mode, [](AutosaveMode) {});
    detail::fill(hooks.get_camera_invert_mode, [] { return CameraInvertMode::InvertY; });
    detail::fill(hooks.set_camera_invert_mode, [](CameraInvertMode) {});
    detail::fill(hooks.get_analog_cam_mode, [] { return AnalogCamMode::Off; });
    detail::fill(hooks.set_analog_cam_mode, [](AnalogCamMode) {});
    detail::fill(hooks.get_analog_camera_invert_mode, [] { return CameraInvertMode::InvertNone; });
    detail::fill(hooks.set_analog_camera_invert_mode, [](CameraInvertMode) {});
    detail::fill(hooks.get_debug_mode_enabled, [] { return false; });
    detail::fill(hooks.set_debug_mode_enabled, [](bool) {});

    detail::fill(hooks.get_main_volume, [] { return 100; });
    detail::fill(hooks.set_main_volume, [](int) {});
    detail::fill(hooks.get_bgm_volume, [] { return 100; });
    detail::fill(hooks.set_bgm_volume, [](int) {});
    detail::fill(hooks.get_low_health_beeps_enabled, [] { return true; });
    detail::fill(hooks.set_low_health_beeps_enabled, [](bool) {});
    // With this fallback, reset_sound_config in settings_files.cpp changes nothing, and sound.json
    // is then written from whatever the getters return.
    detail::fill(hooks.reset_sound_settings, [] {});

    detail::fill(hooks.store_graphics_config, [](const thalvix::renderer::GraphicsConfig&) {});
    detail::fill(hooks.current_graphics_config, [] { return thalvix::renderer::GraphicsConfig{}; });
    // Returns at once instead of waiting for the player; tell_player passes its text here unless
    // the program is ending.
    detail::fill(hooks.show_error_message, [](const char* text) { std::fprintf(stderr, "%s\n", text); });
    return hooks;
}

SettingsHooks& installed_settings_hooks() {
    // Built on first use, so a call during another file's static initialisation still finds a
    // filled table.
    static SettingsHooks hooks = settings_hooks_with_defaults({});
    return hooks;
}

} // namespace

void set_settings_hooks(SettingsHooks hooks) {
    // Replaces the whole table: a hook given in an earlier call but left out of this one is not
    // carried over.
    installed_settings_hooks() = settings_hooks_with_defaults(std::move(hooks));
}

// A kept reference sees later installations, since the object is assigned in place.
const SettingsHooks& settings_hooks() {
    return installed_settings_hooks();
}

} // namespace plixo
