#pragma once

// The launch state shared by the runtime's services (which change it) and the game start
// thread (which acts on it).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "plixo/game_registry.h"
#include "plixo/runtime_services.h"

namespace plixo::detail {

// The game status word (a GameStatus value). Waiters block on it with platform::wait_while_equal.
std::atomic<std::int32_t>& game_status_word();

// The GameStatus values as the word holds them.
constexpr auto kStatusIdle = static_cast<std::int32_t>(GameStatus::Idle);
constexpr auto kStatusRunning = static_cast<std::int32_t>(GameStatus::Running);
constexpr auto kStatusQuit = static_cast<std::int32_t>(GameStatus::Quit);

// A copy of the current game id taken under its mutex; empty when none is set (the program
// is quitting).
std::optional<std::string> current_game_id_copy();

// The entry of the game being booted, copied at launch. Console threads take their
// thread-created callback from it, so they need no current game id: the exit request
// clears that while they may still be starting.
void set_launched_entry(const GameEntry& entry);
std::optional<GameEntry> launched_entry();

} // namespace plixo::detail
