#pragma once

// The user's ROM is imported once: its byte order is normalised, it is checked against the
// registered game's digest and kept in the data folder as <game id>.z64 in big-endian order.
// The stored copy is checked again at every start and loaded as the ROM image at launch.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "plixo/game_registry.h"

namespace plixo {

enum class ImportResult : std::uint32_t {
    Success = 0,
    FileError = 1,        // the file could not be read
    InvalidRom = 2,       // no known ROM byte order (or too large to be a cartridge)
    IncorrectRom = 3,     // another game
    NotYetSupported = 4,  // reserved: the import does not produce it
    IncorrectVersion = 5, // the right game (header name matches) but another release
    UnknownGame = 6,      // the game id is not registered
    StoreFailed = 7,      // the ROM is right but could not be written to the data folder
    EmptyFile = 8,        // the file holds no bytes at all
    TooSmall = 9,         // shorter than any cartridge image, so at best a cut-off copy
};

// No cartridge image is shorter than this: the console's boot code copies 1 MiB from ROM
// offset 0x1000 before the game runs.
inline constexpr std::size_t kMinimumRomSize = 0x101000;

// The text the launcher shows for a result; empty for Success.
const char* import_result_message(ImportResult result);

// Reads, checks and stores the user's ROM file for the registered game `game_id`.
ImportResult import_rom(const std::filesystem::path& rom_path, std::string_view game_id);

// The stored ROM's file name, relative to the data folder: the game id followed by ".z64".
std::filesystem::path stored_rom_path(const GameEntry& entry);

// Whether the XXH3-64 digest of `rom` (seed 0) equals `rom_hash`.
bool rom_matches_entry(std::span<const std::uint8_t> rom, std::uint64_t rom_hash);

// Reads the entry's stored ROM and checks its digest. A stored file that was read whole and
// proved wrong is deleted; when it cannot be deleted (an immutable file, a folder the user may
// not write) one line on standard error names it and the reason, and it still counts as not
// valid. A file that could not be read is kept and the failure logged.
bool check_stored_rom(const GameEntry& entry);

// How a stored ROM with a wrong digest is deleted: false with `error` set when it could not
// be. The default is std::filesystem::remove; tests put in one that fails the way an
// undeletable file does. Null restores the default.
using StoredRomRemover = bool (*)(const std::filesystem::path& path, std::error_code& error);
void set_stored_rom_remover(StoredRomRemover remover);

// Checks the stored ROM of every registered game and records the valid ones. Runs once at
// runtime start, before any other runtime thread exists.
void mark_valid_stored_roms();

// Whether the game's stored ROM passed the check at runtime start.
bool has_valid_rom(std::string_view game_id);

// Loads the stored ROM of a registered game as the ROM image. False when the id is not
// registered, the file is missing or unreadable, or its digest is wrong (then it is deleted
// as in check_stored_rom).
bool load_stored_rom(std::string_view game_id);

} // namespace plixo
