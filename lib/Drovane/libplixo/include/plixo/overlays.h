#pragma once

// The section registry: which game sections are loaded where, and which native function
// implements the guest function at each loaded address.
//
// Every game function is translated at start-up, so which code runs at an address is
// answered from tables, never from guest memory. The registry follows the game's loads and
// unloads of code, keeps section_addresses (the current load address of each section,
// read at run time by relocatable translated code) and answers the section queries with
// which mods are linked against base-game functions.
//
// Two numberings: a row is a position in the section array after init_overlays has sorted
// it by rom; a section index is a record's `index` field. section_addresses is indexed by
// section index, every other query by row.
//
// No locks: registration, init_overlays, the boot mapping and mod linking run on the game
// start thread before any game thread; afterwards only the one running game thread touches
// the registry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "plixo/function_lookup.h"
#include "plixo/sections.h"

namespace plixo::overlays {

// Row passed by mod code to reach the manual patch symbols at 0x8Fxxxxxx.
inline constexpr std::uint16_t kManualPatchSymbolRow = 0xFFFE;

struct LoadedSection {
    std::uint32_t address;
    std::uint64_t row;
};

struct PatchFunctionPlace {
    std::uint16_t patch_row;
    std::uint64_t function_number;
};

using SectionVromMap = std::unordered_map<std::uint32_t, std::uint16_t>;
using PatchedFunctionMap = std::unordered_map<plixo_func*, PatchFunctionPlace>;

// One registry per process lives behind the free functions below; tests make their own.
// Out-of-range rows, overlay numbers and section indices taken from tables or from the game
// end the process with a message naming the bad value, never an out-of-bounds access.
class SectionRegistry {
public:
    SectionRegistry();
    ~SectionRegistry();
    SectionRegistry(const SectionRegistry&) = delete;
    SectionRegistry& operator=(const SectionRegistry&) = delete;

    // Registration by the translation driver.
    void register_section_tables(SectionTable sections, OverlayTable overlays);
    void register_patches(const std::uint8_t* data, std::size_t size, SectionRecord* patch_sections, std::size_t count);
    void register_manual_patch_symbols(const ManualPatchSymbol* symbols);

    // Loading and unloading, following the game.
    void init_overlays();
    void map_sections(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);
    void unmap_sections(std::uint32_t ram, std::uint32_t size);
    void copy_patch_data(std::uint8_t* rdram, std::uint32_t vram) const;
    std::int32_t* load_section(std::uint64_t row, std::uint32_t ram);
    void load_overlay(std::uint32_t overlay, std::uint32_t ram);
    void unload_overlay(std::uint32_t overlay);

    // Lookup.
    plixo_func* find_function(std::uint32_t vram) const noexcept { return loaded_functions_.find(vram); }
    void bind_function_vram(std::uint32_t vram, plixo_func* func) { loaded_functions_.assign(vram, func); }
    bool find_section_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out) const;
    plixo_func* get_section_function(std::uint16_t row, std::uint32_t offset) const;
    plixo_func* get_function_by_section_vrom(std::uint32_t rom, std::uint32_t vram) const;
    std::int32_t get_section_ram(std::uint16_t row) const;
    // The section index (slot in section_addresses) of the section at `row`.
    std::size_t get_section_index(std::uint16_t row) const;
    std::span<const SectionRelocRecord> get_section_relocs(std::uint16_t row) const;
    const SectionVromMap& get_vrom_section_map() const { return sections_by_vrom_; }

    // Patch sections.
    const SectionVromMap& get_patch_section_map() const { return patch_sections_by_vrom_; }
    std::int32_t get_patch_section_ram(std::uint16_t row) const;
    std::int32_t get_patch_section_rom(std::uint16_t row) const;
    const SectionFunctionRecord* get_patch_function(std::uint16_t row, std::size_t n) const;
    bool find_patch_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out) const;
    std::span<const SectionRelocRecord> get_patch_section_relocs(std::uint16_t row) const;
    std::span<const std::uint8_t> get_patch_data() const { return patch_data_; }
    void build_patched_function_map(PatchedFunctionMap& out) const;
    // Every patch-section function by its load address (ram + offset); the first record at
    // an address wins. The export registry registers patch functions by name from this.
    std::unordered_map<std::uint32_t, plixo_func*> patch_functions_by_vram() const;

    // The array translated code reads; it has total_sections() entries. A later registration
    // with a larger total grows it into a new array, but every array handed out before stays
    // allocated and is kept up to date, because generated code holds its address for life.
    std::int32_t* section_addresses() const;
    std::size_t total_sections() const;
    const std::vector<LoadedSection>& loaded_sections() const { return loaded_sections_; }

private:
    struct AddressArray {
        std::unique_ptr<std::int32_t[]> values;
        std::size_t size;
    };

    const SectionRecord& section_at_row(std::uint64_t row, const char* operation) const;
    std::uint32_t overlay_row(std::uint32_t overlay, const char* operation) const;
    void set_section_address(std::size_t index, std::uint32_t address);
    void unload_entry(std::size_t entry);
    void unload_row(std::uint64_t row);
    void ensure_section_addresses(std::size_t total);

    std::span<SectionRecord> sections_;
    OverlayTable overlays_;
    std::span<SectionRecord> patch_sections_;
    std::vector<std::uint8_t> patch_data_;
    SectionVromMap sections_by_vrom_;
    SectionVromMap patch_sections_by_vrom_;
    FunctionLookupTable loaded_functions_;
    std::vector<LoadedSection> loaded_sections_;
    std::unordered_map<std::uint32_t, plixo_func*> manual_patch_symbols_;
    // Every section_addresses array ever handed out; the current one is last.
    std::vector<AddressArray> address_arrays_;
};

// The process's registry. Never destroyed: game threads may still look functions up while
// static objects are being torn down.
SectionRegistry& process_registry();

// The operations of the process's registry, as the translation driver, the boot set-up,
// the segment-loaded hook and the mod loader call them.
void register_section_tables(SectionTable sections, OverlayTable overlays);
void register_patches(const std::uint8_t* data, std::size_t size, SectionRecord* patch_sections, std::size_t count);
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);
void init_overlays();
void map_sections(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);
void unmap_sections(std::uint32_t ram, std::uint32_t size);
void copy_patch_data(std::uint8_t* rdram, std::uint32_t vram);
std::int32_t* load_section(std::uint64_t row, std::uint32_t ram);
void load_overlay(std::uint32_t overlay, std::uint32_t ram);
void unload_overlay(std::uint32_t overlay);
bool find_section_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out);
plixo_func* get_section_function(std::uint16_t row, std::uint32_t offset);
plixo_func* get_function_by_section_vrom(std::uint32_t rom, std::uint32_t vram);
std::int32_t get_section_ram(std::uint16_t row);
std::size_t get_section_index(std::uint16_t row);
std::span<const SectionRelocRecord> get_section_relocs(std::uint16_t row);
const SectionVromMap& get_vrom_section_map();
const SectionVromMap& get_patch_section_map();
std::int32_t get_patch_section_ram(std::uint16_t row);
std::int32_t get_patch_section_rom(std::uint16_t row);
const SectionFunctionRecord* get_patch_function(std::uint16_t row, std::size_t n);
bool find_patch_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out);
std::span<const SectionRelocRecord> get_patch_section_relocs(std::uint16_t row);
std::span<const std::uint8_t> get_patch_data();
void build_patched_function_map(PatchedFunctionMap& out);
std::unordered_map<std::uint32_t, plixo_func*> patch_functions_by_vram();
std::int32_t* section_addresses();
std::size_t total_sections();

} // namespace plixo::overlays
