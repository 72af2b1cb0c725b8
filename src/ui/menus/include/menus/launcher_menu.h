#pragma once

// The launcher: the first screen, "launcher.rml" with the model "launcher_model". It shows
// whether a valid ROM of the game is stored, imports one the player picks, starts the game,
// opens the settings, controls or mods tab of the configuration menu, and exits. The game is
// always the first entry of the program's game table.

#include "plixoui/menu_controller.h"
#include "plixoui/ui_handles.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Rml {
class Event;
}

namespace plixo::menus {

class LauncherMenu : public plixoui::MenuController {
public:
    void load_document() override;
    void register_events(plixoui::UiEventListenerInstancer& listener) override;
    void make_bindings(Rml::Context* context) override;
};

// A new launcher; first records whether the game's stored ROM passed the start-up check.
std::unique_ptr<plixoui::MenuController> create_launcher_menu();

// The launcher's context; kNoContext until its document is loaded.
plixoui::ContextId get_launcher_context_id();

// The game the launcher acts on; set once at start-up from the game table.
void set_launcher_game_id(std::string_view game_id);
const std::string& get_launcher_game_id();

// Whether a valid ROM of the game is stored, as the document shows it.
bool launcher_rom_valid();

// Opens the file dialog and imports the chosen ROM.
void select_rom();
// What the dialog's choice does: imports the file and reports the outcome; nothing on cancel.
void on_rom_chosen(bool chosen, const std::filesystem::path& path);

// The document's events.
void on_select_rom(const std::string& parameter, Rml::Event& event);
void rom_selected(const std::string& parameter, Rml::Event& event);
void start_game(const std::string& parameter, Rml::Event& event);
void open_controls(const std::string& parameter, Rml::Event& event);
void open_settings(const std::string& parameter, Rml::Event& event);
void open_mods(const std::string& parameter, Rml::Event& event);
void exit_game(const std::string& parameter, Rml::Event& event);

} // namespace plixo::menus
