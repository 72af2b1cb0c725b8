/*
 * Keeps track of which translated host function answers at which guest address while code sections
 * are loaded, moved and unloaded. Tables are registered first; init_overlays then sorts the
 * section table by rom, sets the addresses to their link values and binds the patch functions.
 * From then on map_sections, load_section and load_overlay bind a section's functions, note it in
 * loaded_sections_ and publish its address, and the unload calls undo this. Rows are positions in
 * the sorted table, so the lookups rely on that order. The free functions at the end forward to
 * one registry shared by the whole process.
 */
#include "plixo/overlays.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "overlays_exit.h"
#include "platform/virtual_memory.h"
#include "plixo/rdram.h"
#include "thalvix/error.h"

namespace plixo::overlays {
namespace {

// Where the fatal report says the registry gave up.
constexpr const char* kSourcePath = "lib/Drovane/libplixo/src/overlays";
// Reported instead of __LINE__ for this one failure, so the number in the report stays the same
// when the code around it moves.
constexpr int kDuplicateManualSymbolLine = 333;

// Rows are handed around as u16, and row 0xFFFE of a section query means "manual patch
// symbol", so a section table may use rows 0 to 0xFFFD only.
constexpr std::size_t kMaxSectionRows = kManualPatchSymbolRow;
// Patch tables have no reserved row, so the whole u16 range from 0 to 0xFFFF can be used.
constexpr std::size_t kMaxPatchSectionRows = std::size_t{0xFFFF} + 1;

// Does not return, and callers rely on that: they index tables right after a check without an else
// branch. The message is shown before the process is ended.
[[noreturn]] void fail(int line, const char* function, const std::string& message) {
    thalvix::report_error(message.c_str());
    thalvix::fatal_exit(kSourcePath, line, function, 1);
}

// Finds a function by the exact offset of its start; an offset into the middle of a function is a
// miss. On a miss `out` is left untouched, so callers may read it only after true.
bool find_function_record(std::span<const SectionRecord> table, std::uint16_t row, std::uint32_t offset,
                          SectionFunctionRecord& out) {
    if (row >= table.size()) {
        return false;
    }
    const SectionRecord& section = table[row];
    // Also turns away most offsets that wrapped below the section. With ram 0x80100000 and address
    // 0x800FFFF0 the offset is 0xFFFFFFF0, far beyond a normal size.
    if (offset >= section.size) {
        return false;
    }
    for (std::size_t i = 0; i < section.function_count; i++) {
        if (section.functions[i].offset == offset) {
            out = section.functions[i];
            return true;
        }
    }
    return false;
}

// An unknown row and a section without relocations both give an empty span. Otherwise the span
// points into the registered table, so it must not outlive those records.
std::span<const SectionRelocRecord> relocs_of(std::span<const SectionRecord> table, std::uint16_t row) {
    if (row >= table.size() || table[row].relocs == nullptr) {
        return {};
    }
    return {table[row].relocs, table[row].reloc_count};
}

// Checks what the registry will later index with: record arrays behind every count, and
// section indices inside section_addresses.
void check_records(std::span<const SectionRecord> table, std::size_t address_slots, const char* function) {
    for (const SectionRecord& section : table) {
        // A null array is accepted as long as its count is 0, since the loops over it then never
        // touch the pointer.
        if ((section.function_count != 0 && section.functions == nullptr) ||
            (section.reloc_count != 0 && section.relocs == nullptr)) {
            fail(__LINE__, function,
                 fmt::format("Section at rom 0x{:08X} counts {} functions and {} relocations but lacks their records",
                             section.rom, section.function_count, section.reloc_count));
        }
        if (section.index >= address_slots) {
            fail(__LINE__, function,
                 fmt::format("Section at rom 0x{:08X} has index {}, but there are only {} section slots", section.rom,
                             section.index, address_slots));
        }
    }
}

// Binary search for the first row at which `reached` turns true. Always answers a row in
// [0, size], even for a table that was not sorted first.
template <typename Predicate> std::size_t first_row_where(std::span<const SectionRecord> table, Predicate reached) {
    std::size_t first = 0;
    // Rows [first, first + count) are still undecided. With 5 rows and `reached` true from row 3
    // on: row 2 is false, leaving first 3 and count 2; row 4 is true, leaving count 1; row 3 is
    // true, leaving count 0, and the answer is 3. If no row matches, the answer is the table size.
    for (std::size_t count = table.size(); count > 0;) {
        const std::size_t half = count / 2;
        if (!reached(table[first + half])) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

} // namespace

SectionRegistry::SectionRegistry() = default;
SectionRegistry::~SectionRegistry() = default;

// Checks the new tables before changing any state. The records are viewed, not copied: they must
// outlive their use here and be writable, because init_overlays sorts them in place. Overlay rows
// are not checked until overlay_row reads them. The rom lookup stays empty until init_overlays
// runs again.
void SectionRegistry::register_section_tables(SectionTable sections, OverlayTable overlays) {
    constexpr const char* kFunction = "plixo::overlays::register_section_tables";
    if ((sections.count != 0 && sections.sections == nullptr) || (overlays.count != 0 && overlays.rows == nullptr)) {
        fail(__LINE__, kFunction,
             fmt::format("Section table of {} sections or overlay table of {} entries has no records", sections.count,
                         overlays.count));
    }
    if (sections.count > kMaxSectionRows) {
        fail(__LINE__, kFunction,
             fmt::format("Section table has {} sections, more than the {} rows it may use", sections.count,
                         kMaxSectionRows));
    }
    const std::span<SectionRecord> table{sections.sections, sections.count};
    // The address array never shrinks, so the limit is the larger of the two totals: a table with
    // total 40 registered after one with 60 still has 60 slots.
    check_records(table, std::max(sections.total, total_sections()), kFunction);

    ensure_section_addresses(sections.total);
    sections_ = table;
    overlays_ = overlays;
    // Rows name positions in the table being replaced; none of them is valid any more.
    loaded_sections_.clear();
    sections_by_vrom_.clear();
}

// Growing adds a new array and keeps the old ones, because pointers from section_addresses may
// still be in use. Going from 60 to 80 slots copies 60 addresses and leaves the other 20 at 0. The
// first call makes an array even for a total of 0, so section_addresses is not null afterwards.
void SectionRegistry::ensure_section_addresses(std::size_t total) {
    const std::size_t current = total_sections();
    if (total <= current && !address_arrays_.empty()) {
        return;
    }
    AddressArray grown{std::make_unique<std::int32_t[]>(total), total};
    if (current != 0) {
        std::copy_n(address_arrays_.back().values.get(), current, grown.values.get());
    }
    address_arrays_.push_back(std::move(grown));
}

// Gives the newest array, or null before the first registration. A pointer fetched earlier stays
// readable after growth but covers only the older, smaller number of slots.
std::int32_t* SectionRegistry::section_addresses() const {
    return address_arrays_.empty() ? nullptr : address_arrays_.back().values.get();
}

std::size_t SectionRegistry::total_sections() const {
    return address_arrays_.empty() ? 0 : address_arrays_.back().size;
}

void SectionRegistry::set_section_address(std::size_t index, std::uint32_t address) {
    // Code translated while an older, smaller array was current still reads that one.
    for (AddressArray& array : address_arrays_) {
        // An index added by a later table lies past the end of the older arrays, which are
        // skipped.
        if (index < array.size) {
            array.values[index] = static_cast<std::int32_t>(address);
        }
    }
}

// Stores the patches without making them callable; init_overlays binds their functions. The
// section records are viewed and must stay alive, while the data bytes are copied.
void SectionRegistry::register_patches(const std::uint8_t* data, std::size_t size, SectionRecord* patch_sections,
                                       std::size_t count) {
    constexpr const char* kFunction = "plixo::overlays::register_patches";
    if ((size != 0 && data == nullptr) || (count != 0 && patch_sections == nullptr)) {
        fail(__LINE__, kFunction,
             fmt::format("Patch data of {} bytes or patch table of {} sections has no records", size, count));
    }
    if (count > kMaxPatchSectionRows) {
        fail(__LINE__, kFunction,
             fmt::format("Patch table has {} sections, more than the {} rows it may use", count, kMaxPatchSectionRows));
    }
    const std::span<SectionRecord> table{patch_sections, count};
    // Patch sections are loaded at their own addresses and never enter section_addresses.
    check_records(table, SIZE_MAX, kFunction);

    patch_data_.assign(data, data + size);
    patch_sections_ = table;
    patch_sections_by_vrom_.clear();
    patch_sections_by_vrom_.reserve(count);
    for (std::size_t row = 0; row < count; row++) {
        // When two patch sections share a rom address, the first row is kept. The lookup in
        // init_overlays does the reverse and keeps the last.
        patch_sections_by_vrom_.try_emplace(table[row].rom, static_cast<std::uint16_t>(row));
    }
}

// The list ends at the first entry with a null func, so a list without one would be read past its
// end. Symbols add up over several calls, and an address seen before is fatal even if it names the
// same function.
void SectionRegistry::register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    if (symbols == nullptr) {
        return;
    }
    for (; symbols->func != nullptr; symbols++) {
        if (!manual_patch_symbols_.try_emplace(symbols->vram, symbols->func).second) {
            std::printf("Duplicate manual patch symbol address: %08X\n", symbols->vram);
            thalvix::report_error("Duplicate manual patch symbol address (syms.ld)!");
            thalvix::fatal_exit(kSourcePath, kDuplicateManualSymbolLine,
                                "plixo::overlays::register_manual_patch_symbols", 1);
        }
    }
}

// Must follow the registration of sections and patches, and has to run again after new ones are
// registered. Game sections get only an address here; their functions are bound when they are
// loaded.
void SectionRegistry::init_overlays() {
    // A new launch: nothing of the previous one stays loaded.
    loaded_functions_.clear();
    loaded_sections_.clear();
    sections_by_vrom_.clear();
    for (AddressArray& array : address_arrays_) {
        std::fill_n(array.values.get(), array.size, 0);
    }

    // The sort gives rows their final meaning: map_sections searches by rom order, and overlay
    // entries name rows of the sorted table. It has to come before the loop below, which records
    // row numbers.
    std::sort(sections_.begin(), sections_.end(),
              [](const SectionRecord& a, const SectionRecord& b) { return a.rom < b.rom; });
    for (std::size_t row = 0; row < sections_.size(); row++) {
        const SectionRecord& section = sections_[row];
        // An unloaded section shows its link address, which load_overlay compares against. Slots
        // that no section uses stay 0.
        set_section_address(section.index, section.ram);
        sections_by_vrom_.insert_or_assign(section.rom, static_cast<std::uint16_t>(row));
    }

    // Patch functions are bound straight at their link addresses and get no entry in
    // loaded_sections_, so unmap_sections does not look at patch sections.
    for (const SectionRecord& patch : patch_sections_) {
        for (std::size_t i = 0; i < patch.function_count; i++) {
            loaded_functions_.assign(patch.ram + patch.functions[i].offset, patch.functions[i].func);
        }
    }
}

void SectionRegistry::map_sections(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    // Guest code cannot run past 0xFFFFFFFF. Code-image ends are computed in 64 bits, so a
    // range that reaches the top of the image still covers what lies below its end.
    if (std::uint64_t{ram} + size > (std::uint64_t{1} << 32)) {
        fail(__LINE__, "plixo::overlays::map_sections",
             fmt::format("Cannot map sections: code at 0x{:08X} with size 0x{:08X} runs past the end of the address "
                         "space",
                         ram, size));
    }
    // Computed in 64 bits, since a 32-bit sum could wrap to a small number and make the search
    // below miss the covered sections.
    const std::uint64_t end = std::uint64_t{rom} + size;
    // The table is sorted by start, and the sections of one code image do not overlap, so
    // their ends are ordered too. A range strictly inside one section gives hi <= lo.
    const std::size_t lo = first_row_where(sections_, [rom](const SectionRecord& s) { return s.rom >= rom; });
    const std::size_t hi =
        first_row_where(sections_, [end](const SectionRecord& s) { return std::uint64_t{s.rom} + s.size > end; });
    // Only sections lying wholly inside the range are loaded. With sections at rom 0x1000, 0x1400
    // and 0x1A00 of sizes 0x400, 0x600 and 0x200, mapping rom 0x1000 with size 0xA00 gives end
    // 0x1A00, lo 0 and hi 2. Mapped to ram 0x80200000, the second section lands at 0x80200400.
    for (std::size_t row = lo; row < hi; row++) {
        load_section(row, sections_[row].rom - rom + ram);
    }
}

// Binds the section's functions at the new address, notes the load and publishes the address, so
// translated code and function lookups agree on where the section is. An unknown row is fatal. The
// returned pointer is the current address array.
std::int32_t* SectionRegistry::load_section(std::uint64_t row, std::uint32_t ram) {
    const SectionRecord& section = section_at_row(row, "plixo::overlays::load_section");
    for (std::size_t i = 0; i < section.function_count; i++) {
        loaded_functions_.assign(ram + section.functions[i].offset, section.functions[i].func);
    }
    loaded_sections_.push_back({ram, row});
    set_section_address(section.index, ram);
    return section_addresses();
}

// Unloads the sections that lie wholly inside the range and skips those outside it. A section that
// is only partly covered ends the process, because its functions are bound and released as a
// whole.
void SectionRegistry::unmap_sections(std::uint32_t ram, std::uint32_t size) {
    const std::uint64_t end = std::uint64_t{ram} + size;
    for (std::size_t entry = 0; entry < loaded_sections_.size();) {
        const std::uint32_t loaded = loaded_sections_[entry].address;
        const SectionRecord& section = sections_[loaded_sections_[entry].row];
        const std::uint64_t loaded_end = std::uint64_t{loaded} + section.size;
        // Touching the range at either side is not overlapping it.
        if (loaded_end <= ram || end <= loaded) {
            entry++;
            continue;
        }
        // For a section of size 0x1000 loaded at 0x80200000, unmapping 0x800 bytes from that
        // address gives end 0x80200800, below loaded_end 0x80201000, and so ends up here.
        if (loaded < ram || end < loaded_end) {
            std::fprintf(stderr,
                         "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n  "
                         "unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                         section.rom, section.size, loaded, ram, size);
            end_process(1);
        }
        // The entry is erased and the next one moves into its place, so `entry` must not advance.
        unload_entry(entry);
    }
}

// Expects a valid position in loaded_sections_ and shifts the later entries down by one.
void SectionRegistry::unload_entry(std::size_t entry) {
    const LoadedSection loaded = loaded_sections_[entry];
    const SectionRecord& section = sections_[loaded.row];
    // By address: whichever section last bound a function there loses it.
    for (std::size_t i = 0; i < section.function_count; i++) {
        loaded_functions_.erase(loaded.address + section.functions[i].offset);
    }
    // Goes back to the link address, not to 0, the same value init_overlays gives a section that
    // has not been loaded.
    set_section_address(section.index, section.ram);
    loaded_sections_.erase(loaded_sections_.begin() + static_cast<std::ptrdiff_t>(entry));
}

// Takes the first entry with this row. A row that is not loaded is no error, so unloading an
// overlay twice has no further effect.
void SectionRegistry::unload_row(std::uint64_t row) {
    const auto it = std::find_if(loaded_sections_.begin(), loaded_sections_.end(),
                                 [row](const LoadedSection& loaded) { return loaded.row == row; });
    if (it != loaded_sections_.end()) {
        unload_entry(static_cast<std::size_t>(it - loaded_sections_.begin()));
    }
}

void SectionRegistry::unload_overlay(std::uint32_t overlay) {
    unload_row(overlay_row(overlay, "plixo::overlays::unload_overlay"));
}

void SectionRegistry::load_overlay(std::uint32_t overlay, std::uint32_t ram) {
    const std::uint32_t row = overlay_row(overlay, "plixo::overlays::load_overlay");
    const SectionRecord& section = sections_[row];
    // An address other than the link address means the overlay is loaded elsewhere.
    if (section_addresses()[section.index] != static_cast<std::int32_t>(section.ram)) {
        unload_row(row);
    }
    load_section(row, ram);
}

// Turns an overlay number into a section row in two checked steps, so callers can index sections_
// with the result. `function` names the calling operation in the fatal report.
std::uint32_t SectionRegistry::overlay_row(std::uint32_t overlay, const char* function) const {
    if (overlay >= overlays_.count) {
        fail(__LINE__, function,
             fmt::format("Overlay {} is out of range: the overlay table has {} entries", overlay, overlays_.count));
    }
    const std::uint32_t row = overlays_.rows[overlay];
    if (row >= sections_.size()) {
        fail(__LINE__, function,
             fmt::format("Overlay {} names section row 0x{:08X}, but only {} sections are registered", overlay, row,
                         sections_.size()));
    }
    return row;
}

// For callers to whom a bad row is a fatal error. Lookups that may miss, such as
// find_section_function, do their own check and return false.
const SectionRecord& SectionRegistry::section_at_row(std::uint64_t row, const char* function) const {
    if (row >= sections_.size()) {
        fail(__LINE__, function,
             fmt::format("Section row {} is out of range: {} sections are registered", row, sections_.size()));
    }
    return sections_[row];
}

void SectionRegistry::copy_patch_data(std::uint8_t* rdram, std::uint32_t vram) const {
    // With no patch data the address is not checked at all, so launching without patches works
    // with whatever vram is given.
    if (patch_data_.empty()) {
        return;
    }
    // Addresses below KSEG0 are refused before an offset is computed. The sum is in 64 bits so it
    // cannot wrap, and data ending exactly at the end of the window still fits.
    if (vram < kKseg0Base || rdram_offset(vram) + std::uint64_t{patch_data_.size()} > platform::kRdramWindowSize) {
        fail(__LINE__, "plixo::overlays::copy_patch_data",
             fmt::format("Cannot copy 0x{:X} bytes of patch data to 0x{:08X}: the range is outside RDRAM",
                         patch_data_.size(), vram));
    }
    copy_to_rdram(rdram, vram, patch_data_.data(), static_cast<std::uint32_t>(patch_data_.size()));
}

bool SectionRegistry::find_section_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out) const {
    return find_function_record(sections_, row, offset, out);
}

// Searches the section table first. Row 0xFFFE cannot match there because registration limits the
// table to the rows below it, so it always reaches the manual symbols. For that row `offset` is a
// full guest address: 0x8F001230 is looked up, while 0x80001230 gives null.
plixo_func* SectionRegistry::get_section_function(std::uint16_t row, std::uint32_t offset) const {
    SectionFunctionRecord record;
    if (find_section_function(row, offset, record)) {
        return record.func;
    }
    // Mods reach the patch area's hand-placed symbols by guest address through this row.
    if (row == kManualPatchSymbolRow && (offset >> 24) == 0x8F) {
        const auto it = manual_patch_symbols_.find(offset);
        return it == manual_patch_symbols_.end() ? nullptr : it->second;
    }
    return nullptr;
}

// `vram` is an address in the section's link-time range, not where it is loaded now: with ram
// 0x80100000, 0x80100040 means offset 0x40. Before init_overlays the rom lookup is empty and the
// answer is null.
plixo_func* SectionRegistry::get_function_by_section_vrom(std::uint32_t rom, std::uint32_t vram) const {
    const auto it = sections_by_vrom_.find(rom);
    if (it == sections_by_vrom_.end() || it->second >= sections_.size()) {
        return nullptr;
    }
    return get_section_function(it->second, vram - sections_[it->second].ram);
}

// Gives the link address, which does not change on loading; the current address is in
// section_addresses. An unknown row is fatal here, whereas the patch versions below answer -1.
std::int32_t SectionRegistry::get_section_ram(std::uint16_t row) const {
    return static_cast<std::int32_t>(section_at_row(row, "plixo::overlays::get_section_ram").ram);
}

std::size_t SectionRegistry::get_section_index(std::uint16_t row) const {
    return section_at_row(row, "plixo::overlays::get_section_index").index;
}

std::span<const SectionRelocRecord> SectionRegistry::get_section_relocs(std::uint16_t row) const {
    return relocs_of(sections_, row);
}

std::int32_t SectionRegistry::get_patch_section_ram(std::uint16_t row) const {
    return row < patch_sections_.size() ? static_cast<std::int32_t>(patch_sections_[row].ram) : -1;
}

std::int32_t SectionRegistry::get_patch_section_rom(std::uint16_t row) const {
    return row < patch_sections_.size() ? static_cast<std::int32_t>(patch_sections_[row].rom) : -1;
}

// The pointer leads into the registered patch table itself, so it is valid only as long as those
// records are.
const SectionFunctionRecord* SectionRegistry::get_patch_function(std::uint16_t row, std::size_t n) const {
    if (row >= patch_sections_.size() || n >= patch_sections_[row].function_count) {
        return nullptr;
    }
    return &patch_sections_[row].functions[n];
}

bool SectionRegistry::find_patch_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out) const {
    return find_function_record(patch_sections_, row, offset, out);
}

std::span<const SectionRelocRecord> SectionRegistry::get_patch_section_relocs(std::uint16_t row) const {
    return relocs_of(patch_sections_, row);
}

// Collects the host functions that occur both in a patch section and in a game section, with their
// place in the patch table. Matching is by function pointer, not by address or name. A function
// listed twice keeps its first place, so one found at row 0, n 3 and row 1, n 0 is reported as row
// 0, n 3. Entries already in `out` are kept.
void SectionRegistry::build_patched_function_map(PatchedFunctionMap& out) const {
    PatchedFunctionMap in_patches;
    for (std::size_t row = 0; row < patch_sections_.size(); row++) {
        for (std::size_t n = 0; n < patch_sections_[row].function_count; n++) {
            in_patches.try_emplace(patch_sections_[row].functions[n].func,
                                   PatchFunctionPlace{static_cast<std::uint16_t>(row), n});
        }
    }
    if (in_patches.empty()) {
        return;
    }
    for (const SectionRecord& section : sections_) {
        for (std::size_t i = 0; i < section.function_count; i++) {
            const auto it = in_patches.find(section.functions[i].func);
            if (it != in_patches.end()) {
                out.try_emplace(it->first, it->second);
            }
        }
    }
}

// Built afresh from the patch table, not from loaded_functions_, so it needs no init_overlays and
// is not affected by loads. If two functions share an address, the first one stays.
std::unordered_map<std::uint32_t, plixo_func*> SectionRegistry::patch_functions_by_vram() const {
    std::unordered_map<std::uint32_t, plixo_func*> functions;
    for (const SectionRecord& patch : patch_sections_) {
        for (std::size_t i = 0; i < patch.function_count; i++) {
            functions.try_emplace(patch.ram + patch.functions[i].offset, patch.functions[i].func);
        }
    }
    return functions;
}

// Created on first use and never deleted, so code that still runs during process exit finds it
// intact.
SectionRegistry& process_registry() {
    static auto* registry = new SectionRegistry;
    return *registry;
}

void register_section_tables(SectionTable sections, OverlayTable overlays) {
    process_registry().register_section_tables(sections, overlays);
}
void register_patches(const std::uint8_t* data, std::size_t size, SectionRecord* patch_sections, std::size_t count) {
    process_registry().register_patches(data, size, patch_sections, count);
}
void register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    process_registry().register_manual_patch_symbols(symbols);
}
void init_overlays() {
    process_registry().init_overlays();
}
void map_sections(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    process_registry().map_sections(rom, ram, size);
}
void unmap_sections(std::uint32_t ram, std::uint32_t size) {
    process_registry().unmap_sections(ram, size);
}
void copy_patch_data(std::uint8_t* rdram, std::uint32_t vram) {
    process_registry().copy_patch_data(rdram, vram);
}
std::int32_t* load_section(std::uint64_t row, std::uint32_t ram) {
    return process_registry().load_section(row, ram);
}
void load_overlay(std::uint32_t overlay, std::uint32_t ram) {
    process_registry().load_overlay(overlay, ram);
}
void unload_overlay(std::uint32_t overlay) {
    process_registry().unload_overlay(overlay);
}
bool find_section_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out) {
    return process_registry().find_section_function(row, offset, out);
}
plixo_func* get_section_function(std::uint16_t row, std::uint32_t offset) {
    return process_registry().get_section_function(row, offset);
}
plixo_func* get_function_by_section_vrom(std::uint32_t rom, std::uint32_t vram) {
    return process_registry().get_function_by_section_vrom(rom, vram);
}
std::int32_t get_section_ram(std::uint16_t row) {
    return process_registry().get_section_ram(row);
}
std::size_t get_section_index(std::uint16_t row) {
    return process_registry().get_section_index(row);
}
std::span<const SectionRelocRecord> get_section_relocs(std::uint16_t row) {
    return process_registry().get_section_relocs(row);
}
const SectionVromMap& get_vrom_section_map() {
    return process_registry().get_vrom_section_map();
}
const SectionVromMap& get_patch_section_map() {
    return process_registry().get_patch_section_map();
}
std::int32_t get_patch_section_ram(std::uint16_t row) {
    return process_registry().get_patch_section_ram(row);
}
std::int32_t get_patch_section_rom(std::uint16_t row) {
    return process_registry().get_patch_section_rom(row);
}
const SectionFunctionRecord* get_patch_function(std::uint16_t row, std::size_t n) {
    return process_registry().get_patch_function(row, n);
}
bool find_patch_function(std::uint16_t row, std::uint32_t offset, SectionFunctionRecord& out) {
    return process_registry().find_patch_function(row, offset, out);
}
std::span<const SectionRelocRecord> get_patch_section_relocs(std::uint16_t row) {
    return process_registry().get_patch_section_relocs(row);
}
std::span<const std::uint8_t> get_patch_data() {
    return process_registry().get_patch_data();
}
void build_patched_function_map(PatchedFunctionMap& out) {
    process_registry().build_patched_function_map(out);
}
std::unordered_map<std::uint32_t, plixo_func*> patch_functions_by_vram() {
    return process_registry().patch_functions_by_vram();
}
// Fetch this again after registering a larger table: an older pointer keeps receiving updates, but
// only for the slots it had.
std::int32_t* section_addresses() {
    return process_registry().section_addresses();
}
std::size_t total_sections() {
    return process_registry().total_sections();
}

} // namespace plixo::overlays
