/*
 * Converts between a mod's binary symbol file and a Context. Reading checks magic and version,
 * then walks the data front to back with one Cursor: counts, string data, sections with their
 * functions and relocations, then the link lists. Each list is checked against the ones read
 * before it, so the parse order is both the file order and a dependency order. Symbol relocations
 * wait until all lists exist, and function words are copied only after every range is known to fit
 * the code data. Writing produces the same layout from a Context and gives an empty vector on
 * failure.
 */
#include <N64Plixo/mod_symbols.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace N64Plixo {
namespace {

constexpr std::string_view file_magic = "PLXOSYMS";
constexpr uint32_t file_version = 1;

// The 8 magic bytes plus the 32-bit version.
constexpr std::size_t header_size = 12;
// Ten 32-bit words, one for each member of Counts and in the same order.
constexpr std::size_t counts_size = 40;
// Seven 32-bit words: flags, ROM address, RAM address, size, bss size, function count and
// relocation count. The section's function and relocation records follow it directly.
constexpr std::size_t section_header_size = 28;
constexpr std::size_t function_record_size = 8;
constexpr std::size_t reloc_record_size = 16;
constexpr std::size_t dependency_record_size = 12;
constexpr std::size_t import_record_size = 12;
constexpr std::size_t dependency_event_record_size = 12;
constexpr std::size_t replacement_record_size = 16;
constexpr std::size_t export_record_size = 12;
constexpr std::size_t callback_record_size = 8;
constexpr std::size_t event_record_size = 8;
constexpr std::size_t hook_record_size = 16;

// Section header flags.
constexpr uint32_t section_fixed_address = 1u << 0;
constexpr uint32_t section_globally_loaded = 1u << 1;
// The only defined bit of replacement and hook flags.
constexpr uint32_t link_flag_mask = 1u << 0;

// Forms of a relocation's target_section_vrom field.
constexpr uint32_t event_symbol_vrom = 0xFFFFFFFD;
constexpr uint32_t import_symbol_vrom = 0xFFFFFFFE;
// Marks a target inside the mod itself, with the section index in the low 16 bits: section 3 is
// stored as 0x80000003. The two symbol values above also have this top bit set, so they must be
// tested first.
constexpr uint32_t local_section_vrom = 0x80000000;

// Section indices are 16 bits wide and the top values stand for symbol targets, so a mod can
// have no more sections than the first of those values.
constexpr uint32_t max_sections = event_section;

// Every relocation patches one 32-bit word or instruction.
constexpr uint64_t relocated_bytes = 4;

// Builds the value from single bytes, least significant first, so neither the alignment of the
// data nor the host's byte order matters. Bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t load_u32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// A block of fixed-size records, known to lie wholly inside the data.
class Records {
public:
    // record_size must not be zero, since count() divides by it, and the block should be a whole
    // number of records, as Cursor::take ensures.
    Records(std::span<const uint8_t> bytes, std::size_t record_size) : bytes_(bytes), record_size_(record_size) {}

    std::size_t count() const { return bytes_.size() / record_size_; }
    // Does no bounds check: the caller keeps record below count() and offset + 4 within the record
    // size. In 12-byte records, field(2, 4) reads bytes 28 to 31 of the block.
    uint32_t field(std::size_t record, std::size_t offset) const {
        return load_u32(bytes_.data() + record * record_size_ + offset);
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t record_size_;
};

// Reads the data front to back. The position must never pass the end of the data, because
// remaining() subtracts it without a sign; parse_mod_symbols checks the header length before it
// starts a cursor at that offset.
class Cursor {
public:
    Cursor(std::span<const uint8_t> data, std::size_t position) : data_(data), position_(position) {}

    // Takes `count` records whole, or nothing when fewer bytes remain. Every count in the file
    // passes through here before anything is sized from it, so no list ever grows beyond what
    // the data can describe. 2^32 records of at most 40 bytes fit 64 bits.
    std::optional<Records> take(uint32_t count, std::size_t record_size) {
        const auto block = take_bytes(uint64_t{count} * record_size);
        if (!block) {
            return std::nullopt;
        }
        return Records(*block, record_size);
    }

    // Moves the position only on success. The size is compared as 64 bits before it is narrowed,
    // so the cast below cannot drop bits even where size_t is 32 bits wide.
    std::optional<std::span<const uint8_t>> take_bytes(uint64_t size) {
        if (size > remaining()) {
            return std::nullopt;
        }
        const auto block = data_.subspan(position_, static_cast<std::size_t>(size));
        position_ += block.size();
        return block;
    }

