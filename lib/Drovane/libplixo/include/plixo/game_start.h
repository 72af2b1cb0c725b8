#pragma once

// The game start thread: it brings the console OS services up, waits until a game is
// launched, loads the game's stored ROM, runs the pre-start hook (translation of the game
// code), performs the console's boot set-up and calls the game's entry function, which
// then runs on this thread as the boot code.

#include <atomic>
#include <cstdint>
#include <memory>

#include "plixo/plixo_context.h"
#include "thalvix/callbacks.h"

namespace plixo {

// Boot globals the console's boot code leaves in low RDRAM for the OS library to read.
inline constexpr std::uint32_t kOsTvTypeAddress = 0x80000300u;
inline constexpr std::uint32_t kOsRomBaseAddress = 0x80000308u;
inline constexpr std::uint32_t kOsResetTypeAddress = 0x8000030Cu;
inline constexpr std::uint32_t kOsMemSizeAddress = 0x80000318u;
inline constexpr std::uint32_t kTvTypeNtsc = 1;
inline constexpr std::uint32_t kCartridgeRomBase = 0xB0000000u;
inline constexpr std::uint32_t kBootMemSize = 0x800000u;

// Mod code is placed here, and the guest heap follows it.
inline constexpr std::uint32_t kModLoadAddress = 0x81000000u;

// Where the boot code of a cartridge lies in ROM and how much of it the boot copies.
inline constexpr std::uint32_t kBootCodeRomOffset = 0x1000u;
inline constexpr std::uint32_t kBootCodeSize = 0x100000u;
// Guest address the registered patch data is copied to.
inline constexpr std::uint32_t kPatchDataAddress = 0x80801000u;

inline constexpr const char* kStoredRomErrorMessage = "Error opening stored ROM! Please restart this program.";

// Runs once per launch after the stored ROM is loaded and before the boot set-up; the game
// glue installs its translation of the game code here. The last call wins.
using PreStartHook = void (*)();
void set_pre_start_hook(PreStartHook hook);

// What the game start thread is given. It owns the record and frees it when it ends.
struct GameStartRecord {
    std::uint8_t* rdram = nullptr;
    thalvix::WindowHandle window;
    // Set once the OS services were started, so shutdown knows which of them to stop.
    std::atomic<bool>* services_started = nullptr;
};

// Body of the "Game Start Thread".
void game_start_thread_proc(std::unique_ptr<GameStartRecord> record);

// One attempt to run a launched game. True when the thread should end (the program quits,
// or the game's boot code returned or was unwound); false when it should wait for the next
// launch (the launch could not boot).
bool run_requested_game(std::uint8_t* rdram, plixo_context* ctx);

// The console's boot set-up: the boot code's sections are mapped at `entrypoint`, 1 MiB of
// ROM from offset 0x1000 is copied there, the patch data is placed, the boot globals are
// written and the register context is put in FR = 0 mode.
void prepare_boot(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t entrypoint);

// The host-side start of a console thread: a fresh context with sp and a0 set, the game's
// thread-created callback, then the translated function at `entry`.
void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint64_t stack_pointer, std::uint64_t arg);

} // namespace plixo
