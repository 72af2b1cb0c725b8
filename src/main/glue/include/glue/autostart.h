#pragma once

// QX_AUTOSTART: starting the game without the player's input, for testing and quick runs. A
// thread started before the runtime waits two seconds (so the launcher has come up), then
// launches the first game of the game table and hides the menus.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace glue {

inline constexpr std::chrono::seconds kAutostartDelay{2};

inline constexpr const char* kAutostartNoRomMessage =
    "The game cannot start by itself: no valid ROM of it is stored yet. Choose your ROM in the launcher first.";

// Whether QX_AUTOSTART's value asks for autostart: its first character is "1".
bool autostart_requested(const char* value);

struct AutostartServices {
    // Waits out the delay; false when the program began to quit meanwhile. Default: waits
    // kAutostartDelay, ending early once the runtime's exit flag is set.
    std::function<bool()> wait;
    // Default: plixo::has_valid_rom.
    std::function<bool(std::string_view game_id)> has_valid_rom;
    // Default: plixo::launch_game.
    std::function<void(std::string_view game_id)> launch_game;
    // Default: the UI's hide_all_contexts, run on the main thread.
    std::function<void()> hide_menus;
    // Default: the UI's error display.
    std::function<void(const char* text)> show_error;
};

// The autostart thread's body. When no valid ROM of the game is stored, the game is not
// launched: the player is told, and the launcher stays up to choose one.
void autostart_thread_proc(const std::string& game_id, AutostartServices services = {});

} // namespace glue