    std::size_t remaining() const { return data_.size() - position_; }

private:
    std::span<const uint8_t> data_;
    std::size_t position_;
};

// The block that holds all names as plain bytes. Names have no terminator there, so each one is
// found only by its start and length. name() does no check and must follow a successful
// contains().
class StringData {
public:
    explicit StringData(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    // The sum is taken in 64 bits. In 32 bits a start of 0xFFFFFFFF and a size of 2 would wrap to
    // 1 and pass.
    bool contains(uint32_t start, uint32_t size) const { return uint64_t{start} + size <= bytes_.size(); }
    std::string name(uint32_t start, uint32_t size) const {
        return std::string(reinterpret_cast<const char*>(bytes_.data()) + start, size);
    }

private:
    std::span<const uint8_t> bytes_;
};

// The name of record `index` of a block, whose name_start and name_size fields lie at
// `field_offset`, or nothing (with the reason printed) when the range leaves the string data.
std::optional<std::string> record_name(const StringData& strings, const char* block, const Records& records,
                                       std::size_t index, std::size_t field_offset) {
    const uint32_t name_start = records.field(index, field_offset);
    const uint32_t name_size = records.field(index, field_offset + 4);
    if (!strings.contains(name_start, name_size)) {
        std::printf("%s %zu has a name start of %u and size of %u, which extend beyond the string data's total size "
                    "of %zu\n",
                    block, index, name_start, name_size, strings.size());
        return std::nullopt;
    }
    return strings.name(name_start, name_size);
}

// A block of link records, or nothing (with the reason printed) when the file is too short.
std::optional<Records> take_link_block(Cursor& cursor, uint32_t count, std::size_t record_size, const char* block) {
    auto records = cursor.take(count, record_size);
    if (!records) {
        std::printf("Failed to read %s (count: %zu)\n", block, static_cast<std::size_t>(count));
    }
    return records;
}

// The members follow the order of the words in the file. parse_mod_symbols fills them by position,
// so moving a member here would silently swap two counts.
struct Counts {
    uint32_t sections;
    uint32_t dependencies;
    uint32_t imports;
    uint32_t dependency_events;
    uint32_t replacements;
    uint32_t exports;
    uint32_t callbacks;
    uint32_t provided_events;
    uint32_t hooks;
    uint32_t string_data_size;
};

// Decodes one section's relocation records into section.relocs, which parse_sections has already
// sized to match. The target is one of three kinds, chosen by the target vrom: a symbol, a section
// of the mod, or a section of the base game. Stops at the first bad record and leaves the entries
// after it at their defaults.
bool parse_relocs(const Records& records, std::size_t section_index, uint32_t num_sections,
                  const BaseSectionMap& base_sections, Section& section) {
    for (std::size_t j = 0; j < records.count(); ++j) {
        // An offset relative to the section start. It must leave room for the four patched bytes:
        // in a section of size 16, offset 12 is accepted and 13 is refused. The bss size does not
        // count towards that limit.
        const uint32_t section_offset = records.field(j, 0);
        const uint32_t target_field = records.field(j, 8);
        const uint32_t target_vrom = records.field(j, 12);
        Reloc& reloc = section.relocs[j];
        // May wrap at 32 bits. write_relocs subtracts the same base, which gives the recorded
        // offset back either way.
        reloc.address = section_offset + section.ram;
        // Only the low byte of the word is the type; the upper three are ignored.
        reloc.type = static_cast<RelocType>(records.field(j, 4) & 0xFF);
        // Has to come before the local section test. 0xFFFFFFFD also has the top bit set and would
        // otherwise be read as local section 0xFFFD. The symbol index is only stored here;
        // check_symbol_relocs validates it once the symbol lists are read.
        if (target_vrom == event_symbol_vrom || target_vrom == import_symbol_vrom) {
            reloc.target_section = target_vrom == event_symbol_vrom ? event_section : import_section;
            reloc.symbol_index = target_field;
            reloc.target_section_offset = 0;
            reloc.reference = true;
        } else if (target_vrom & local_section_vrom) {
            // 0x80000002 gives section 2. Bits 16 to 30 are ignored. The index may name a section
            // that comes later in the file, so it is compared with the total and not with the
            // sections parsed so far.
            const uint32_t local_index = target_vrom & 0xFFFF;
            if (local_index >= num_sections) {
                std::printf("Reloc %zu in section %zu references local section %u, but only %zu exist\n", j,
                            section_index, local_index, static_cast<std::size_t>(num_sections));
                return false;
            }
            reloc.target_section = static_cast<uint16_t>(local_index);
            reloc.target_section_offset = target_field;
            reloc.symbol_index = 0;
            reloc.reference = false;
        } else {
            // Only values below 0x80000000 get here, so a base section at or above that ROM
            // address cannot be named by a relocation.
            const auto base = base_sections.find(target_vrom);
            if (base == base_sections.end()) {
                std::printf("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                            "original section\n",
                            j, section_index, target_vrom);
                return false;
            }
            // Here target_section is a number from the base section map, not an index into
            // context.sections. The reference flag tells the two apart, and write_relocs uses it
            // to choose the table.
            reloc.target_section = base->second;
            reloc.target_section_offset = target_field;
            reloc.symbol_index = 0;
            reloc.reference = true;
        }
        // The loader patches the word at this offset of the section's copy in guest memory.
        if (uint64_t{section_offset} + relocated_bytes > section.size) {
            std::printf("Reloc %zu in section %zu has a section offset of %u, which extends beyond the section's "
                        "size of %u\n",
                        j, section_index, section_offset, section.size);
            return false;
        }
    }
    return true;
}

// Reads the sections one after another; the start of each depends on the function and relocation
// counts of the one before. Functions of all sections go into one list, and their position there
// is the index that exports, callbacks, replacements and hooks use. function_sizes runs parallel
// to that list. On failure the context is left partly filled.
bool parse_sections(Cursor& cursor, uint32_t num_sections, const BaseSectionMap& base_sections, Context& context,
                    std::vector<uint32_t>& function_sizes) {
    // Also keeps a section index within 16 bits and distinct from the value that marks event
    // symbols, which the casts to uint16_t below and in parse_relocs rely on.
    if (num_sections > max_sections) {
        std::printf("The symbol file has %u sections, but at most %u are supported\n", num_sections, max_sections);
        return false;
    }
    // Every section needs at least its header, so a count the data cannot hold is refused
    // before the list is sized from it.
    if (uint64_t{num_sections} * section_header_size > cursor.remaining()) {
        return false;
    }
    // Sized once, before the loop, so the reference to the current section stays valid while it is
    // being filled.
    context.sections.resize(num_sections);
    for (std::size_t i = 0; i < num_sections; ++i) {
        const auto header = cursor.take(1, section_header_size);
        if (!header) {
            return false;
        }
        const uint32_t flags = header->field(0, 0);
        const uint32_t num_funcs = header->field(0, 20);
        const uint32_t num_relocs = header->field(0, 24);
        Section& section = context.sections[i];
        section.rom = header->field(0, 4);
        section.ram = header->field(0, 8);
        section.size = header->field(0, 12);
        section.bss_size = header->field(0, 16);
        // The format stores no section names, so one is made from the index.
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = (flags & section_fixed_address) != 0;
        section.globally_loaded = (flags & section_globally_loaded) != 0;
        // Together with the next test this accepts a section only when both flags are set or both
        // are clear.
        if (section.fixed_address && !section.globally_loaded) {
            std::printf("Fixed address sections that aren't globally loaded aren't currently supported\n");
            return false;
        }
        if (section.globally_loaded && !section.fixed_address) {
            std::printf("A globally loaded section must have a fixed address\n");
            return false;
        }

        // The function block and the relocation block lie back to back behind the header, so both
        // are taken before either is decoded.
        const auto funcs = cursor.take(num_funcs, function_record_size);
        if (!funcs) {
            std::printf("Failed to read funcs (count: %d)\n", static_cast<int>(num_funcs));
            return false;
        }
        const auto relocs = cursor.take(num_relocs, reloc_record_size);
        if (!relocs) {
            std::printf("Failed to read relocs (count: %d)\n", static_cast<int>(num_relocs));
            return false;
        }
        context.functions.reserve(context.functions.size() + num_funcs);
        function_sizes.reserve(function_sizes.size() + num_funcs);
        section.relocs.resize(num_relocs);

        for (std::size_t j = 0; j < num_funcs; ++j) {
            const uint32_t section_offset = funcs->field(j, 0);
            const uint32_t size = funcs->field(j, 4);
            // It is the sum that must be aligned, not each part: a ROM address of 0x1002 with an
            // offset of 2 passes. A wrap at 32 bits does not change the remainder, because 2^32 is
            // itself a multiple of 4.
            if ((section.rom + section_offset) % 4 != 0) {
                std::printf("Function %zu in section %zu file offset is not a multiple of 4\n", j, i);
                return false;
            }
            // The function's code is later stored as 32-bit words, so a size of 6 would leave half
            // a word over.
            if (size % 4 != 0) {
                std::printf("Function %zu in section %zu size is not a multiple of 4\n", j, i);
                return false;
            }
            // Taken before the append, so it is the index of the new function across all sections,
            // not within this one.
            const std::size_t function_index = context.functions.size();
            Function& function = context.functions.emplace_back();
            function.vram = section_offset + section.ram;
            function.rom = section_offset + section.rom;
            function.section_index = static_cast<uint16_t>(i);
            // The size stays out of the Function because its words can be filled only after the
            // range has been compared with the code data, which read_mod_symbol_file does later.
            function_sizes.push_back(size);
            // An address maps to a list, since functions at the same address, for instance in two
            // sections with the same RAM address, must all be kept.
            context.functions_by_vram[function.vram].push_back(function_index);
        }
        if (!parse_relocs(*relocs, i, num_sections, base_sections, section)) {
            return false;
        }
    }
    return true;
}

// Stores each distinct dependency name once, in the order of first appearance. The event and
// import tables get one entry for each stored dependency, so the three lists must grow together to
// share one index.
bool parse_dependencies(Cursor& cursor, uint32_t count, const StringData& strings, Context& context) {
    const auto records = take_link_block(cursor, count, dependency_record_size, "dependencies");
    if (!records) {
        return false;
    }
    // The first word holds the reserved byte and its padding, neither of which means anything.
    for (std::size_t k = 0; k < records->count(); ++k) {
        auto name = record_name(strings, "Dependency", *records, k, 4);
        if (!name) {
            return false;
        }
        // The size before the insert is the index of the new dependency. Names a, b, a store a as
        // 0 and b as 1, and the third record adds nothing. The map gets its own copy of the name,
        // so the string can be moved into the list afterwards.
        if (context.dependencies_by_name.try_emplace(*name, context.dependencies.size()).second) {
            context.dependencies.push_back(std::move(*name));
            context.dependency_events_by_name.emplace_back();
            context.dependency_imports_by_name.emplace_back();
        }
    }
    return true;
}

// Dependency indices are compared with the dependencies actually stored: repeated names
// collapse into one, so the count in the header may be larger.
bool parse_imports(Cursor& cursor, uint32_t count, const StringData& strings, Context& context) {
    const auto records = take_link_block(cursor, count, import_record_size, "imports");
    if (!records) {
        return false;
    }
    context.import_symbols.reserve(records->count());
    for (std::size_t k = 0; k < records->count(); ++k) {
        const uint32_t dependency = records->field(k, 8);
        auto name = record_name(strings, "Import", *records, k, 0);
        if (!name) {
            return false;
        }
        // Must run after parse_dependencies, and before add_import is given the index.
        if (dependency >= context.dependencies.size()) {
            std::printf("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", k,
                        dependency, context.dependencies.size());
            return false;
        }
        context.add_import(*name, dependency);
    }
    return true;
}

// Leaves the test of the dependency index to add_dependency_event, whose false result is reported
// as an unknown dependency. The event index it hands back is not needed here.
bool parse_dependency_events(Cursor& cursor, uint32_t count, const StringData& strings, Context& context) {
    const auto records = take_link_block(cursor, count, dependency_event_record_size, "dependency events");
    if (!records) {
        return false;
    }
    context.dependency_events.reserve(records->count());
    for (std::size_t k = 0; k < records->count(); ++k) {
        const uint32_t dependency = records->field(k, 8);
        auto name = record_name(strings, "Dependency event", *records, k, 0);
        if (!name) {
            return false;
        }
        std::size_t event_index = 0;
        if (!context.add_dependency_event(*name, dependency, event_index)) {
            std::printf("Dependency event %zu belongs to dependency %u, but only %zu dependencies were specified\n", k,
                        dependency, context.dependencies.size());
            return false;
        }
    }
    return true;
}

// Replacements and hooks share their layout: the mod function to run and a base-game function
// named by its section's ROM address and its own address.
template <typename Link>
bool parse_links(Cursor& cursor, uint32_t count, std::size_t record_size, const char* plural, const char* singular,
                 const BaseSectionMap& base_sections, const Context& context, std::vector<Link>& links) {
    const auto records = take_link_block(cursor, count, record_size, plural);
    if (!records) {
        return false;
    }
    links.reserve(records->count());
    for (std::size_t k = 0; k < records->count(); ++k) {
        // Filled by position: function index, base section vrom, base address and flags. Link
        // types used with this template must declare their members in that order, which is also
        // the order write_links uses. The flags are kept as read, without masking.
        const Link link{records->field(k, 0), records->field(k, 4), records->field(k, 8), records->field(k, 12)};
        if (link.function_index >= context.functions.size()) {
            std::printf("%s %zu uses function %u, but only %zu functions were specified\n", singular, k,
                        link.function_index, context.functions.size());
            return false;
        }
        // Only the section is looked up. The address of the base function within it is passed on
        // as read.
        if (!base_sections.contains(link.base_section_vrom)) {
            std::printf("%s %zu has a base section vrom (%08X) that doesn't match any original section\n", singular, k,
                        link.base_section_vrom);
            return false;
        }
        links.push_back(link);
    }
    return true;
}

// Records the exported functions in file order and gives each one its export name; until then a
// parsed function has no name from the file. A Function holds a single name, so a second export of
// the same function is refused, even under the same name.
bool parse_exports(Cursor& cursor, uint32_t count, const StringData& strings, Context& context) {
    const auto records = take_link_block(cursor, count, export_record_size, "exports");
    if (!records) {
        return false;
    }
    context.exported_functions.reserve(records->count());
    // Tracked apart from the names so that an export under an empty name still counts.
    std::vector<bool> exported(context.functions.size(), false);
    for (std::size_t k = 0; k < records->count(); ++k) {
        const uint32_t function_index = records->field(k, 0);
        if (function_index >= context.functions.size()) {
            std::printf("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", k,
                        function_index, context.functions.size());
            return false;
        }
        auto name = record_name(strings, "Export", *records, k, 4);
        if (!name) {
            return false;
        }
        Function& function = context.functions[function_index];
        // Must come before the name is assigned, so that the message can still show the first name
        // next to the new one.
        if (exported[function_index]) {
            std::printf("Function %u is exported twice (%s and %s)\n", function_index, function.name.c_str(),
                        name->c_str());
            return false;
        }
        exported[function_index] = true;
        context.exported_functions.push_back(function_index);
        function.name = std::move(*name);
    }
    return true;
}

// Dependency event indices are compared with the events actually stored: repeated
// (dependency, name) pairs collapse into one, so the count in the header may be larger.
bool parse_callbacks(Cursor& cursor, uint32_t count, Context& context) {
    const auto records = take_link_block(cursor, count, callback_record_size, "callbacks");
    if (!records) {
        return false;
    }
    context.callbacks.reserve(records->count());
    for (std::size_t k = 0; k < records->count(); ++k) {
        const uint32_t dependency_event = records->field(k, 0);
        const uint32_t function_index = records->field(k, 4);
        // Needs the dependency events and the functions to be complete, so callbacks can only be
        // parsed after both of those lists.
        if (dependency_event >= context.dependency_events.size()) {
            std::printf("Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                        "specified\n",
                        k, dependency_event, context.dependency_events.size());
            return false;
        }
        if (function_index >= context.functions.size()) {
            std::printf("Callback %zu uses function %u, but only %zu functions were specified\n", k, function_index,
                        context.functions.size());
            return false;
        }
        context.add_callback(dependency_event, function_index);
    }
    return true;
}

// Reads the events that the mod itself declares. Relocations with an event target refer to this
// list, which is why they cannot be checked until it has been read.
bool parse_provided_events(Cursor& cursor, uint32_t count, const StringData& strings, Context& context) {
    const auto records = take_link_block(cursor, count, event_record_size, "events");
    if (!records) {
        return false;
    }
    context.event_symbols.reserve(records->count());
    for (std::size_t k = 0; k < records->count(); ++k) {
        const auto name = record_name(strings, "Event", *records, k, 0);
        if (!name) {
            return false;
        }
        context.add_event(*name);
    }
    return true;
}

// Relocations come before the symbol lists in the file, so their symbol indices are checked
// once those lists are complete; the translator and the loader index the lists with them.
bool check_symbol_relocs(const Context& context) {
    for (std::size_t i = 0; i < context.sections.size(); ++i) {
        const auto& relocs = context.sections[i].relocs;
        for (std::size_t j = 0; j < relocs.size(); ++j) {
            const Reloc& reloc = relocs[j];
            // With three events the valid indices are 0 to 2, so an index of 3 is refused, and
            // with no events any event relocation is. Section targets need no second look here,
            // since parse_relocs has already checked them.
            if (reloc.target_section == event_section && reloc.symbol_index >= context.event_symbols.size()) {
                std::printf("Reloc %zu in section %zu references event %u, but only %zu events were specified\n", j, i,
                            reloc.symbol_index, context.event_symbols.size());
                return false;
            }
            if (reloc.target_section == import_section && reloc.symbol_index >= context.import_symbols.size()) {
                std::printf("Reloc %zu in section %zu references import %u, but only %zu imports were specified\n", j,
                            i, reloc.symbol_index, context.import_symbols.size());
                return false;
            }
        }
    }
    return true;
}

// File offset of a function's first byte. Kept in 64 bits: the record's section offset plus
// the section's file offset may pass 4 GiB, which the 32-bit `rom` would hide by wrapping.
uint64_t function_file_offset(const Context& context, const Function& function) {
    const Section& section = context.sections[function.section_index];
    // The subtraction gives back the recorded offset even if the address wrapped. With a RAM
    // address of 0xFFFFFFF0 and an offset of 0x20 the function's address is 0x10, and 0x10 minus
    // 0xFFFFFFF0 is 0x20 again in 32 bits.
    return uint64_t{section.rom} + static_cast<uint32_t>(function.vram - section.ram);
}

// Compares the file ranges of functions and sections with the length of the code data. Functions
// come first, so a file that fails on both counts gives code_out_of_bounds and not corrupt.
// function_sizes must have one entry for each function, at the same index.
SymbolFileResult check_against_code(const Context& context, const std::vector<uint32_t>& function_sizes,
                                    std::size_t code_size) {
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        // A range may end exactly at the end of the code: offset 96 with size 32 fits 128 bytes,
        // while size 36 does not.
        if (function_file_offset(context, context.functions[i]) + function_sizes[i] > code_size) {
            return SymbolFileResult::code_out_of_bounds;
        }
    }
    // The loader copies each section's bytes out of the code file.
    for (std::size_t i = 0; i < context.sections.size(); ++i) {
        const Section& section = context.sections[i];
        // bss_size is left out, so only the bytes a section takes from the file have to be there.
        if (uint64_t{section.rom} + section.size > code_size) {
            std::printf("Section %zu has a rom of %08X and size of %u, which extend beyond the code file's size of "
                        "%zu\n",
                        i, section.rom, section.size, code_size);
            return SymbolFileResult::corrupt;
        }
    }
    return SymbolFileResult::ok;
}

} // namespace

// Parses everything behind the magic and version, which it skips without looking at them. The
// parsers append to the context, so it should arrive empty, and after a failure it holds whatever
// was read up to that point. On success function_sizes has the byte size of each function.
bool parse_mod_symbols(std::span<const uint8_t> symbol_data, const BaseSectionMap& base_sections, Context& context,
                       std::vector<uint32_t>& function_sizes) {
    function_sizes.clear();
    if (symbol_data.size() < header_size) {
        return false;
    }
    Cursor cursor(symbol_data, header_size);
    const auto counts_block = cursor.take(1, counts_size);
    if (!counts_block) {
        return false;
    }
    const Counts counts{
        counts_block->field(0, 0),  counts_block->field(0, 4),  counts_block->field(0, 8),  counts_block->field(0, 12),
        counts_block->field(0, 16), counts_block->field(0, 20), counts_block->field(0, 24), counts_block->field(0, 28),
        counts_block->field(0, 32), counts_block->field(0, 36),
    };
    // Keeps the records behind the strings at multiples of 4. The string data starts at 52, that
    // is 12 header bytes plus 40 for the counts, and the other blocks are made of 32-bit words.
    // The writer pads its strings to meet this rule.
    if (counts.string_data_size % 4 != 0) {
        std::printf("String data size of %zu is not a multiple of 4\n",
                    static_cast<std::size_t>(counts.string_data_size));
        return false;
    }
    // The size is the last of the counts, but the strings are the first block behind them, so
    // names can be resolved while the later records are read.
    const auto string_block = cursor.take_bytes(counts.string_data_size);
    if (!string_block) {
        return false;
    }
    const StringData strings(*string_block);

    // Each call takes its block from the shared cursor, so the order is the file's and cannot
    // change. The chain stops at the first failure, and a later parser therefore runs only when
    // the lists it checks its indices against are complete.
    const bool parsed =
        parse_sections(cursor, counts.sections, base_sections, context, function_sizes) &&
        parse_dependencies(cursor, counts.dependencies, strings, context) &&
        parse_imports(cursor, counts.imports, strings, context) &&
        parse_dependency_events(cursor, counts.dependency_events, strings, context) &&
        parse_links(cursor, counts.replacements, replacement_record_size, "replacements", "Replacement", base_sections,
                    context, context.replacements) &&
        parse_exports(cursor, counts.exports, strings, context) && parse_callbacks(cursor, counts.callbacks, context) &&
        parse_provided_events(cursor, counts.provided_events, strings, context) &&
        parse_links(cursor, counts.hooks, hook_record_size, "hooks", "Hook", base_sections, context, context.hooks) &&
        check_symbol_relocs(context);
    // The file has exactly one valid length; anything after the last hook is not ours.
    return parsed && cursor.remaining() == 0;
}

// Clears the context at the start and again after a failed parse or range check, so the caller
// gets either a full context with ok or an empty one with the reason. The function words are
// copied last, once nothing can fail any more.
SymbolFileResult read_mod_symbol_file(std::span<const uint8_t> symbol_data, std::span<const uint8_t> code_data,
                                      const BaseSectionMap& base_sections, Context& context) {
    context = Context{};
    // The length test comes first, so the comparison and the version read below stay within the
    // data. Input shorter than 12 bytes is reported as bad magic.
    if (symbol_data.size() < header_size ||
        std::memcmp(symbol_data.data(), file_magic.data(), file_magic.size()) != 0) {
        return SymbolFileResult::bad_magic;
    }
    if (load_u32(symbol_data.data() + file_magic.size()) != file_version) {
        return SymbolFileResult::bad_version;
    }

    std::vector<uint32_t> function_sizes;
    if (!parse_mod_symbols(symbol_data, base_sections, context, function_sizes)) {
        context = Context{};
        return SymbolFileResult::corrupt;
    }
    // Has to pass before the copy loop below, which reads the code data at these offsets without a
    // check of its own.
    if (const auto result = check_against_code(context, function_sizes, code_data.size());
        result != SymbolFileResult::ok) {
        context = Context{};
        return result;
    }

    // Words keep the code file's big-endian byte order, as function words do everywhere in
    // the translator.
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        Function& function = context.functions[i];
        // Leaves the word list empty. It also avoids calling memcpy with the data pointer of an
        // empty vector, which may be null.
        if (function_sizes[i] == 0) {
            continue;
        }
        // Exact, because parse_sections refused sizes that are not multiples of 4: 24 bytes become
        // 6 words, and the copy fills them completely.
        function.words.resize(function_sizes[i] / 4);
        std::memcpy(function.words.data(), code_data.data() + function_file_offset(context, function),
                    function_sizes[i]);
    }
    return SymbolFileResult::ok;
}

