/*
 * Keeps the table of functions through which callers reach the menus. Null entries get a fallback,
 * both in the initial table and in one passed to set_menus, so callers can use those entries
 * without a null check. Access is not locked, so the table has to be set before other threads read
 * it.
 */
#include "plixoui/menu_controller.h"

#include "input/settings_hooks.h"

namespace plixoui {
namespace {

std::unique_ptr<MenuController> no_menu() {
    return nullptr;
}
ContextId no_context() {
    return kNoContext;
}
// Before the menus are installed the options read as the settings files hold them.
int settings_background_input_mode() {
    return static_cast<int>(plixo::settings_hooks().get_background_input_mode());
}
bool settings_debug_mode_enabled() {
    return plixo::settings_hooks().get_debug_mode_enabled();
}
void ignore_controller_active(bool) {}
void ignore_scanned_binding(plixo::InputField) {}
void ignore_config_tab(int) {}
void no_mod_menu_refresh(bool) {}
Rml::ElementPtr plain_element(const std::string& tag) {
    return std::make_unique<Rml::Element>(tag);
}

// F is deduced from both arguments, so a fallback whose signature differs from the member's does
// not compile.
template <typename F> void fill(F& member, F fallback) {
    if (member == nullptr) {
        member = fallback;
    }
}

Menus with_defaults(Menus table) {
    fill(table.create_launcher_menu, &no_menu);
    fill(table.create_config_menu, &no_menu);
    fill(table.get_launcher_context_id, &no_context);
    fill(table.get_config_context_id, &no_context);
    fill(table.get_config_sub_menu_context_id, &no_context);
    fill(table.get_background_input_mode, &settings_background_input_mode);
    fill(table.get_debug_mode_enabled, &settings_debug_mode_enabled);
    fill(table.set_controller_active, &ignore_controller_active);
    fill(table.apply_scanned_binding, &ignore_scanned_binding);
    fill(table.set_config_tab, &ignore_config_tab);
    fill(table.request_mod_menu_refresh, &no_mod_menu_refresh);
    fill(table.create_mod_menu_element, &plain_element);
    fill(table.create_config_sub_menu_element, &plain_element);
    return table;
}

// Written at start-up, before the renderer starts the UI.
Menus installed = with_defaults({});

} // namespace

void set_menus(const Menus& table) {
    // Replaces the whole table: an entry left null goes back to its fallback, even if an earlier
    // table had set it.
    installed = with_defaults(table);
}

// The reference stays valid across set_menus, which assigns into the same object.
const Menus& menus() {
    return installed;
}

} // namespace plixoui
