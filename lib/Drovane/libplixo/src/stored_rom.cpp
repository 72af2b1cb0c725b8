#include "plixo/stored_rom.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "plixo/config_path.h"
#include "plixo/file_bytes.h"
#include "plixo/rom_byte_order.h"
#include "plixo/rom_image.h"

namespace plixo {
namespace {

// The cartridge domain of the console's bus spans 0x10000000-0x1FBFFFFF; no ROM is larger.
// Anything bigger is refused before it is read, so choosing a wrong (huge) file cannot
// exhaust memory.
constexpr std::uintmax_t kMaxRomSize = 0x0FC00000;

constexpr std::size_t kHeaderNameOffset = 0x20;

// Game ids whose stored ROM was valid at runtime start. Filled before any other runtime
// thread exists and only read afterwards.
std::unordered_set<std::string> valid_roms;

bool remove_file(const std::filesystem::path& path, std::error_code& error) {
    return std::filesystem::remove(path, error);
}

StoredRomRemover stored_rom_remover = &remove_file;

std::filesystem::path full_stored_rom_path(const GameEntry& entry) {
    return config_path() / stored_rom_path(entry);
}

// Reads the stored ROM. Yields its bytes when it was read whole; deletes it when it was read
// whole and is wrong (a file that resists deletion is reported and still refused, and start-up
// goes on); keeps it (and logs) when it could not be read, since a passing I/O problem must
// not cost the user the imported ROM.
std::optional<std::vector<std::uint8_t>> read_verified_stored_rom(const GameEntry& entry) {
    const auto path = full_stored_rom_path(entry);
    FileReadResult file = read_whole_file(path, kMaxRomSize);
    switch (file.status) {
    case FileReadStatus::Missing:
        return std::nullopt;
    case FileReadStatus::TooLarge:
    case FileReadStatus::Failed:
        fmt::print(stderr, "Could not read the stored ROM {}; it is kept.\n", path.string());
        return std::nullopt;
    case FileReadStatus::Read:
        break;
    }
    if (!rom_matches_entry(file.bytes, entry.rom_hash)) {
        std::error_code error;
        if (!stored_rom_remover(path, error) && error) {
            fmt::print(stderr, "Could not delete the stored ROM {}, which is not the supported ROM: {}\n",
                       path.string(), error.message());
        }
        return std::nullopt;
    }
    return std::move(file.bytes);
}

bool header_name_matches(std::span<const std::uint8_t> rom, std::string_view name) {
    if (rom.size() < kHeaderNameOffset + name.size()) {
        return false;
    }
    return std::equal(name.begin(), name.end(), rom.begin() + kHeaderNameOffset,
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

} // namespace

const char* import_result_message(ImportResult result) {
    switch (result) {
    case ImportResult::Success:
        return "";
    case ImportResult::FileError:
        return "Failed to open ROM file.";
    case ImportResult::InvalidRom:
        return "This is not a valid ROM file.";
    case ImportResult::IncorrectRom:
        return "This ROM is not the correct game.";
    case ImportResult::NotYetSupported:
        return "This game isn't supported yet.";
    case ImportResult::IncorrectVersion:
        return "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version "
               "of the game.";
    case ImportResult::UnknownGame:
        return "An unknown error has occurred.";
    case ImportResult::StoreFailed:
        return "Failed to store the ROM in the data folder.";
    case ImportResult::EmptyFile:
        return "This file is empty; it is not a ROM.";
    case ImportResult::TooSmall:
        return "This file is too small to be a whole ROM; it may be cut short.";
    }
    return "";
}

std::filesystem::path stored_rom_path(const GameEntry& entry) {
    // Game ids are UTF-8.
    const std::string name = entry.game_id + ".z64";
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

bool rom_matches_entry(std::span<const std::uint8_t> rom, std::uint64_t rom_hash) {
    return XXH3_64bits(rom.data(), rom.size()) == rom_hash;
}

ImportResult import_rom(const std::filesystem::path& rom_path, std::string_view game_id) {
    const std::optional<GameEntry> entry = find_game_entry(game_id);
    if (!entry) {
        return ImportResult::UnknownGame;
    }

    FileReadResult file = read_whole_file(rom_path, kMaxRomSize);
    if (file.status == FileReadStatus::TooLarge) {
        return ImportResult::InvalidRom;
    }
    std::vector<std::uint8_t>& rom = file.bytes;
    if (file.status != FileReadStatus::Read) {
        return ImportResult::FileError;
    }
    if (rom.empty()) {
        return ImportResult::EmptyFile;
    }
    rom.resize((rom.size() + 3) & ~std::size_t{3}, 0);

    const RomByteOrder order = detect_rom_byte_order(rom);
    if (order == RomByteOrder::Unrecognised) {
        return ImportResult::InvalidRom;
    }
    swap_rom_bytes(rom, swap_pattern_to_big_endian(order));

    if (rom_matches_entry(rom, entry->rom_hash)) {
        const auto stored = full_stored_rom_path(*entry);
        if (stored.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(stored.parent_path(), ec);
        }
        return write_file_bytes(stored, rom) ? ImportResult::Success : ImportResult::StoreFailed;
    }
    // A file too short for any cartridge is named as such before its header is judged: a copy
    // cut off after the header would otherwise pass for another release of the game.
    if (rom.size() < kMinimumRomSize) {
        return ImportResult::TooSmall;
    }
    if (entry->internal_name.empty() || header_name_matches(rom, entry->internal_name)) {
        return ImportResult::IncorrectVersion;
    }
    return ImportResult::IncorrectRom;
}

void set_stored_rom_remover(StoredRomRemover remover) {
    stored_rom_remover = remover != nullptr ? remover : &remove_file;
}

bool check_stored_rom(const GameEntry& entry) {
    return read_verified_stored_rom(entry).has_value();
}

void mark_valid_stored_roms() {
    valid_roms.clear();
    for (const GameEntry& entry : registered_game_entries()) {
        if (check_stored_rom(entry)) {
            valid_roms.insert(entry.game_id);
        }
    }
}

bool has_valid_rom(std::string_view game_id) {
    return valid_roms.contains(std::string(game_id));
}

bool load_stored_rom(std::string_view game_id) {
    const std::optional<GameEntry> entry = find_game_entry(game_id);
    if (!entry) {
        return false;
    }
    std::optional<std::vector<std::uint8_t>> rom = read_verified_stored_rom(*entry);
    if (!rom) {
        return false;
    }
    set_rom_image(std::move(*rom));
    return true;
}

} // namespace plixo
