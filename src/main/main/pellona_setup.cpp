#include "glue/game_code_tables.h"
#include "glue/game_entry.h"
#include "glue/translation_driver.h"
#include "glue/ui_bridge.h"
#include "glue/vaelo_context.h"
#include "plixoui/error_message.h"
#include "program_setup.h"

namespace app {

ProgramSetup program_setup() {
    // Fatal errors reach the player in the UI's error box.
    glue::UiBridge ui;
    ui.show_error_message = &plixoui::show_error_message;
    glue::set_ui_bridge(ui);

    ProgramSetup setup;
    setup.games = glue::game_table();
    setup.renderer.create_render_context = &glue::create_vaelo_context;
    setup.register_prepare_game_code = [] { glue::register_prepare_game_code(glue::pellona_code_tables()); };
    return setup;
}

} // namespace app
