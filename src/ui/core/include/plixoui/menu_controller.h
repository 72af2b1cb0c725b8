#pragma once

// What the UI needs of the menus, which live in a library above it: the two menu controllers
// the UI builds at start-up, the ids of their documents' contexts, the options the frame reads
// and the few operations the frame, the prompt and the drop installer call. The menus install
// the table at start-up; until then there are no controllers, no launcher (the frame shows
// nothing by itself), and the custom tags of documents make plain elements.

#include "input/input_field.h"
#include "plixoui/ui_handles.h"
#include "ui_toolkit/element.h"

#include <memory>
#include <string>

namespace Rml {
class Context;
}

namespace plixoui {

class UiEventListenerInstancer;

class MenuController {
public:
    virtual ~MenuController() = default;
    // Loads the menu's document into a new UI context.
    virtual void load_document() = 0;
    // Registers the menu's event handlers by name, before any document is loaded.
    virtual void register_events(UiEventListenerInstancer& listener) = 0;
    // Makes the menu's data bindings on the toolkit context "main".
    virtual void make_bindings(Rml::Context* context) = 0;
};

struct Menus {
    std::unique_ptr<MenuController> (*create_launcher_menu)() = nullptr;
    std::unique_ptr<MenuController> (*create_config_menu)() = nullptr;
    // kNoContext until the document is loaded.
    ContextId (*get_launcher_context_id)() = nullptr;
    ContextId (*get_config_context_id)() = nullptr;
    ContextId (*get_config_sub_menu_context_id)() = nullptr;
    // 0 when background input is on, 1 when off.
    int (*get_background_input_mode)() = nullptr;
    bool (*get_debug_mode_enabled)() = nullptr;
    void (*set_controller_active)(bool active) = nullptr;
    void (*apply_scanned_binding)(plixo::InputField field) = nullptr;
    void (*set_config_tab)(int tab) = nullptr;
    void (*request_mod_menu_refresh)(bool rescan) = nullptr;
    // The toolkit elements of the tags "plixo-mod-menu" and "plixo-config-sub-menu".
    Rml::ElementPtr (*create_mod_menu_element)(const std::string& tag) = nullptr;
    Rml::ElementPtr (*create_config_sub_menu_element)(const std::string& tag) = nullptr;
};

// Installs the menus' table; null members keep their defaults (no controllers, no contexts,
// the settings' background-input and debug options, no-ops, plain elements). Called at
// start-up before the renderer starts the UI.
void set_menus(const Menus& table);
// The installed table, every member set.
const Menus& menus();

} // namespace plixoui
