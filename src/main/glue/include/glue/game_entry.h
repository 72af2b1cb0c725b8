#pragma once

// The game this program runs, as the runtime's game registry knows it, and the small
// per-thread callbacks of the OS services: the host names of console threads, what runs when
// a console thread starts, and the controller reads timed for the profiler.

#include <cstdint>
#include <string>
#include <vector>

#include "plixo/game_registry.h"
#include "plixo/plixo_context.h"
#include "thalvix/callbacks.h"

namespace glue {

// XXH3-64 of the one supported release's ROM in big-endian byte order.
inline constexpr std::uint64_t kPellonaRomHash = 0x0000000000000000ull;
inline constexpr const char* kPellonaInternalName = "Pellona";
inline constexpr const char* kPellonaGameId = "qx.n64.us";
// The game's boot code starts here.
inline constexpr std::uint32_t kPellonaEntrypoint = 0x80031000u;

inline constexpr const char* kGameCodeMissingMessage =
    "This build of the program cannot run the game's code: it holds no translation of it.";

// The game table, in the order start-up registers it: Pellona only.
const std::vector<plixo::GameEntry>& game_table();

// "[Game] <id> (pri <priority>)" for the console thread, both numbers signed decimal.
void get_game_thread_name(std::string& out, const OSThread* thread);

// The entry's thread-created callback, on the new console thread's host thread before its
// entry function: records the thread for the freeze watchdog and gives the host thread the
// stack that crash reports run on.
void on_game_thread_create(std::uint8_t* rdram, plixo_context* ctx);

// The controller callbacks, each timed (or logged) for the profiler.
void poll_inputs_timed();
bool get_n64_input_timed(int controller, std::uint16_t& buttons, float& x, float& y);
void set_rumble_timed(std::uint32_t channel, bool on);

// The input table handed to the runtime: the three above and the device description.
thalvix::InputCallbacks input_callbacks();
// The thread table: get_game_thread_name.
thalvix::ThreadCallbacks thread_callbacks();

} // namespace glue
