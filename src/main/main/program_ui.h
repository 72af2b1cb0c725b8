#pragma once

// The UI framework and the menus as every build of the program with a UI wires them: the UI's
// functions in the game glue's UI bridge, the menus installed for the first game of the table,
// and the menus' answers to the input and settings hooks.

#include "program_setup.h"

namespace app {

// Call after `setup.games` is filled. Main thread, before the runtime starts.
void install_program_ui(ProgramSetup& setup);

} // namespace app
