#include "program_ui.h"

#include <string_view>

#include "glue/ui_bridge.h"
#include "menus/config_menu.h"
#include "menus/install_menus.h"
#include "plixoui/drop_files.h"
#include "plixoui/error_message.h"
#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_api.h"
#include "plixoui/ui_state.h"

namespace app {

void install_program_ui(ProgramSetup& setup) {
    // Fatal errors reach the player in the UI's error box; the renderer context installs the
    // UI's hooks in the renderer.
    glue::UiBridge ui;
    ui.register_mod_ui_api = &plixoui::register_mod_ui_api;
    ui.show_error_message = &plixoui::show_error_message;
    ui.hide_all_contexts = &plixoui::hide_all_contexts;
    ui.register_ui_hooks = &plixoui::register_ui_hooks;
    ui.queue_ui_event = &plixoui::queue_ui_event;
    ui.switch_to_mouse_mode = &plixoui::switch_to_mouse_mode;
    ui.is_any_context_capturing_input = &plixoui::is_any_context_capturing_input;
    ui.drop_files = &plixoui::drop_files;
    ui.tell_drop_during_box = &plixoui::tell_drop_during_box;
    ui.tell_drop_behind_unanswered_drop = &plixoui::tell_drop_behind_unanswered_drop;
    ui.drain_mod_callbacks = &plixoui::drain_mod_callbacks;
    ui.update_graphics_support_flags = &plixo::menus::update_graphics_support_flags;
    glue::set_ui_bridge(ui);

    // The launcher acts on the first game of the table.
    plixo::menus::install_menus(setup.games.empty() ? std::string_view() : setup.games.front().game_id);
    setup.connect_menu_hooks = &plixo::menus::connect_menu_hooks;
}

} // namespace app
