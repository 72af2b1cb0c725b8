#pragma once

// The games this program can run. The application registers each game once at start-up,
// before the runtime starts; entries are never removed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plixo/plixo_context.h"
#include "plixo/save_type.h"

namespace plixo {

struct GameEntry {
    // XXH3-64 (seed 0) of the whole ROM in big-endian order, padded to a multiple of 4 bytes.
    std::uint64_t rom_hash = 0;
    // Expected name in the ROM header at offset 0x20, compared over its own length.
    std::string internal_name;
    // Registry key; also the stem of the stored ROM and of the save file.
    std::string game_id;
    // Game id under which mods may target this game; empty means no mod code is loaded.
    std::string mod_game_id;
    // The game's code lies compressed in the ROM: mod hooks on base functions need the code
    // image that code_decompressor makes from the ROM; without one they are unavailable.
    bool code_is_compressed = false;
    std::vector<std::uint8_t> (*code_decompressor)(std::span<const std::uint8_t> rom) = nullptr;
    SaveType save_type = SaveType::None;
    // Guest address of the boot code, sign-extended to 64 bits.
    std::uint64_t entrypoint_vram = 0;
    plixo_func* entrypoint = nullptr;
    // Runs on each new console thread's host thread before its entry function.
    plixo_func* thread_create_callback = nullptr;
    // Runs after the runtime's boot set-up, before the entry point.
    plixo_func* on_init = nullptr;
};

// Adds the entry under its game id; an id registered before keeps its first entry. The mod
// registry learns the entry's mod game id, or its game id when it has none. Always true.
bool register_game_entry(const GameEntry& entry);

// A copy of the entry registered under `game_id`, if any.
std::optional<GameEntry> find_game_entry(std::string_view game_id);

// Copies of all registered entries, in no particular order.
std::vector<GameEntry> registered_game_entries();

} // namespace plixo
