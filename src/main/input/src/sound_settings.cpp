/*
 * Moves the sound settings between a JSON file and the game through the settings hooks. Saving
 * reads the current values from the getters; loading resets the settings and then passes the
 * stored values to the setters.
 */
#include "input/sound_settings.h"

#include "input/settings_hooks.h"
#include "input/settings_storage.h"
#include "input/settings_values.h"

namespace plixo {

json sound_config_json() {
    const SettingsHooks& hooks = settings_hooks();
    json config = json::object();
    config["main_volume"] = hooks.get_main_volume();
    config["bgm_volume"] = hooks.get_bgm_volume();
    config["low_health_beeps"] = hooks.get_low_health_beeps_enabled();
    return config;
}

bool save_sound_config(const std::filesystem::path& path) {
    return save_json_file(path, sound_config_json());
}

bool load_sound_config(const std::filesystem::path& path) {
    json config;
    // An unreadable file returns here, before the reset, so the current settings stay as they are.
    if (!read_json_file(path, config)) {
        return false;
    }
    const SettingsHooks& hooks = settings_hooks();
    // Must come before the setters below: they are skipped for absent keys, which would otherwise
    // keep their old values.
    hooks.reset_sound_settings();
    apply_json_value_if_present<int>(
        [&hooks](int volume) { hooks.set_main_volume(clamp_setting("main_volume", volume, kPercentRange)); }, config,
        "main_volume");
    apply_json_value_if_present<int>(
        [&hooks](int volume) { hooks.set_bgm_volume(clamp_setting("bgm_volume", volume, kPercentRange)); }, config,
        "bgm_volume");
    apply_json_value_if_present<bool>(hooks.set_low_health_beeps_enabled, config, "low_health_beeps");
    return true;
}

} // namespace plixo
