#pragma once

// "general.json": input feel and game options. The values live with the menus and are reached
// through the settings hooks; this file only moves them to and from disk.
//
// Keys (default when absent): targeting_mode ("Switch"), background_input_mode ("On"),
// rumble_strength (25), gyro_sensitivity (50), mouse_sensitivity (0), joystick_deadzone (5),
// autosave_mode ("On"), camera_invert_mode ("InvertY"), analog_cam_mode ("Off"),
// analog_camera_invert_mode ("InvertNone"), debug_mode (false). The percentages read limited
// to 0..100, the dead zone to 0..99.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace plixo {

// Every option from the getters, as the file holds it.
nlohmann::json general_config_json();
// Writes general_config_json(). The result of the write.
bool save_general_config(const std::filesystem::path& path);
// Hands every option to its setter, in the order above: the file's value, or the default
// when the key is absent or unusable (also when `config` is not an object).
void general_config_from_json(const nlohmann::json& config);
// Reads the file (or its backup) and applies it; false, touching nothing, when neither parses.
bool load_general_config(const std::filesystem::path& path);

} // namespace plixo
