#pragma once

// The launch state shared by the runtime's services (which change it) and the game start
// thread (which acts on it).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "plixo/game_registry.h"

namespace plixo::detail {

// The game status word (a GameStatus value). Waiters block on it with atomic waits.
std::atomic<std::int32_t>& game_status_word();

// A copy of the current game id taken under its mutex; empty when none is set (the program
// is quitting).
std::optional<std::string> current_game_id_copy();

// The entry of the game being booted, copied at launch. Console threads take their
// thread-created callback from it, so they need no current game id: the exit request
// clears that while they may still be starting.
void set_launched_entry(const GameEntry& entry);
std::optional<GameEntry> launched_entry();

} // namespace plixo::detail
