#include "glue/game_entry.h"
#include "glue/vaelo_context.h"
#include "program_setup.h"

namespace app {

ProgramSetup program_setup() {
    ProgramSetup setup;
    setup.games = glue::game_table();
    setup.renderer.create_render_context = &glue::create_vaelo_context;
    return setup;
}

} // namespace app
