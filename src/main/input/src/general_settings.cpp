/*
 * Moves the general options between the settings hooks and a JSON file. No values are kept here:
 * saving asks a getter for each option, and loading hands each one to its setter, with numbers
 * limited to their range first. The key strings are the file format, so the writing and reading
 * functions must use the same ones. Because loading calls the setters for absent keys too, such an
 * option goes to its default instead of keeping its current value.
 */
#include "input/general_settings.h"

#include "input/option_enums.h"
#include "input/settings_hooks.h"
#include "input/settings_storage.h"
#include "input/settings_values.h"

namespace plixo {

json general_config_json() {
    const SettingsHooks& hooks = settings_hooks();
    json config = json::object();
    config["targeting_mode"] = hooks.get_targeting_mode();
    config["background_input_mode"] = hooks.get_background_input_mode();
    config["rumble_strength"] = hooks.get_rumble_strength();
    config["gyro_sensitivity"] = hooks.get_gyro_sensitivity();
    config["mouse_sensitivity"] = hooks.get_mouse_sensitivity();
    config["joystick_deadzone"] = hooks.get_joystick_deadzone();
    config["autosave_mode"] = hooks.get_autosave_mode();
    config["camera_invert_mode"] = hooks.get_camera_invert_mode();
    config["analog_cam_mode"] = hooks.get_analog_cam_mode();
    config["analog_camera_invert_mode"] = hooks.get_analog_camera_invert_mode();
    config["debug_mode"] = hooks.get_debug_mode_enabled();
    return config;
}

bool save_general_config(const std::filesystem::path& path) {
    return save_json_file(path, general_config_json());
}

void general_config_from_json(const json& config) {
    using namespace brumel64;
    const SettingsHooks& hooks = settings_hooks();
    const auto percentage = [&config](const char* key, int fallback, SettingRange range) {
        // The clamp comes after the lookup, so a fallback is held to the range just as a value
        // from the file is.
        return clamp_setting(key, json_value_or_default<int>(config, key, fallback), range);
    };
    hooks.set_targeting_mode(json_value_or_default(config, "targeting_mode", TargetingMode::Switch));
    hooks.set_background_input_mode(json_value_or_default(config, "background_input_mode", BackgroundInputMode::On));
    // The fallbacks 25, 50, 0 and 5 match those in input_hooks_with_defaults; change them
    // together, or behaviour will differ depending on whether hooks are installed.
    hooks.set_rumble_strength(percentage("rumble_strength", 25, kPercentRange));
    hooks.set_gyro_sensitivity(percentage("gyro_sensitivity", 50, kPercentRange));
    hooks.set_mouse_sensitivity(percentage("mouse_sensitivity", 0, kPercentRange));
    hooks.set_joystick_deadzone(percentage("joystick_deadzone", 5, kDeadzoneRange));
    hooks.set_autosave_mode(json_value_or_default(config, "autosave_mode", AutosaveMode::On));
    hooks.set_camera_invert_mode(json_value_or_default(config, "camera_invert_mode", CameraInvertMode::InvertY));
    hooks.set_analog_cam_mode(json_value_or_default(config, "analog_cam_mode", AnalogCamMode::Off));
    // Shares its enum with camera_invert_mode but not its fallback: InvertNone here, InvertY
    // there.
    hooks.set_analog_camera_invert_mode(
        json_value_or_default(config, "analog_camera_invert_mode", CameraInvertMode::InvertNone));
    hooks.set_debug_mode_enabled(json_value_or_default(config, "debug_mode", false));
}

bool load_general_config(const std::filesystem::path& path) {
    json config;
    // A failed read returns before any setter runs, so the current options stand.
    if (!read_json_file(path, config)) {
        return false;
    }
    general_config_from_json(config);
    return true;
}

} // namespace plixo
