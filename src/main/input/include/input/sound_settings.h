#pragma once

// "sound.json": main_volume and bgm_volume (percentages, 100 when absent, limited to 0..100)
// and low_health_beeps (true when absent). The values live with the menus as atomics and are
// reached through the settings hooks.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace plixo {

// The three values from the getters, as the file holds them.
nlohmann::json sound_config_json();
// Writes sound_config_json(). The result of the write.
bool save_sound_config(const std::filesystem::path& path);
// Reads the file (or its backup), resets the sound settings and applies every usable key.
// False, touching nothing, when neither file parses.
bool load_sound_config(const std::filesystem::path& path);

} // namespace plixo
