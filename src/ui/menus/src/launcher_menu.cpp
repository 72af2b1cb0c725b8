// The launcher: its model, its events and the ROM import.

#include "menus/launcher_menu.h"

#include "menus/config_menu.h"
#include "model_support.h"

#include "glue/asset_paths.h"
#include "glue/file_dialog.h"
#include "plixo/runtime_services.h"
#include "plixo/stored_rom.h"
#include "plixo/version.h"
#include "plixoui/drop_files.h"
#include "plixoui/error_message.h"
#include "plixoui/event_listeners.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"

namespace plixo::menus {

namespace {

using plixoui::ContextId;

// Process lifetime: the model binds these by address.
bool zq_rom_valid = false;
std::string version_text;
// Assigned at the end of make_bindings; variables of the launcher model are marked through it.
Rml::DataModelHandle launcher_model_handle;
ContextId launcher_context_id = plixoui::kNoContext;
// Used for the ROM check, the import and the launch, so it has to be set before the launcher menu
// is created.
std::string launcher_game_id;

// The flag and the mark belong together: the model holds only the flag's address and does not
// notice a plain assignment.
void mark_rom_valid() {
    zq_rom_valid = true;
    mark(launcher_model_handle, {"zq_rom_valid"});
}

// The tab is chosen before the config menu appears. Hiding comes before showing, as the reverse
// order would hide the config menu again.
void open_config_tab(int tab) {
    set_config_tab(tab);
    plixoui::hide_all_contexts();
    plixoui::show_context(get_config_context_id());
}

struct LauncherNamedEvent {
    const char* name;
    plixoui::UiEventHandler handler;
};
// Maps event names to handlers. A name missing from this table is not registered by the launcher,
// so a new event needs a row here.
constexpr LauncherNamedEvent kLauncherEvents[] = {
    {"select_rom", &on_select_rom},    {"rom_selected", &rom_selected},   {"start_game", &start_game},
    {"open_controls", &open_controls}, {"open_settings", &open_settings}, {"open_mods", &open_mods},
    {"exit_game", &exit_game},
};

} // namespace

void LauncherMenu::load_document() {
    launcher_context_id = plixoui::create_context_from_document(glue::get_asset_path("launcher.rml"));
}

void LauncherMenu::register_events(plixoui::UiEventListenerInstancer& listener) {
    for (const LauncherNamedEvent& event : kLauncherEvents)
        listener.register_event(event.name, event.handler);
}

void LauncherMenu::make_bindings(Rml::Context* context) {
    Rml::DataModelConstructor constructor =
        create_model(context, "launcher_model", "Failed to make RmlUi data model for the launcher");
    constructor.Bind("zq_rom_valid", &zq_rom_valid);
    // Copied into a variable at namespace scope because Bind keeps an address; a local string
    // would be gone when the document reads it.
    version_text = plixoui::version_to_string(plixo::program_version());
    constructor.Bind("version_number", &version_text);
    launcher_model_handle = constructor.GetModelHandle();
}

std::unique_ptr<plixoui::MenuController> create_launcher_menu() {
    // No mark is needed here, as the menu created next binds the flag afterwards and the document
    // then reads the current value.
    zq_rom_valid = plixo::has_valid_rom(launcher_game_id);
    return std::make_unique<LauncherMenu>();
}

ContextId get_launcher_context_id() {
    return launcher_context_id;
}

void set_launcher_game_id(std::string_view game_id) {
    launcher_game_id = game_id;
}

const std::string& get_launcher_game_id() {
    return launcher_game_id;
}

bool launcher_rom_valid() {
    return zq_rom_valid;
}

void select_rom() {
    // The cartridge dumps' usual extensions; a dump named otherwise can still be picked.
    glue::open_file_dialog(&on_rom_chosen,
                           {Vaelo::FileFilter("N64 ROMs", "z64,n64,v64"), Vaelo::FileFilter("All Files", "*")});
}

// Runs when the dialog closes. A cancelled dialog changes nothing, and a failed import leaves the
// flag alone, so a ROM that was valid before stays playable.
void on_rom_chosen(bool chosen, const std::filesystem::path& path) {
    if (!chosen)
        return;
    const plixo::ImportResult result = plixo::import_rom(path, launcher_game_id);
    if (result == plixo::ImportResult::Success) {
        mark_rom_valid();
        return;
    }
    // A result the launcher has no text for still tells the player the ROM was not taken.
    const char* message = plixo::import_result_message(result);
    // Looks at the first character, so an empty text selects the fallback; the pointer itself must
    // not be null.
    plixoui::show_error_message(*message ? message : "An unknown error has occurred.");
}

void on_select_rom(const std::string&, Rml::Event&) {
    select_rom();
}

void rom_selected(const std::string&, Rml::Event&) {
    mark_rom_valid();
}

void start_game(const std::string&, Rml::Event&) {
    // The game start thread would only fail to load a ROM that is not there; the player is
    // told here instead and the launcher stays.
    if (!zq_rom_valid) {
        plixoui::show_error_message("No valid ROM is stored yet: select your ROM of the game first.");
        return;
    }
    // Uses the same id as the validity check, so the game launched is the one whose ROM was
    // checked.
    plixo::launch_game(launcher_game_id);
    plixoui::hide_all_contexts();
}

void open_controls(const std::string&, Rml::Event&) {
    // The number is a tab index for set_config_tab, so here and in the two handlers below it has
    // to follow the config menu's tab order.
    open_config_tab(1);
}

void open_settings(const std::string&, Rml::Event&) {
    open_config_tab(0);
}

void open_mods(const std::string&, Rml::Event&) {
    open_config_tab(4);
}

void exit_game(const std::string&, Rml::Event&) {
    plixo::request_exit();
}

} // namespace plixo::menus
