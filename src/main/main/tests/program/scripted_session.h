#pragma once

// The test build with its real UI and renderer, driven by a session script (script_driver.h).

#include "program_setup.h"

namespace program_test {

// Wires `setup` for a scripted session: the program's UI and menus, the renderer context of
// the program with the mini-game's result block checked in place of its display list, errors
// logged instead of shown in a box, file dialogs answered by the script, a small window, and
// the script played from the window pump. A script that cannot be read ends the process with
// status 1.
void install_scripted_session(app::ProgramSetup& setup, const char* script_path);

} // namespace program_test
