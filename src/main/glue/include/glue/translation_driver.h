#pragma once

// Translation of the whole game at every launch. On the game start thread, after the stored
// ROM is loaded and before the boot set-up, the driver decompresses the game's code segments
// into one code image, builds the translator's context from the game's tables, leaves the
// native and ignored functions untranslated, applies the word patches and hook points,
// translates every other function into one block of host code and publishes the result:
// the section table with its function and relocation tables, the entry function, and the
// native entry addresses by name for crash reports.
//
// Any failure ends the process with "Could not prepare the game code from your ROM:" and
// the reason, status 1; there is no partial result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "glue/game_code_tables.h"
#include "plixo/plixo_context.h"
#include "plixo/sections.h"

namespace glue {

inline constexpr const char* kGameCodeErrorPrefix = "Could not prepare the game code from your ROM:\n";

// Makes `tables` the game whose code is prepared and installs prepare_game_code as the
// runtime's pre-start hook, find_game_function as the crash reports' lookup. Once during
// start-up; the tables must outlive the process's use of them.
void register_prepare_game_code(const GameCodeTables& tables);

// The tables registered last (Pellona's until another set is registered).
const GameCodeTables& installed_game_code_tables();

// The pre-start hook: creates the runtime's section_addresses, translates, registers the
// section table.
void prepare_game_code();

// The translation itself; returns only on success.
void translate_game_code();

// The game's code image: the ROM with the code segments of `tables` decompressed in place.
// What a game entry's code_decompressor gives the mod loader.
std::vector<std::uint8_t> build_code_image(const GameCodeTables& tables, std::span<const std::uint8_t> rom);

// The GameEntry entry function: the game's translated entry function.
void game_entrypoint(std::uint8_t* rdram, plixo_context* ctx);

// The translated function whose code contains `address`, for crash and freeze reports; null
// outside the game's code. Neither locks nor allocates.
const char* find_game_function(std::uintptr_t address, std::uint64_t* offset);

// ELF MIPS numbering: "R_MIPS_32" 2, "R_MIPS_26" 4, "R_MIPS_HI16" 5, "R_MIPS_LO16" 6, else 0.
std::uint8_t reloc_type_from_name(std::string_view name);
// The runtime's numbering of a translator relocation type: 2, 4, 5, 6 kept, all others 0.
std::uint32_t to_runtime_reloc_type(std::uint8_t type);

// Reports "Could not prepare the game code from your ROM:\n" + reason and ends the process
// with status 1.
[[noreturn]] void exit_game_code_error(const std::string& reason);

// Standard output, then standard error: a stream without an open descriptor is reopened onto
// the null device, so the driver's lines and later error texts can always be written.
void redirect_missing_std_streams();

// What one translation produced, for inspection. Valid until the next translation.
struct GameCodeSummary {
    std::size_t translated_functions = 0;
    std::size_t code_size = 0;
    std::size_t section_count = 0;
    plixo_func* entry_function = nullptr;
};
GameCodeSummary game_code_summary();

// The published records of one section (by section index), valid until the next translation.
struct PublishedSection {
    std::span<const plixo::overlays::SectionFunctionRecord> functions;
    std::span<const plixo::overlays::SectionRelocRecord> relocs;
};
std::optional<PublishedSection> published_section(std::size_t index);

} // namespace glue
