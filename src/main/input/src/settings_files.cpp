#include "input/settings_files.h"

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "input/controls_settings.h"
#include "input/general_settings.h"
#include "input/graphics_settings.h"
#include "input/settings_hooks.h"
#include "input/settings_storage.h"
#include "input/settings_values.h"
#include "input/sound_settings.h"

namespace plixo {
namespace {

constexpr const char* kGraphicsFile = "graphics.json";

// Creates the data folder; a failure is reported and the files are still attempted, so that
// start-up goes on with defaults and a later save can succeed once the folder is writable.
void create_data_folder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        settings_warning("Cannot create the data folder " + folder.string() + " (" + ec.message() + ")");
    }
}

// Runs one file's step; nothing it raises (only allocation can) may end start-up or the menu.
template <typename Step> void guarded(const char* name, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        settings_warning(std::string("Handling ") + name + " failed: " + e.what());
    }
}

// Runs `write` with the data folder, made first; writes nothing when there is no data folder.
template <typename Write> void write_settings(const char* name, Write&& write) {
    guarded(name, [&] {
        const std::filesystem::path folder = get_app_folder_path();
        if (folder.empty()) {
            return;
        }
        create_data_folder(folder);
        write(folder);
    });
}

} // namespace

void load_config() {
    std::filesystem::path folder;
    guarded("the data folder", [&] {
        folder = get_app_folder_path();
        create_data_folder(folder);
    });
    guarded("general.json", [&] {
        const auto path = folder / "general.json";
        if (!load_general_config(path)) {
            general_config_from_json(json());
            save_general_config(path);
        }
    });
    guarded(kGraphicsFile, [&] {
        const auto path = folder / kGraphicsFile;
        if (!load_graphics_config(path)) {
            reset_graphics_config();
            save_graphics_config(path);
        }
    });
    guarded("controls.json", [&] {
        const auto path = folder / "controls.json";
        if (!load_controls_config(path)) {
            reset_all_bindings_to_defaults();
            save_controls_config(path);
        }
    });
    guarded("sound.json", [&] {
        const auto path = folder / "sound.json";
        if (!load_sound_config(path)) {
            settings_hooks().reset_sound_settings();
            save_sound_config(path);
        }
    });
}

void save_config() {
    write_settings("the settings", [](const std::filesystem::path& folder) {
        save_general_config(folder / "general.json");
        save_graphics_config(folder / kGraphicsFile);
        save_controls_config(folder / "controls.json");
        save_sound_config(folder / "sound.json");
    });
}

void save_graphics_settings() {
    write_settings(kGraphicsFile,
                   [](const std::filesystem::path& folder) { save_graphics_config(folder / kGraphicsFile); });
}

} // namespace plixo
