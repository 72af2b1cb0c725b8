/*
 * Fills the ProgramSetup that app_main reads at start-up, with the game code translation deferred
 * behind a callback.
 */
#include "glue/game_code_tables.h"
#include "glue/game_entry.h"
#include "glue/translation_driver.h"
#include "glue/vaelo_context.h"
#include "program_setup.h"
#include "program_ui.h"

namespace app {

ProgramSetup program_setup() {
    ProgramSetup setup;
    setup.games = glue::game_table();
    // Reads setup.games for the menus' game id, so the table comes first.
    install_program_ui(setup);
    setup.renderer.create_render_context = &glue::create_vaelo_context;
    setup.register_prepare_game_code = [] { glue::register_prepare_game_code(glue::pellona_code_tables()); };
    return setup;
}

} // namespace app
