#pragma once

// What one build of the program brings to start-up: the games it registers, the renderer it
// draws with and the translation of game code it installs. The program registers Pellona and
// draws with its renderer; test builds of the same start-up register a test game instead.

#include <vector>

#include "input/input_hooks.h"
#include "input/settings_hooks.h"
#include "plixo/game_registry.h"
#include "thalvix/callbacks.h"

namespace app {

struct ProgramSetup {
    // The game table, registered in order; autostart launches the first entry.
    std::vector<plixo::GameEntry> games;
    thalvix::renderer::RendererCallbacks renderer;
    // Installs the translation of the game's code as the runtime's pre-start hook; null when
    // the build has none.
    void (*register_prepare_game_code)() = nullptr;
    // Fills the members of the input and settings hooks that the build's menus answer (the
    // option values, binding capture, quit question, fullscreen switch); null when the build
    // has no menus.
    void (*connect_menu_hooks)(plixo::InputHooks& input, plixo::SettingsHooks& settings) = nullptr;
    // Changes the window table before the runtime gets it (the test build sizes the window
    // and drives its scripted sessions from the window pump); null keeps the table as it is.
    void (*adjust_gfx_callbacks)(thalvix::GfxCallbacks& gfx) = nullptr;
};

// Defined once in each executable.
ProgramSetup program_setup();

} // namespace app