namespace {

// Collects the output in memory. A value that does not fit 32 bits does not stop the writing; it
// sets a flag that stays set, and write_mod_symbol_file looks at it once at the end instead of
// after each number.
class ByteWriter {
public:
    ByteWriter() { bytes_.reserve(1024); }

    // Least significant byte first, the reverse of load_u32.
    void u32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    // A count, index or length of the context, which the format holds in 32 bits.
    void number(std::size_t value) {
        // A value that is too large is still written, cut to its low 32 bits, so the record keeps
        // its length. The flag set here makes sure that such output is not returned.
        check_fits(value);
        u32(static_cast<uint32_t>(value));
    }
    void check_fits(std::size_t value) {
        if (value > std::numeric_limits<uint32_t>::max()) {
            too_large_ = true;
        }
    }
    void bytes(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
    // Pads by the length of the whole buffer, not of the string data. Both give the same result
    // because the strings start at 52.
    void pad_to_multiple_of_4() {
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }
    // Overwrites four bytes that must already have been written; it does not extend the buffer.
    void patch_u32(std::size_t offset, uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_[offset++] = static_cast<uint8_t>(value >> shift);
        }
    }

    std::size_t size() const { return bytes_.size(); }
    bool too_large() const { return too_large_; }
    // Moves the buffer out, so this is the last call to make on a writer.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    bool too_large_ = false;
};

// Position and length of one name in the string data.
struct NameRange {
    std::size_t start;
    std::size_t size;
};

// The functions of each section in file order. A reader numbers functions in file order, so
// the lists must name every function once, in index order, under its own section, or the
// indices in exports, callbacks, replacements and hooks would point elsewhere on reading.
std::optional<std::vector<std::vector<std::size_t>>> functions_in_file_order(const Context& context) {
    std::vector<std::vector<std::size_t>> lists;
    // Without ready-made lists, they are built from each function's own section index. Going
    // through the functions in order leaves every list sorted.
    if (context.section_functions.empty()) {
        lists.resize(context.sections.size());
        for (std::size_t i = 0; i < context.functions.size(); ++i) {
            const std::size_t section = context.functions[i].section_index;
            // A function with a section index out of range is left out here. The checks below then
            // find the gap in the numbering and refuse the context.
            if (section < lists.size()) {
                lists[section].push_back(i);
            }
        }
    } else if (context.section_functions.size() == context.sections.size()) {
        lists = context.section_functions;
    } else {
        std::printf("Internal error: the context lists functions for %zu sections, but has %zu sections. Please "
                    "report this issue.\n",
                    context.section_functions.size(), context.sections.size());
        return std::nullopt;
    }
    // The index that the next listed function must have, counted across all sections. Lists {0, 1}
    // and {2} pass. Lists {0, 2} and {1} fail at function 2, because a reader would number it 1.
    std::size_t next = 0;
    for (std::size_t section = 0; section < lists.size(); ++section) {
        for (const std::size_t index : lists[section]) {
            if (index != next || context.functions[index].section_index != section) {
                std::printf("Internal error: function %zu is not listed in index order under its own section. Please "
                            "report this issue.\n",
                            index);
                return std::nullopt;
            }
            ++next;
        }
    }
    // Catches functions missing at the end. With three functions and only 0 and 1 listed, next is
    // 2, which is also the function to report.
    if (next != context.functions.size()) {
        std::printf("Internal error: function %zu is not listed in index order under its own section. Please "
                    "report this issue.\n",
                    next);
        return std::nullopt;
    }
    return lists;
}

// Writes the records that parse_relocs reads, four words each: offset, type, target field and
// target vrom. When it returns false, part of the section is already in the buffer, so the caller
// has to drop the whole output.
bool write_relocs(ByteWriter& out, const Context& context, std::size_t section_index) {
    const Section& section = context.sections[section_index];
    for (std::size_t j = 0; j < section.relocs.size(); ++j) {
        const Reloc& reloc = section.relocs[j];
        out.u32(reloc.address - section.ram);
        out.u32(static_cast<uint32_t>(reloc.type));
        // Symbol targets are told apart by their special section numbers, which must be handled
        // before the number is used as an index below.
        if (reloc.target_section == event_section) {
            out.u32(reloc.symbol_index);
            out.u32(event_symbol_vrom);
        } else if (reloc.target_section == import_section) {
            out.u32(reloc.symbol_index);
            out.u32(import_symbol_vrom);
        } else if (reloc.target_section == absolute_section) {
            std::printf("Internal error: reloc %zu in section %zu references an absolute symbol and should have been "
                        "relocated already. Please report this issue.\n",
                        j, section_index);
            return false;
        } else {
            // The reference flag decides which table the section number belongs to. A base section
            // is written as its ROM address, which a reader maps back to a number, and a section
            // of the mod as the top bit plus its index, so section 5 becomes 0x80000005.
            const std::size_t available = reloc.reference ? context.reference_sections.size() : context.sections.size();
            if (reloc.target_section >= available) {
                std::printf("Internal error: reloc %zu in section %zu references section %u, but only %zu exist. "
                            "Please report this issue.\n",
                            j, section_index, static_cast<unsigned>(reloc.target_section), available);
                return false;
            }
            out.u32(reloc.target_section_offset);
            out.u32(reloc.reference ? context.reference_sections[reloc.target_section].rom
                                    : local_section_vrom + reloc.target_section);
        }
    }
    return true;
}

// Writes only the records, since the header already holds their number. Flag bits other than the
// defined one are dropped.
template <typename Link> void write_links(ByteWriter& out, const std::vector<Link>& links) {
    for (const Link& link : links) {
        out.u32(link.function_index);
        out.u32(link.base_section_vrom);
        out.u32(link.base_vram);
        out.u32(link.flags & link_flag_mask);
    }
}

} // namespace

