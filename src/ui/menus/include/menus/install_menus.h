#pragma once

// Puts the menus in place at start-up: the UI framework's table of menu operations, and the
// menus' share of the input code's and the settings files' hooks (the option values live in
// the menus).

#include "input/input_hooks.h"
#include "input/settings_hooks.h"

#include <string_view>

namespace plixo::menus {

// Installs the menus in the UI framework for the game `game_id` (the first entry of the
// program's game table), and has the mods tab hear of the texture packs the renderer's loads
// leave out. Main thread, before the renderer starts the UI.
void install_menus(std::string_view game_id);

// Fills the members of `input` and `settings` that the menus answer: the option values, the
// binding capture, the quit question, the fullscreen switch and the mods tab's lock.
void connect_menu_hooks(InputHooks& input, SettingsHooks& settings);

} // namespace plixo::menus
