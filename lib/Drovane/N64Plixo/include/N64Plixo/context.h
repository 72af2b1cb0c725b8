// The translator's whole input: code bytes, sections with their relocations, functions with
// their instruction words, the lookup maps used while resolving calls, and for a mod its
// links to other mods. Producers fill it; the translator and generators only read it.
// Indices are positions in the lists and stay valid: nothing is removed while in use.
#pragma once

#include <N64Plixo/operations.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Plixo {

// Special values of a relocation's target section.
inline constexpr uint16_t event_section = 0xFFFC;    // the symbol is one of the mod's events
inline constexpr uint16_t import_section = 0xFFFD;   // the symbol is imported from another mod
inline constexpr uint16_t absolute_section = 0xFFFE; // the target is an absolute address
inline constexpr uint32_t no_symbol = 0xFFFFFFFF;

struct Reloc {
    uint32_t address = 0;               // guest address of the relocated instruction or word
    uint32_t target_section_offset = 0; // referenced address minus the target section's ram
    uint32_t symbol_index = no_symbol;  // into event, import or reference symbols by section
    uint16_t target_section = 0;        // a section index or one of the special values
    RelocType type = RelocType::R_MIPS_NONE;
    bool reference = false; // target_section is a section of the base game
};

struct Section {
    uint32_t rom = 0;      // offset of the first byte in Context::rom
    uint32_t ram = 0;      // link address
    uint32_t size = 0;     // bytes of code and data
    uint32_t bss_size = 0; // zero-filled bytes after the section
    std::vector<uint32_t> function_vrams;
    std::vector<Reloc> relocs; // ascending by address: the translator walks them with a cursor
    std::string name;
    bool relocatable = false; // may load elsewhere, so references read its run-time address
    bool fixed_address = false;
    bool globally_loaded = false;
    std::optional<uint32_t> gp_ram_addr; // $gp base for gp-relative code
};

struct Function {
    uint32_t vram = 0;
    uint32_t rom = 0;
    std::vector<uint32_t> words; // big-endian as stored in the code bytes
    std::string name;
    uint16_t section_index = 0;
    bool ignored = false;    // not translated; calls reach it through the function lookup
    bool native = false;     // implemented by the runtime (always together with ignored)
    bool empty_body = false; // translated as an empty function
    // Text attached to an instruction index, or to -1 for the function's start.
    // "@event:<number>" on an instruction index triggers that event before the instruction.
    std::unordered_map<int32_t, std::string> hook_texts;
};

struct ReferenceSymbol {
    std::string name;
    uint16_t section_index = 0;
    uint32_t section_offset = 0;
    bool is_function = false;
};

struct ImportSymbol {
    std::string name;
    uint16_t section_index = import_section;
    uint32_t section_offset = 0;
    bool is_function = true;
    std::size_t dependency_index = 0;
};

struct SymbolReference {
    uint16_t section_index = 0;
    std::size_t symbol_index = 0;
};

struct DependencyEvent {
    std::size_t dependency_index = 0;
    std::string event_name;
};

struct CallbackRecord {
    std::size_t function_index = 0;
    std::size_t dependency_event_index = 0;
};

struct ReferenceSection {
    uint32_t rom = 0;
    uint32_t ram = 0;
    uint32_t size = 0;
    bool relocatable = false;
};

// A mod function that replaces a base-game function, named by its section's ROM address
// and its own address.
struct FunctionReplacement {
    uint32_t function_index = 0;
    uint32_t base_section_vrom = 0;
    uint32_t base_vram = 0;
    uint32_t flags = 0; // bit 0: replace even a function the base program patched
};

// A mod function run at the entry (or, with flags bit 0, the return) of a base-game function.
struct FunctionHook {
    uint32_t function_index = 0;
    uint32_t base_section_vrom = 0;
    uint32_t base_vram = 0;
    uint32_t flags = 0; // bit 0: run at the hooked function's return
};

struct Context {
    std::vector<ReferenceSection> reference_sections;
    std::vector<ReferenceSymbol> reference_symbols;
    std::unordered_map<std::string, SymbolReference> symbols_by_name;
    // Every relocation marked `reference` keeps its relocation.
    bool references_relocatable = false;
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<std::size_t>> section_functions;
    std::unordered_map<uint32_t, std::vector<std::size_t>> functions_by_vram;
    std::unordered_map<uint16_t, uint16_t> section_index_remap;
    std::vector<uint8_t> rom;
    bool skip_reference_symbol_checks = true;
    // Every jal is resolved at run time through the function lookup.
    bool all_calls_by_lookup = false;
    std::unordered_map<std::string, std::size_t> functions_by_name;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, std::size_t> dependencies_by_name;
    std::vector<ImportSymbol> import_symbols;
    std::vector<DependencyEvent> dependency_events;
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_events_by_name;
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_imports_by_name;
    std::vector<FunctionReplacement> replacements;
    std::vector<std::size_t> exported_functions;
    std::vector<CallbackRecord> callbacks;
    std::vector<ReferenceSymbol> event_symbols;
    std::vector<FunctionHook> hooks;
    bool trace_mode = false;

    // Appends an import of `name` from dependency `dependency_index` and indexes it under that
    // dependency. False, with nothing changed, when the dependency does not exist.
    bool add_import(const std::string& name, std::size_t dependency_index);
    // The index of the dependency's event `name`, appended when new. False, with nothing
    // changed, when the dependency does not exist.
    bool add_dependency_event(const std::string& name, std::size_t dependency_index, std::size_t& event_index);
    bool add_callback(std::size_t dependency_event_index, std::size_t function_index);
    // Appends an event this mod provides and makes it findable by name.
    void add_event(const std::string& name);
};

} // namespace N64Plixo
