#pragma once

// The mini-game that the test build runs in place of Pellona, and the check of the result
// block its one graphics task carries.

#include <cstdint>

#include "minigame/minigame_builder.h"
#include "plixo/game_registry.h"
#include "thalvix/ultra_types.h"

namespace program_test {

// Builds the mini-game on first use; a build failure ends the process with status 1. The
// translation driver keeps pointers into its tables for the rest of the process.
const glue::minigame::MiniGame& minigame();

// The mini-game's entry of the game table, with the game glue's thread hook.
plixo::GameEntry test_game_entry();

// Compares the block the game wrote with what every step of its run must have produced and
// prints one line with the outcome ("[test] mini-game result block checked: ..." or
// "[test] mini-game result block wrong"); the tests read that line from the log.
void check_result_block(std::uint8_t* rdram, const OSTask& task);

// Makes the renderer recognise the mini-game's synthetic graphics microcode as an F3DEX2 build.
void register_test_microcode();

} // namespace program_test
