#pragma once

// Where the host program and the translated game code stand when something goes wrong:
// stack reports on standard error, game-side lines tagged "[qx]", watchdog lines "[prof]".

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/crash_signals.h"

namespace glue {

// Names the translated game function whose native code contains `address`: returns its name
// and stores the offset into its native code in `offset` (when not null), or returns null
// for any other address. The translation driver installs it once the game's code exists.
// Crash reports call it inside a signal handler, so it must neither lock nor allocate.
using GameFunctionLookup = const char* (*)(std::uintptr_t address, std::uint64_t* offset);
void set_game_function_lookup(GameFunctionLookup lookup);
// Through the installed lookup; null when none is installed.
const char* lookup_game_function(std::uintptr_t address, std::uint64_t* offset);

// The range of host stack both callers scan for game return addresses.
inline constexpr std::size_t kGameCallStackRange = 0x4000;

// Names the game function at host code address `code`, then the game functions whose return
// addresses lie in the `range` bytes of host stack from `stack` (at most 16 of them).
void dump_game_call_stack(const void* code, const void* stack, std::size_t range);

// The crashed thread's stack from its registers, at most 32 frames, each named as game code,
// as a symbol of its module, or as its module and offset. Signal-safe apart from the module
// lookup; runs on the crashing thread.
void dump_crash_stack(const platform::CrashContext& context);

// After a freeze report: the stacks of the other host threads that belong to the renderer or
// run game code. Each thread is sampled by a signal and named afterwards, while it runs; one
// that has not answered after `answer_timeout` (it blocks the signal, or a loaded machine has
// not run it since) is left out.
inline constexpr std::chrono::milliseconds kHostThreadAnswerTimeout{200};
void dump_host_threads(std::chrono::milliseconds answer_timeout = kHostThreadAnswerTimeout);

} // namespace glue
