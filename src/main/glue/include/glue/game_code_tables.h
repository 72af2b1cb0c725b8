#pragma once

// Everything the translation driver and the boot code know about one game's code, as one
// value: where its compressed segments lie in the ROM and where they go in the code image,
// its sections, functions and relocations, the functions left untranslated, the word
// patches, the hook points, the native replacements, the segments its loader may load and
// the layout of its boot.
//
// The tables are read-only data generated from the game's symbol information. All
// addresses are 32-bit guest values. The driver keeps pointers into the tables for as long
// as the game runs, so they must live until the process ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "glue/game_hooks.h"
#include "plixo/native_table.h"

namespace glue {

struct GameSectionRow {
    const char* name;
    std::uint32_t rom; // offset of the section's first byte in the code image
    std::uint32_t vram;
    std::uint32_t size;
    std::uint32_t function_start; // first row in the function table
    std::uint32_t function_count; // consecutive rows
    bool relocatable;
    std::uint32_t reloc_start; // first row in the relocation table
    std::uint32_t reloc_count; // consecutive rows
};

struct GameSegmentRow {
    std::uint32_t rom_offset;   // where the compressed segment begins in the ROM, header included
    std::uint32_t image_offset; // where its decompressed bytes go in the code image
};

struct GameFunctionRow {
    const char* name;
    std::uint32_t vram;
    std::uint32_t size; // bytes, a multiple of 4
};

struct GameRelocRow {
    std::uint32_t vram;        // the relocated instruction
    std::uint32_t target_vram; // the address it refers to
    const char* type_name;     // "R_MIPS_HI16", ...
};

struct GamePatchRow {
    const char* function_name;
    std::uint32_t vram;  // the patched word
    std::uint32_t value; // the new instruction word
};

// A code segment the game's own loader may load, looked up by the ROM address the loader
// names (its top four bits dropped).
struct KnownCodeSegment {
    std::uint32_t raw_rom; // the compressed data in the cartridge, as the loader names it
    std::uint32_t rom;     // the segment's address in the code image
    std::uint32_t vram;    // the address its code was translated for
    std::uint32_t size;    // bytes of the decompressed segment
};

// A guest halfword change made when one particular segment has been loaded at its own
// address, only while the four halfwords checked still hold what the game shipped.
struct SegmentLoadFix {
    std::uint32_t raw_rom = 0; // key of the segment (top four bits dropped)
    std::uint32_t vram = 0;    // where the load must have placed it
    std::array<std::uint32_t, 4> check_addresses{};
    std::array<std::uint16_t, 4> check_values{};
    std::uint32_t patch_address = 0;
    std::uint16_t patch_value = 0;
};

// The game's own boot, done natively before its entry function runs: part of the cartridge
// is copied into guest memory, memory is cleared, the main code is decompressed from that
// copy into place, and the entry function's first registers are set.
struct GameBootLayout {
    std::uint32_t cartridge_copy_guest = 0;    // destination (KSEG0)
    std::uint32_t cartridge_copy_physical = 0; // cartridge address of the copied bytes
    std::uint32_t cartridge_copy_size = 0;
    // Cleared after the copy, in this order: [start, end) word by word.
    std::array<std::array<std::uint32_t, 2>, 2> cleared_ranges{};
    std::uint32_t main_stream = 0;      // guest address of the main code's compressed stream
    std::uint32_t main_destination = 0; // where the main code is decompressed to
    std::uint32_t expected_main_size = 0;
    std::uint32_t entry_stack_pointer = 0;
    std::uint32_t entry_a0 = 0;
};

struct GameCodeTables {
    std::span<const GameSectionRow> sections;
    std::span<const GameSegmentRow> segments; // row n holds the code of section row n
    std::span<const GameFunctionRow> functions;
    std::span<const GameRelocRow> relocs;
    std::span<const plixo::NativeFunctionRow> native_functions;
    std::span<const char* const> ignored_functions; // null entries are skipped
    std::span<const GamePatchRow> patches;
    std::span<const GameHookRow> hooks;
    std::span<const KnownCodeSegment> known_code_segments;
    std::span<const SegmentLoadFix> segment_load_fixes;
    // The game's entry function, in section 0.
    std::uint32_t entry_vram = 0;
    // The number of section indices the runtime's section_addresses array must hold.
    std::size_t total_sections = 0;
    GameBootLayout boot;
};

// Pellona's tables. This build carries the game's fixed lists (ignored functions, patches,
// hook points, native replacements, loadable segments, boot layout) but not the tables
// generated from the game's symbol data (sections, segments, functions, relocations), so
// preparing its code stops with the driver's error.
const GameCodeTables& pellona_code_tables();

} // namespace glue
