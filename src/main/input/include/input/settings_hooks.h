#pragma once

// Where the values of the settings files live while the program runs. The general options
// and the sound settings belong to the menus, the graphics configuration to the console OS
// services; all of them sit above or beside this library, so the settings files reach them
// through hooks installed at start-up. A hook left empty keeps a quiet default: getters
// answer the files' defaults (the graphics configuration reads all zeros, as before its
// first store), setters, stores and resets do nothing, and messages to the player are printed.

#include <functional>

#include "input/option_enums.h"
#include "thalvix/graphics_config.h"

namespace plixo {

struct SettingsHooks {
    // General options (general.json).
    std::function<brumel64::TargetingMode()> get_targeting_mode;
    std::function<void(brumel64::TargetingMode)> set_targeting_mode;
    std::function<BackgroundInputMode()> get_background_input_mode;
    // The menus' setter also switches background controller events on or off.
    std::function<void(BackgroundInputMode)> set_background_input_mode;
    std::function<int()> get_rumble_strength;
    std::function<void(int)> set_rumble_strength;
    std::function<int()> get_gyro_sensitivity;
    std::function<void(int)> set_gyro_sensitivity;
    std::function<int()> get_mouse_sensitivity;
    std::function<void(int)> set_mouse_sensitivity;
    std::function<int()> get_joystick_deadzone;
    std::function<void(int)> set_joystick_deadzone;
    std::function<brumel64::AutosaveMode()> get_autosave_mode;
    std::function<void(brumel64::AutosaveMode)> set_autosave_mode;
    std::function<brumel64::CameraInvertMode()> get_camera_invert_mode;
    std::function<void(brumel64::CameraInvertMode)> set_camera_invert_mode;
    std::function<brumel64::AnalogCamMode()> get_analog_cam_mode;
    std::function<void(brumel64::AnalogCamMode)> set_analog_cam_mode;
    std::function<brumel64::CameraInvertMode()> get_analog_camera_invert_mode;
    std::function<void(brumel64::CameraInvertMode)> set_analog_camera_invert_mode;
    std::function<bool()> get_debug_mode_enabled;
    std::function<void(bool)> set_debug_mode_enabled;

    // Sound settings (sound.json).
    std::function<int()> get_main_volume;
    std::function<void(int)> set_main_volume;
    std::function<int()> get_bgm_volume;
    std::function<void(int)> set_bgm_volume;
    std::function<bool()> get_low_health_beeps_enabled;
    std::function<void(bool)> set_low_health_beeps_enabled;
    // Both volumes back to 100 and the low-health beeps on.
    std::function<void()> reset_sound_settings;

    // Graphics configuration (graphics.json): replaces the current record as a whole and
    // queues its application on the Gfx Thread; reads a copy of the current record.
    std::function<void(const thalvix::renderer::GraphicsConfig&)> store_graphics_config;
    std::function<thalvix::renderer::GraphicsConfig()> current_graphics_config;

    // Tells the player about the settings files (one set aside, writes that keep failing), in
    // the program's error box; it may wait for the player. Left empty, the text is printed on
    // the error stream.
    std::function<void(const char* text)> show_error_message;
};

// Installs the hooks, filling empty ones with their defaults. Called on the main thread at
// start-up, before the settings are loaded.
void set_settings_hooks(SettingsHooks hooks);
const SettingsHooks& settings_hooks();

} // namespace plixo