// Writes the header, counts, strings, sections and link lists in the order parse_mod_symbols
// expects. Any failure gives an empty vector, which cannot be mistaken for a file because even an
// empty context produces 52 bytes.
std::vector<uint8_t> write_mod_symbol_file(const Context& context) {
    const auto section_functions = functions_in_file_order(context);
    if (!section_functions) {
        return {};
    }
    // Done before any output, because the names of exported functions are looked up by these
    // indices while the strings are written.
    for (const std::size_t index : context.exported_functions) {
        if (index >= context.functions.size()) {
            std::printf("Internal error: exported function %zu does not exist. Please report this issue.\n", index);
            return {};
        }
    }

    ByteWriter out;
    out.bytes(file_magic);
    out.u32(file_version);

    out.number(context.sections.size());
    out.number(context.dependencies.size());
    out.number(context.import_symbols.size());
    out.number(context.dependency_events.size());
    out.number(context.replacements.size());
    out.number(context.exported_functions.size());
    out.number(context.callbacks.size());
    out.number(context.event_symbols.size());
    out.number(context.hooks.size());
    // The length of the strings is known only after they are written, so a zero holds its place
    // until patch_u32 fills it in.
    const std::size_t string_size_offset = out.size();
    out.u32(0);

    const std::size_t strings_start = out.size();
    // Appends the name without a terminator and returns its place relative to the start of the
    // strings. For "ab" and then "cde" the ranges are 0, 2 and 2, 3, and the 5 bytes are padded to
    // 8 afterwards. Equal names are stored again each time.
    const auto add_name = [&](const std::string& name) {
        const NameRange range{out.size() - strings_start, name.size()};
        out.bytes(name);
        return range;
    };
    // The records come much later than the strings, so the ranges are kept here. Entry k of each
    // list belongs to entry k of the context list it was made from, and the loops below depend on
    // that.
    std::vector<NameRange> dependency_names, import_names, dependency_event_names, export_names, event_names;
    for (const std::string& name : context.dependencies) {
        dependency_names.push_back(add_name(name));
    }
    for (const ImportSymbol& import : context.import_symbols) {
        import_names.push_back(add_name(import.name));
    }
    for (const DependencyEvent& event : context.dependency_events) {
        dependency_event_names.push_back(add_name(event.event_name));
    }
    for (const std::size_t index : context.exported_functions) {
        export_names.push_back(add_name(context.functions[index].name));
    }
    for (const ReferenceSymbol& event : context.event_symbols) {
        event_names.push_back(add_name(event.name));
    }
    out.pad_to_multiple_of_4();
    // Includes the padding, since the parser takes exactly this many bytes and refuses a length
    // that is not a multiple of 4.
    const std::size_t string_data_size = out.size() - strings_start;
    // patch_u32 takes a value already cut to 32 bits, so the length has to be tested separately
    // here.
    out.check_fits(string_data_size);
    out.patch_u32(string_size_offset, static_cast<uint32_t>(string_data_size));

    for (std::size_t i = 0; i < context.sections.size(); ++i) {
        const Section& section = context.sections[i];
        // This list supplies both the count in the header and the records behind it, which keeps
        // the two in step. The records are in index order, so a reader gives each function the
        // index it has here.
        const auto& functions = (*section_functions)[i];
        out.u32(0);
        out.u32(section.rom);
        out.u32(section.ram);
        out.u32(section.size);
        out.u32(section.bss_size);
        out.number(functions.size());
        out.number(section.relocs.size());
        for (const std::size_t index : functions) {
            const Function& function = context.functions[index];
            out.u32(function.vram - section.ram);
            // Stored in bytes, while the context counts 32-bit words: 6 words are written as 24.
            out.number(function.words.size() * 4);
        }
        if (!write_relocs(out, context, i)) {
            return {};
        }
    }

    for (const NameRange& name : dependency_names) {
        // The reserved first word, which parse_dependencies skips.
        out.u32(0);
        out.number(name.start);
        out.number(name.size);
    }
    for (std::size_t k = 0; k < context.import_symbols.size(); ++k) {
        out.number(import_names[k].start);
        out.number(import_names[k].size);
        out.number(context.import_symbols[k].dependency_index);
    }
    for (std::size_t k = 0; k < context.dependency_events.size(); ++k) {
        out.number(dependency_event_names[k].start);
        out.number(dependency_event_names[k].size);
        out.number(context.dependency_events[k].dependency_index);
    }
    write_links(out, context.replacements);
    for (std::size_t k = 0; k < context.exported_functions.size(); ++k) {
        // Index first, then the name range, unlike imports and events, where the name range comes
        // first.
        out.number(context.exported_functions[k]);
        out.number(export_names[k].start);
        out.number(export_names[k].size);
    }
    for (const CallbackRecord& callback : context.callbacks) {
        out.number(callback.dependency_event_index);
        out.number(callback.function_index);
    }
    for (const NameRange& name : event_names) {
        out.number(name.start);
        out.number(name.size);
    }
    write_links(out, context.hooks);

    // Tested only now because each number written above can set the flag, up to the last event
    // name.
    if (out.too_large()) {
        std::printf("Internal error: the context holds a count, index or size that does not fit 32 bits. Please "
                    "report this issue.\n");
        return {};
    }
    return out.take();
}

} // namespace N64Plixo
