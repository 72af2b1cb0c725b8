#pragma once

// Builds the mini-game from its linked ELF: the cartridge image (header word, name, segment
// directory, main code compressed at the place the boot reads it, the other segments
// compressed after it) and the game code tables the translation driver takes, generated from
// the ELF's sections, function symbols and relocations.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "glue/game_code_tables.h"
#include "plixo/game_registry.h"

namespace glue::minigame {

inline constexpr const char* kGameId = "qx.minigame";
inline constexpr const char* kInternalName = "PLIXO MINIGAME";
inline constexpr std::uint32_t kEntry = 0x80031000u;
inline constexpr std::uint32_t kResultBlock = 0x80500000u;
inline constexpr std::size_t kResultWords = 12;
inline constexpr std::uint32_t kResultMagic = 0x4D494E49u;
inline constexpr std::uint32_t kEntryA0 = 0x1234u;
inline constexpr std::uint32_t kOverlayAddress = 0x80200000u;
inline constexpr std::uint32_t kTlbLoadAddress = 0x80280000u;
inline constexpr std::uint32_t kTlbAddress = 0x50000000u;
inline constexpr std::uint32_t kDataLoadAddress = 0x80290000u;
// The patched lui of patched_constant loads this upper half instead of 0x1111.
inline constexpr std::uint32_t kPatchedUpperHalf = 0x5A5A;
// Functions left untranslated: the fourteen console-library stubs the runtime replaces and
// mini_debug_print, which the game's own list ignores.
// The words of the frames' synthetic graphics microcode (minigame.h).
inline constexpr std::uint32_t kUcodeTextWords = 0x400;
inline constexpr std::uint32_t kUcodeDataWords = 0x200;
inline constexpr std::uint32_t kUcodeTextPattern = 0x7E570000u;
inline constexpr std::uint32_t kUcodeDataPattern = 0x7E5D0000u;
inline constexpr std::size_t kUntranslatedFunctions = 15;

// One code segment as the builder laid it out.
struct BuiltSegment {
    std::string section;
    std::uint32_t rom_offset = 0; // compressed, header included
    std::uint32_t compressed_size = 0;
    std::uint32_t image_offset = 0;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;
};

struct MiniGame {
    std::vector<std::uint8_t> rom;
    std::vector<BuiltSegment> segments; // main, ovl_a, ovl_b, tlbseg
    std::uint32_t data_blob_rom = 0;    // a compressed segment that holds no code
    std::uint32_t data_blob_size = 0;

    // Storage the tables point into.
    std::deque<std::string> names;
    std::vector<const char*> ignored;
    std::vector<GameSectionRow> section_rows;
    std::vector<GameSegmentRow> segment_rows;
    std::vector<GameFunctionRow> function_rows;
    std::vector<GameRelocRow> reloc_rows;
    std::vector<GamePatchRow> patch_rows;
    std::vector<GameHookRow> hook_rows;
    std::vector<KnownCodeSegment> known_rows;
    GameCodeTables tables;

    // Points `tables` at the row vectors again (after a test changed them).
    void refresh_tables();
    const char* keep(std::string name);
    std::uint32_t function_vram(const std::string& name) const;
};

// Throws std::runtime_error when the ELF lacks what the mini-game needs.
MiniGame build_minigame(const std::filesystem::path& elf_path);

// The mini-game's ELF as the build made it.
std::filesystem::path built_elf_path();

// The game entry of the mini-game's ROM: its code booted by the game glue (on_game_init,
// then the translated entry function).
plixo::GameEntry game_entry(const MiniGame& game);

// The result block the game hands to the renderer as its graphics task's data, once every
// step ran as it must.
std::array<std::uint32_t, kResultWords> expected_results(const MiniGame& game);

} // namespace glue::minigame
