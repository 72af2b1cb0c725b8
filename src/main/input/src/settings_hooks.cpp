#include "input/settings_hooks.h"

#include <utility>

namespace plixo {
namespace {

template <typename F, typename D> void fill(std::function<F>& hook, D fallback) {
    if (!hook) {
        hook = std::move(fallback);
    }
}

SettingsHooks with_defaults(SettingsHooks hooks) {
    using namespace brumel64;
    fill(hooks.get_targeting_mode, [] { return TargetingMode::Switch; });
    fill(hooks.set_targeting_mode, [](TargetingMode) {});
    fill(hooks.get_background_input_mode, [] { return BackgroundInputMode::On; });
    fill(hooks.set_background_input_mode, [](BackgroundInputMode) {});
    fill(hooks.get_rumble_strength, [] { return 25; });
    fill(hooks.set_rumble_strength, [](int) {});
    fill(hooks.get_gyro_sensitivity, [] { return 50; });
    fill(hooks.set_gyro_sensitivity, [](int) {});
    fill(hooks.get_mouse_sensitivity, [] { return 0; });
    fill(hooks.set_mouse_sensitivity, [](int) {});
    fill(hooks.get_joystick_deadzone, [] { return 5; });
    fill(hooks.set_joystick_deadzone, [](int) {});
    fill(hooks.get_autosave_mode, [] { return AutosaveMode::On; });
    fill(hooks.set_autosave_mode, [](AutosaveMode) {});
    fill(hooks.get_camera_invert_mode, [] { return CameraInvertMode::InvertY; });
    fill(hooks.set_camera_invert_mode, [](CameraInvertMode) {});
    fill(hooks.get_analog_cam_mode, [] { return AnalogCamMode::Off; });
    fill(hooks.set_analog_cam_mode, [](AnalogCamMode) {});
    fill(hooks.get_analog_camera_invert_mode, [] { return CameraInvertMode::InvertNone; });
    fill(hooks.set_analog_camera_invert_mode, [](CameraInvertMode) {});
    fill(hooks.get_debug_mode_enabled, [] { return false; });
    fill(hooks.set_debug_mode_enabled, [](bool) {});

    fill(hooks.get_main_volume, [] { return 100; });
    fill(hooks.set_main_volume, [](int) {});
    fill(hooks.get_bgm_volume, [] { return 100; });
    fill(hooks.set_bgm_volume, [](int) {});
    fill(hooks.get_low_health_beeps_enabled, [] { return true; });
    fill(hooks.set_low_health_beeps_enabled, [](bool) {});
    fill(hooks.reset_sound_settings, [] {});

    fill(hooks.store_graphics_config, [](const thalvix::renderer::GraphicsConfig&) {});
    fill(hooks.current_graphics_config, [] { return thalvix::renderer::GraphicsConfig{}; });
    return hooks;
}

SettingsHooks& installed() {
    static SettingsHooks hooks = with_defaults({});
    return hooks;
}

} // namespace

void set_settings_hooks(SettingsHooks hooks) {
    installed() = with_defaults(std::move(hooks));
}

const SettingsHooks& settings_hooks() {
    return installed();
}

} // namespace plixo
