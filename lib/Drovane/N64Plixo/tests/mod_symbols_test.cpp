/*
 * Checks that mod symbol files are read into a Context, and written back from one, exactly as the
 * binary format demands. Reader tests build a RawFile, turn it into bytes, sometimes patch those
 * bytes, and hand them to the reader with a code image; the result code, the captured output and
 * the describe() text are then compared. Writer tests start from small_mod(), random_mod() or a
 * context just read, and feed the written bytes back to the reader where a file is expected.
 * Offsets, name positions and messages in many cases are worked out from full_mod(), so a change
 * there has to be carried into them.
 */
#include <N64Plixo/mod_symbols.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace N64Plixo {
namespace {

using ::testing::HasSubstr;

// Base-program sections the test mods refer to by ROM address.
const BaseSectionMap base_sections = {{0x001000, 0}, {0x0A0000, 1}, {0x1000000, 7}};

// A symbol file written field by field, independently of the writer, so the reader can be
// fed exactly the malformed input a case needs.
struct RawSection {
    // Bit 0 reads back as fixed_address and bit 1 as globally_loaded. The reader takes 0 or 3 and
    // refuses either bit alone.
    uint32_t flags = 0;
    // Offset of the section in the code file. A function's own file offset is this plus its
    // section_offset, as in 0x50 + 0x4 = 0x54 for the last function of full_mod().
    uint32_t rom = 0;
    uint32_t ram = 0x81000000;
    uint32_t size = 0;
    uint32_t bss_size = 0;
    std::vector<std::array<uint32_t, 2>> funcs;  // section_offset, size
    // The last field decides what field 8 means. With 0xFFFFFFFD it is the index of a provided
    // event and with 0xFFFFFFFE the index of an import. Otherwise it is an offset into the target
    // section, which is local when bit 31 is set (the low bits are then its index) and a base
    // section's ROM address when it is clear.
    std::vector<std::array<uint32_t, 4>> relocs; // section_offset, type, field 8, target_section_vrom
};

// The counts in the file come from the vector sizes, so they always agree with the records
// written. A test that needs a false count has to patch the result of bytes() afterwards. Nothing
// here checks indices or name ranges, which lets a case store any value it likes.
struct RawFile {
    uint32_t version = 1;
    std::string strings;
    std::vector<RawSection> sections;
    std::vector<std::array<uint32_t, 3>> dependencies;      // reserved word, name_start, name_size
    std::vector<std::array<uint32_t, 3>> imports;           // name_start, name_size, dependency
    // Records that repeat the same name and dependency are read as one event. Whatever refers to a
    // dependency event counts the distinct events, not these records.
    std::vector<std::array<uint32_t, 3>> dependency_events; // name_start, name_size, dependency
    // Function index, ROM address of the base section, address in base memory, flags. Hooks use
    // the same four fields.
    std::vector<std::array<uint32_t, 4>> replacements;
    std::vector<std::array<uint32_t, 3>> exports;   // function_index, name_start, name_size
    std::vector<std::array<uint32_t, 2>> callbacks; // dependency event, function_index
    std::vector<std::array<uint32_t, 2>> events;    // name_start, name_size
    std::vector<std::array<uint32_t, 4>> hooks;

    // Appends a name to the string data and returns {start, size}.
    std::array<uint32_t, 2> name(const std::string& text) {
        // The start has to be taken before the text is appended. From empty strings, "core" gives
        // {0, 4} and "other" then gives {4, 5}. There is no terminator and no search for an equal
        // name, so adding the same text twice stores it twice.
        const auto start = static_cast<uint32_t>(strings.size());
        strings += text;
        return {start, static_cast<uint32_t>(text.size())};
    }

    // Lays the file out in the order the reader expects: magic, version, ten counts, string data,
    // sections, then the link records block by block. The count order and the block order differ
    // only in that the string data size is the last count while the strings come first.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        // Writes the least significant byte first whatever the host's byte order, so 0x01020304
        // becomes 04 03 02 01.
        const auto u32 = [&](uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8) {
                out.push_back(static_cast<uint8_t>(value >> shift));
            }
        };
        // Generic, so that one lambda serves records of two, three and four fields. The fields go
        // out in array order with no padding between them.
        const auto records = [&](const auto& list) {
            for (const auto& record : list) {
                for (const uint32_t field : record) {
                    u32(field);
                }
            }
        };
        std::string padded = strings;
        // Rounds up to a multiple of 4, which the reader insists on: 6 bytes become 8, 44 stay 44
        // and an empty string stays empty. The padding is made on a copy, so later calls to name()
        // continue from the unpadded end.
        padded.resize((padded.size() + 3) / 4 * 4, '\0');
        out.insert(out.end(), {'P', 'L', 'X', 'O', 'S', 'Y', 'M', 'S'});
        u32(version);
        // The string count is the padded size, not the length of the names. The order of this list
        // fixes the offsets in CountField, so the two have to change together.
        for (const std::size_t count :
             {sections.size(), dependencies.size(), imports.size(), dependency_events.size(), replacements.size(),
              exports.size(), callbacks.size(), events.size(), hooks.size(), padded.size()}) {
            u32(static_cast<uint32_t>(count));
        }
        out.insert(out.end(), padded.begin(), padded.end());
        for (const RawSection& section : sections) {
            for (const uint32_t field :
                 {section.flags, section.rom, section.ram, section.size, section.bss_size,
                  static_cast<uint32_t>(section.funcs.size()), static_cast<uint32_t>(section.relocs.size())}) {
                u32(field);
            }
            // Functions and relocations follow directly after their own section's header, not in
            // blocks of their own. The position of a later section therefore depends on the counts
            // of those before it.
            records(section.funcs);
            records(section.relocs);
        }
        records(dependencies);
        records(imports);
        records(dependency_events);
        records(replacements);
        records(exports);
        records(callbacks);
        records(events);
        records(hooks);
        return out;
    }
};

// Byte offsets of the ten count words within the file. The first follows 8 bytes of magic and 4 of
// version, hence 12, and the last ends at 52, where the string data starts. The enum is unscoped
// so that its values convert to offsets without a cast.
enum CountField : std::size_t {
    count_sections = 12,
    count_dependencies = 16,
    count_imports = 20,
    count_dependency_events = 24,
    count_replacements = 28,
    count_exports = 32,
    count_callbacks = 36,
    count_events = 40,
    count_hooks = 44,
    count_string_data = 48,
};

// Overwrites four bytes in the file's little-endian order. There is no bounds check, so the caller
// must ensure that offset + 4 does not pass the end of the buffer.
void patch_u32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A canonical text of everything the reader fills, with maps in key order, so that two
// contexts compare equal exactly when their texts do and a mismatch shows where.
std::string describe(const Context& context) {
    std::ostringstream out;
    // Copies a hash map into an ordered one. Iteration order of the original may differ between
    // two maps with equal content, which would make equal contexts print different texts.
    const auto sorted = [](const auto& map) { return std::map(map.begin(), map.end()); };
    out << "flags " << context.references_relocatable << context.skip_reference_symbol_checks
        << context.all_calls_by_lookup << context.trace_mode << " rom " << context.rom.size() << "\n";
    for (const Section& s : context.sections) {
        out << "section " << s.name << " " << s.rom << " " << s.ram << " " << s.size << " " << s.bss_size << " "
            << s.relocatable << s.fixed_address << s.globally_loaded << " fv" << s.function_vrams.size() << " gp"
            << s.gp_ram_addr.has_value() << "\n";
        for (const Reloc& r : s.relocs) {
            out << "  reloc " << r.address << " " << r.target_section_offset << " " << r.symbol_index << " "
                << r.target_section << " " << static_cast<int>(r.type) << " " << r.reference << "\n";
        }
    }
    for (const Function& f : context.functions) {
        out << "function " << f.vram << " " << f.rom << " " << f.name << " " << f.section_index << " " << f.ignored
            << f.native << f.empty_body << " hooks" << f.hook_texts.size() << " words";
        for (const uint32_t word : f.words) {
            out << " " << word;
        }
        out << "\n";
    }
    // Only the length of each list is printed. That is enough to notice a list the reader should
    // have left out, but two contexts with different indices in equally long lists give the same
    // text.
    for (const auto& list : context.section_functions) {
        out << "section_functions " << list.size() << "\n";
    }
    for (const auto& [vram, indices] : sorted(context.functions_by_vram)) {
        out << "by_vram " << vram << ":";
        for (const std::size_t index : indices) {
            out << " " << index;
        }
        out << "\n";
    }
    for (const auto& [name, ref] : sorted(context.symbols_by_name)) {
        out << "symbol " << name << " " << ref.section_index << " " << ref.symbol_index << "\n";
    }
    for (const auto& [name, index] : sorted(context.dependencies_by_name)) {
        // Looks the index up with at(), so a map entry pointing past the dependency list throws
        // and fails the test instead of reading beyond the vector.
        out << "dependency " << name << " " << index << " " << context.dependencies.at(index) << "\n";
    }
    out << "dependencies " << context.dependencies.size() << "\n";
    for (const ImportSymbol& i : context.import_symbols) {
        out << "import " << i.name << " " << i.section_index << " " << i.section_offset << " " << i.is_function << " "
            << i.dependency_index << "\n";
    }
    for (const DependencyEvent& e : context.dependency_events) {
        out << "dependency_event " << e.dependency_index << " " << e.event_name << "\n";
    }
    // The outer index is printed with each entry, so the same event name under two dependencies
    // gives two different lines. Empty maps print nothing here; the line with the two map counts
    // below shows that they exist.
    for (std::size_t d = 0; d < context.dependency_events_by_name.size(); ++d) {
        for (const auto& [name, index] : sorted(context.dependency_events_by_name[d])) {
            out << "events_of " << d << " " << name << " " << index << "\n";
        }
    }
    for (std::size_t d = 0; d < context.dependency_imports_by_name.size(); ++d) {
        for (const auto& [name, index] : sorted(context.dependency_imports_by_name[d])) {
            out << "imports_of " << d << " " << name << " " << index << "\n";
        }
    }
    out << "per-dependency maps " << context.dependency_events_by_name.size() << " "
        << context.dependency_imports_by_name.size() << "\n";
    for (const FunctionReplacement& r : context.replacements) {
        out << "replacement " << r.function_index << " " << r.base_section_vrom << " " << r.base_vram << " " << r.flags
            << "\n";
    }
    for (const std::size_t index : context.exported_functions) {
        out << "export " << index << "\n";
    }
    for (const CallbackRecord& c : context.callbacks) {
        out << "callback " << c.function_index << " " << c.dependency_event_index << "\n";
    }
    for (const ReferenceSymbol& e : context.event_symbols) {
        out << "event " << e.name << " " << e.section_index << " " << e.section_offset << " " << e.is_function << "\n";
    }
    for (const FunctionHook& h : context.hooks) {
        out << "hook " << h.function_index << " " << h.base_section_vrom << " " << h.base_vram << " " << h.flags
            << "\n";
    }
    // Members the reader is expected to leave empty. Their sizes are part of the text so that
    // filling one by accident breaks the comparison. A test that compares with a context that has
    // reference sections must clear them first.
    out << "unread " << context.reference_sections.size() << " " << context.reference_symbols.size() << " "
        << context.section_index_remap.size() << " " << context.functions_by_name.size() << "\n";
    return out.str();
}

// The text each refused read must end up with. It is built during static initialization, before
// the tests run, and needs nothing from another source file's globals in this namespace.
const std::string empty_context = describe(Context{});

// A context holding something in every member, so a reset is visible.
Context stale_context() {
    Context context;
    // One default element is enough for the text to differ from empty_context. A reader that
    // appended to the context, or returned early without clearing it, would leave this entry
    // behind.
    context.sections.emplace_back();
    context.functions.emplace_back();
    context.dependencies.push_back("stale");
    context.add_event("stale");
    context.references_relocatable = true;
    return context;
}

// Keeps the printed diagnostics next to the result code, because the format's errors are told
// apart by their text while many share the code corrupt.
struct ReadOutcome {
    SymbolFileResult result;
    std::string output;
};

ReadOutcome read(const std::vector<uint8_t>& symbols, const std::vector<uint8_t>& code, Context& context) {
    // GoogleTest allows one stdout capture at a time, so each capture has to be fetched before the
    // next one starts. Callers of read() must not have one open.
    testing::internal::CaptureStdout();
    const SymbolFileResult result = read_mod_symbol_file(symbols, code, base_sections, context);
    return {result, testing::internal::GetCapturedStdout()};
}

// Code bytes 0, 1, 2, ... so every word read back names its own file offset.
std::vector<uint8_t> counting_code(std::size_t size) {
    std::vector<uint8_t> code(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The value wraps after 255, so an offset is only unambiguous in code of at most 256
        // bytes. The tests here use up to 0x60.
        code[i] = static_cast<uint8_t>(i);
    }
    return code;
}

uint32_t word_at(const std::vector<uint8_t>& code, std::size_t offset) {
    uint32_t word;
    // Copies the four bytes in host order, with no swap. The comparison with Function::words thus
    // expects the reader to keep the code bytes exactly as they lie in the file. The caller
    // guarantees that four bytes are available.
    std::memcpy(&word, code.data() + offset, 4);
    return word;
}

// Two sections with functions, relocations of every form and every kind of link record.
RawFile full_mod() {
    RawFile file;
    // The names are packed in this order at 0, 4, 9, 14, 19, 27 and 36 and end at 44. Expected
    // messages quote some of these positions. The order also matches the one in which the writer
    // emits names, which the byte-for-byte test relies on.
    const auto core = file.name("core");
    const auto other = file.name("other");
    const auto imp = file.name("imp_a");
    const auto imp2 = file.name("imp_b");
    const auto evt = file.name("on_frame");
    const auto exp = file.name("my_export");
    const auto provided = file.name("my_event");

    RawSection text;
    text.rom = 0x10;
    text.ram = 0x81000000;
    text.size = 0x40;
    text.bss_size = 0x20;
    // These get indices 0 to 2, and the single function of the second section gets 3, because
    // functions are numbered through the whole file. The third has size 0, which is valid and
    // yields a function without words.
    text.funcs = {{0x0, 0x10}, {0x10, 0x8}, {0x18, 0x0}};
    text.relocs = {
        {0x0, 5, 0, 0xFFFFFFFD},     // provided event 0
        {0x4, 0x106, 1, 0xFFFFFFFE}, // import 1; only the type's low byte counts
        {0x8, 4, 0x24, 0x80000001},  // local section 1
        {0xC, 2, 0x1234, 0x0A0000},  // base section 1
    };
    // Flags 3 make this section both fixed and global. It ends at 0x50 + 0x10 = 0x60, which is
    // exactly the code size the tests pass, so growing it by even four bytes puts it outside.
    RawSection data;
    data.flags = 3;
    data.rom = 0x50;
    data.ram = 0x81001000;
    data.size = 0x10;
    data.funcs = {{0x4, 0x8}};
    data.relocs = {{0x8, 6, 0x10, 0x80000000}};
    file.sections = {text, data};

    // The nonzero reserved word has to be ignored. The third record names "core" again, so three
    // records give only two dependencies, and index 2 is a valid record number but not a valid
    // dependency.
    file.dependencies = {{0xEE, core[0], core[1]}, {0, other[0], other[1]}, {0, core[0], core[1]}};
    file.imports = {{imp[0], imp[1], 0}, {imp2[0], imp2[1], 1}, {imp[0], imp[1], 0}};
    // The first two are the same event of the same dependency and become event 0; the third has
    // the same name under dependency 0 and becomes event 1. The callbacks below use those
    // collapsed indices.
    file.dependency_events = {{evt[0], evt[1], 1}, {evt[0], evt[1], 1}, {evt[0], evt[1], 0}};
    file.replacements = {{1, 0x1000, 0x80001234, 1}};
    file.exports = {{3, exp[0], exp[1]}};
    file.callbacks = {{1, 0}, {0, 2}};
    file.events = {{provided[0], provided[1]}};
    file.hooks = {{2, 0x1000000, 0x80400000, 0xFFFFFFFF}};
    return file;
}

TEST(ModSymbolFile, EmptyModIsTheHeaderAndZeroCounts) {
    std::vector<uint8_t> file = RawFile{}.bytes();
    // Magic of 8 bytes, version of 4 and ten counts of 4 bytes each: 8 + 4 + 40 = 52. There are no
    // strings, so no padding either.
    ASSERT_EQ(file.size(), 52u);
    // Starts from a filled context, so an accepted file with no records must still clear what was
    // there before.
    Context context = stale_context();
    const ReadOutcome outcome = read(file, {}, context);
    EXPECT_EQ(outcome.result, SymbolFileResult::ok);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(describe(context), empty_context);
}

TEST(ModSymbolFile, ReadsEveryRecordIntoTheContext) {
    // Exactly as long as the end of the last section, 0x60, so this also checks that a range
    // ending at the very end of the code is accepted.
    const std::vector<uint8_t> code = counting_code(0x60);
    Context context = stale_context();
    const ReadOutcome outcome = read(full_mod().bytes(), code, context);
    // Stops here on failure, since a refused file leaves the context empty and the element
    // accesses below would be out of range. The reader's message is shown as the cause.
    ASSERT_EQ(outcome.result, SymbolFileResult::ok) << outcome.output;
    EXPECT_EQ(outcome.output, "");

    ASSERT_EQ(context.sections.size(), 2u);
    const Section& text = context.sections[0];
    EXPECT_EQ(text.name, "mod_section_0");
    EXPECT_EQ(text.rom, 0x10u);
    EXPECT_EQ(text.ram, 0x81000000u);
    EXPECT_EQ(text.size, 0x40u);
    EXPECT_EQ(text.bss_size, 0x20u);
    EXPECT_TRUE(text.relocatable);
    EXPECT_FALSE(text.fixed_address);
    EXPECT_FALSE(text.globally_loaded);
    EXPECT_TRUE(text.function_vrams.empty());
    const Section& data = context.sections[1];
    EXPECT_EQ(data.name, "mod_section_1");
    // Both come from the value 3 in the section's flags; the first section has 0 and gets neither.
    EXPECT_TRUE(data.fixed_address);
    EXPECT_TRUE(data.globally_loaded);

    struct ExpectedReloc {
        uint32_t address, target_section_offset, symbol_index;
        uint16_t target_section;
        RelocType type;
        bool reference;
    };
    // The address is the section's ram plus the record's offset, as in 0x81001000 + 0x8 =
    // 0x81001008. Field 8 ends up in symbol_index for events and imports and in
    // target_section_offset otherwise, with the other of the two left at 0. The flag is false only
    // for targets in the mod's own sections. Type 0x106 reads as 6.
    const ExpectedReloc expected_relocs[] = {
        {0x81000000, 0, 0, event_section, RelocType::R_MIPS_HI16, true},
        {0x81000004, 0, 1, import_section, RelocType::R_MIPS_LO16, true},
        {0x81000008, 0x24, 0, 1, RelocType::R_MIPS_26, false},
        {0x8100000C, 0x1234, 0, 1, RelocType::R_MIPS_32, true},
        {0x81001008, 0x10, 0, 0, RelocType::R_MIPS_LO16, false},
    };
    // Joins the relocations of both sections, four and one, to compare them with a single table in
    // file order.
    std::vector<Reloc> relocs = text.relocs;
    relocs.insert(relocs.end(), data.relocs.begin(), data.relocs.end());
    ASSERT_EQ(relocs.size(), std::size(expected_relocs));
    for (std::size_t i = 0; i < relocs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(relocs[i].address, expected_relocs[i].address);
        EXPECT_EQ(relocs[i].target_section_offset, expected_relocs[i].target_section_offset);
        EXPECT_EQ(relocs[i].symbol_index, expected_relocs[i].symbol_index);
        EXPECT_EQ(relocs[i].target_section, expected_relocs[i].target_section);
        EXPECT_EQ(relocs[i].type, expected_relocs[i].type);
        EXPECT_EQ(relocs[i].reference, expected_relocs[i].reference);
    }

    struct ExpectedFunction {
        uint32_t vram, rom;
        uint16_t section;
        std::size_t words;
        const char* name;
    };
    // The word count is the record's size divided by 4. A name appears only on function 3, because
    // function records carry none and the export record supplies it.
    const ExpectedFunction expected_functions[] = {
        {0x81000000, 0x10, 0, 4, ""},
        {0x81000010, 0x20, 0, 2, ""},
        {0x81000018, 0x28, 0, 0, ""},
        {0x81001004, 0x54, 1, 2, "my_export"},
    };
    ASSERT_EQ(context.functions.size(), std::size(expected_functions));
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        SCOPED_TRACE(i);
        const Function& function = context.functions[i];
        EXPECT_EQ(function.vram, expected_functions[i].vram);
        EXPECT_EQ(function.rom, expected_functions[i].rom);
        EXPECT_EQ(function.section_index, expected_functions[i].section);
        EXPECT_EQ(function.name, expected_functions[i].name);
        ASSERT_EQ(function.words.size(), expected_functions[i].words);
        for (std::size_t w = 0; w < function.words.size(); ++w) {
            // For function 3 the first word is read at code offset 0x54, so it must consist of the
            // bytes 54 55 56 57. A reader that forgot to add the section's rom would find 04 05 06
            // 07 instead.
            EXPECT_EQ(function.words[w], word_at(code, function.rom + 4 * w)) << "word " << w;
        }
        EXPECT_EQ(context.functions_by_vram.at(function.vram), std::vector<std::size_t>{i});
    }
    EXPECT_TRUE(context.section_functions.empty());

    // Repeated dependency names collapse, and each distinct one gets its two maps.
    EXPECT_EQ(context.dependencies, (std::vector<std::string>{"core", "other"}));
    EXPECT_EQ(context.dependencies_by_name.at("other"), 1u);
    EXPECT_EQ(context.dependency_events_by_name.size(), 2u);
    EXPECT_EQ(context.dependency_imports_by_name.size(), 2u);

    // Unlike dependencies and dependency events, repeated imports are not merged. Both "imp_a"
    // records stay, so relocations can go on using the record index.
    ASSERT_EQ(context.import_symbols.size(), 3u);
    EXPECT_EQ(context.import_symbols[1].name, "imp_b");
    EXPECT_EQ(context.import_symbols[1].dependency_index, 1u);
    EXPECT_EQ(context.import_symbols[1].section_index, import_section);
    EXPECT_EQ(context.dependency_imports_by_name[0].at("imp_a"), 2u); // the later import of the name

    // The third record ends up at index 1 because the second repeats the first. Its dependency is
    // 0, which shows that the name alone does not make two events equal.
    ASSERT_EQ(context.dependency_events.size(), 2u);
    EXPECT_EQ(context.dependency_events[0].dependency_index, 1u);
    EXPECT_EQ(context.dependency_events[0].event_name, "on_frame");
    EXPECT_EQ(context.dependency_events[1].dependency_index, 0u);
    EXPECT_EQ(context.dependency_events_by_name[1].at("on_frame"), 0u);
    EXPECT_EQ(context.dependency_events_by_name[0].at("on_frame"), 1u);

    ASSERT_EQ(context.replacements.size(), 1u);
    EXPECT_EQ(context.replacements[0].function_index, 1u);
    EXPECT_EQ(context.replacements[0].base_section_vrom, 0x1000u);
    EXPECT_EQ(context.replacements[0].base_vram, 0x80001234u);
    EXPECT_EQ(context.replacements[0].flags, 1u);
    EXPECT_EQ(context.exported_functions, std::vector<std::size_t>{3});
    ASSERT_EQ(context.callbacks.size(), 2u);
    // The file stores the event first and the function second, so the record {0, 2} must come out
    // as function 2 on event 0. Mixing up the two fields would swap these values.
    EXPECT_EQ(context.callbacks[1].function_index, 2u);
    EXPECT_EQ(context.callbacks[1].dependency_event_index, 0u);
    ASSERT_EQ(context.event_symbols.size(), 1u);
    EXPECT_EQ(context.event_symbols[0].name, "my_event");
    EXPECT_EQ(context.event_symbols[0].section_index, event_section);
    EXPECT_TRUE(context.event_symbols[0].is_function);
    EXPECT_EQ(context.symbols_by_name.at("my_event").section_index, event_section);
    EXPECT_EQ(context.symbols_by_name.at("my_event").symbol_index, 0u);
    ASSERT_EQ(context.hooks.size(), 1u);
    EXPECT_EQ(context.hooks[0].flags, 0xFFFFFFFFu); // copied unchanged

    EXPECT_FALSE(context.references_relocatable);
    EXPECT_TRUE(context.skip_reference_symbol_checks);
    EXPECT_TRUE(context.rom.empty());
}

TEST(ModSymbolFile, HeaderErrors) {
    std::vector<uint8_t> valid = full_mod().bytes();
    std::vector<uint8_t> wrong_magic = valid;
    // Changes only the case of one letter, so the magic must be compared byte for byte.
    wrong_magic[3] = 'o';
    RawFile version2 = full_mod();
    version2.version = 2;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        SymbolFileResult expected;
    };
    // Magic and version together take 12 bytes. Anything shorter is reported as bad_magic even
    // when the magic itself is intact, as with eleven bytes. With exactly 12 the header passes and
    // the missing counts make the file corrupt. An unsupported version has its own result even
    // though the rest of the file is valid.
    const Case cases[] = {
        {"empty", {}, SymbolFileResult::bad_magic},
        {"eleven bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 11), SymbolFileResult::bad_magic},
        {"wrong magic", wrong_magic, SymbolFileResult::bad_magic},
        {"version 2", version2.bytes(), SymbolFileResult::bad_version},
        {"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 12), SymbolFileResult::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context context = stale_context();
        const ReadOutcome outcome = read(c.bytes, counting_code(0x60), context);
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(describe(context), empty_context);
    }
}

// Each case breaks one thing in an otherwise valid mod; all are refused as corrupt with
// the context left empty and, where the format has one, the reason printed.
TEST(ModSymbolFile, MalformedFilesAreCorrupt) {
    struct Case {
        const char* name;
        // Each case sets one of the two edits and leaves the other null. This one changes the
        // records before they become bytes, so counts and padding adjust by themselves.
        std::function<void(RawFile&)> edit_file;
        // Runs on the finished bytes, for damage a RawFile cannot express, such as a count that
        // disagrees with its records.
        std::function<void(std::vector<uint8_t>&)> edit_bytes;
        const char* message; // expected on standard output; empty for the silent failures
    };
    const auto file_edit = [](auto edit) { return std::function<void(RawFile&)>(edit); };
    // Gives the lambda a fixed signature, which the cases need because their own parameter is
    // declared auto.
    const auto byte_edit = [](auto edit) { return std::function<void(std::vector<uint8_t>&)>(edit); };
    // Several rows sit right at a limit. A relocation covers four bytes, so offset 0xD in a
    // section of 16 ends at 17 and fails, while 0xC would fit. A count of 0xFFFC sections is still
    // allowed and fails only for lack of data; 0xFFFD exceeds the limit itself. The wrapping rows
    // need sums wider than 32 bits: 0xFFFFFFFF + 4 would become 3, and 0xFFFFFFFE + 4 would become
    // 2, both within range.
    const std::vector<Case> cases = {
        {"trailing byte", nullptr, byte_edit([](auto& b) { b.push_back(0); }), ""},
        {"counts cut short", nullptr, byte_edit([](auto& b) { b.resize(40); }), ""},
        {"string data cut short", nullptr, byte_edit([](auto& b) { patch_u32(b, count_string_data, 0x10000); }), ""},
        {"string size not a multiple of 4", nullptr, byte_edit([](auto& b) { patch_u32(b, count_string_data, 6); }),
         "String data size of 6 is not a multiple of 4\n"},
        {"section header cut short", nullptr, byte_edit([](auto& b) { b.resize(52 + 44 + 10); }), ""},
        {"section count beyond the data", nullptr, byte_edit([](auto& b) { patch_u32(b, count_sections, 0xFFFC); }),
         ""},
        {"fixed but not global", file_edit([](RawFile& f) { f.sections[1].flags = 1; }), nullptr,
         "Fixed address sections that aren't globally loaded aren't currently supported\n"},
        {"global but not fixed", file_edit([](RawFile& f) { f.sections[1].flags = 2; }), nullptr,
         "A globally loaded section must have a fixed address\n"},
        {"function offset misaligned", file_edit([](RawFile& f) { f.sections[1].funcs[0][0] = 6; }), nullptr,
         "Function 0 in section 1 file offset is not a multiple of 4\n"},
        {"function offset misaligned by the section", file_edit([](RawFile& f) { f.sections[1].rom = 0x52; }), nullptr,
         "Function 0 in section 1 file offset is not a multiple of 4\n"},
        {"function size misaligned", file_edit([](RawFile& f) { f.sections[0].funcs[1][1] = 7; }), nullptr,
         "Function 1 in section 0 size is not a multiple of 4\n"},
        {"local section out of range", file_edit([](RawFile& f) { f.sections[0].relocs[2][3] = 0x80000002; }), nullptr,
         "Reloc 2 in section 0 references local section 2, but only 2 exist\n"},
        {"unknown base section", file_edit([](RawFile& f) { f.sections[0].relocs[3][3] = 0x2000; }), nullptr,
         "Reloc 3 in section 0 has a target section vrom (00002000) that doesn't match any original section\n"},
        {"dependency name beyond strings", file_edit([](RawFile& f) { f.dependencies[1][2] = 100; }), nullptr,
         "Dependency 1 has a name start of 4 and size of 100, which extend beyond the string data's total size of "
         "44\n"},
        {"name range that wraps 32 bits", file_edit([](RawFile& f) { f.dependencies[0][1] = 0xFFFFFFFF; }), nullptr,
         "Dependency 0 has a name start of 4294967295 and size of 4, which extend beyond"},
        {"import name beyond strings", file_edit([](RawFile& f) { f.imports[0][0] = 48; }), nullptr,
         "Import 0 has a name start of 48 and size of 5"},
        {"import of an unknown dependency", file_edit([](RawFile& f) { f.imports[1][2] = 3; }), nullptr,
         "Import 1 belongs to dependency 3, but only 2 dependencies were specified\n"},
        // Three dependency records name two dependencies: index 2 passes the header count
        // but there is no third dependency to hold the import.
        {"import of a collapsed dependency", file_edit([](RawFile& f) { f.imports[1][2] = 2; }), nullptr,
         "Import 1 belongs to dependency 2, but only 2 dependencies were specified\n"},
        {"dependency event name beyond strings", file_edit([](RawFile& f) { f.dependency_events[2][1] = 0x40; }),
         nullptr, "Dependency event 2 has a name start of"},
        {"dependency event of a collapsed dependency", file_edit([](RawFile& f) { f.dependency_events[2][2] = 2; }),
         nullptr, "Dependency event 2 belongs to dependency 2, but only 2 dependencies were specified\n"},
        {"replacement of a missing function", file_edit([](RawFile& f) { f.replacements[0][0] = 4; }), nullptr,
         "Replacement 0 uses function 4, but only 4 functions were specified\n"},
        {"replacement in an unknown base section", file_edit([](RawFile& f) { f.replacements[0][1] = 0x1004; }),
         nullptr, "Replacement 0 has a base section vrom (00001004) that doesn't match any original section\n"},
        {"export of a missing function", file_edit([](RawFile& f) { f.exports[0][0] = 4; }), nullptr,
         "Export 0 has a function index of 4, but the symbol file only has 4 functions\n"},
        {"export name beyond strings", file_edit([](RawFile& f) { f.exports[0][2] = 0xFFFFFFF0; }), nullptr,
         "Export 0 has a name start of"},
        {"function exported twice", file_edit([](RawFile& f) {
             // The new text makes the strings 49 bytes long, padded to 52, so both names are in
             // range and only the repeated function index is wrong.
             const auto again = f.name("again");
             f.exports.push_back({3, again[0], again[1]});
         }),
         nullptr, "Function 3 is exported twice (my_export and again)\n"},
        {"function exported twice under empty names", file_edit([](RawFile& f) {
             // Replaces the existing export by two of function 0 with empty names. A duplicate
             // check that looked for a name already set on the function would miss this, because
             // the name is still empty after the first export.
             f.exports = {{0, 0, 0}, {0, 0, 0}};
         }),
         nullptr, "Function 0 is exported twice ( and )\n"},
        // Three dependency event records hold two distinct events.
        {"callback of a collapsed dependency event", file_edit([](RawFile& f) { f.callbacks[0][0] = 2; }), nullptr,
         "Callback 0 is connected to dependency event 2, but only 2 dependency events were specified\n"},
        {"callback of a missing function", file_edit([](RawFile& f) { f.callbacks[1][1] = 9; }), nullptr,
         "Callback 1 uses function 9, but only 4 functions were specified\n"},
        {"event name beyond strings", file_edit([](RawFile& f) { f.events[0][0] = 45; }), nullptr,
         "Event 0 has a name start of 45 and size of 8, which extend beyond the string data's total size of 44\n"},
        {"hook of a missing function", file_edit([](RawFile& f) { f.hooks[0][0] = 0xFFFFFFFF; }), nullptr,
         "Hook 0 uses function 4294967295, but only 4 functions were specified\n"},
        {"hook in an unknown base section", file_edit([](RawFile& f) { f.hooks[0][1] = 0; }), nullptr,
         "Hook 0 has a base section vrom (00000000) that doesn't match any original section\n"},
        {"reloc past its section", file_edit([](RawFile& f) { f.sections[1].relocs[0][0] = 0xD; }), nullptr,
         "Reloc 0 in section 1 has a section offset of 13, which extends beyond the section's size of 16\n"},
        {"reloc offset that wraps 32 bits", file_edit([](RawFile& f) { f.sections[1].relocs[0][0] = 0xFFFFFFFE; }),
         nullptr, "Reloc 0 in section 1 has a section offset of 4294967294"},
        {"reloc of a missing import", file_edit([](RawFile& f) { f.sections[0].relocs[1][2] = 3; }), nullptr,
         "Reloc 1 in section 0 references import 3, but only 3 imports were specified\n"},
        {"reloc of a missing event", file_edit([](RawFile& f) { f.sections[0].relocs[0][2] = 1; }), nullptr,
         "Reloc 0 in section 0 references event 1, but only 1 events were specified\n"},
        {"section beyond the code", file_edit([](RawFile& f) { f.sections[1].size = 0x14; }), nullptr,
         "Section 1 has a rom of 00000050 and size of 20, which extend beyond the code file's size of 96\n"},
        {"section range that wraps 32 bits", file_edit([](RawFile& f) {
             // The end is 0xFFFFFFF0 + 0x10, which is 0 in 32 bits and would look like a range
             // inside the code file.
             f.sections[1].rom = 0xFFFFFFF0;
             // Without this the function in the section would be out of bounds first and give
             // code_out_of_bounds. The export goes too, because it refers to that function; the
             // remaining records use functions 0 to 2 only.
             f.sections[1].funcs.clear();
             f.exports.clear();
         }),
         nullptr, "Section 1 has a rom of FFFFFFF0 and size of 16"},
        {"more sections than indices", nullptr, byte_edit([](auto& b) { patch_u32(b, count_sections, 0xFFFD); }),
         "The symbol file has 65533 sections, but at most 65532 are supported\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so an edit cannot leak into the next one.
        RawFile file = full_mod();
        if (c.edit_file) {
            c.edit_file(file);
        }
        std::vector<uint8_t> bytes = file.bytes();
        if (c.edit_bytes) {
            c.edit_bytes(bytes);
        }
        Context context = stale_context();
        const ReadOutcome outcome = read(bytes, counting_code(0x60), context);
        EXPECT_EQ(outcome.result, SymbolFileResult::corrupt);
        if (*c.message == '\0') {
            // A row with no message demands silence. This has to be a separate check, because a
            // search for an empty substring succeeds on any output.
            EXPECT_EQ(outcome.output, "");
        } else {
            // A substring is enough, so some rows give only the start of a long message.
            EXPECT_THAT(outcome.output, HasSubstr(c.message));
        }
        // Records before the broken one may already have been stored when the error is found, so
        // this checks that a late failure clears them again.
        EXPECT_EQ(describe(context), empty_context);
    }
}

// A count the rest of the file cannot hold is refused before anything is sized from it: no
// multi-gigabyte reservation, no crash, and the block's own message.
TEST(ModSymbolFile, CountsLargerThanTheDataAreRefusedBeforeAllocating) {
    const std::vector<uint8_t> valid = full_mod().bytes();
    // Offsets of the second section's function and relocation counts.
    const std::size_t second_section = 52 + 44 + 28 + 3 * 8 + 4 * 16;
    struct Case {
        std::size_t offset;
        const char* message;
    };
    // Within a section header the function count is the sixth word and the relocation count the
    // seventh, hence + 20 and + 24. Those two messages show the count as a signed number, so
    // 0xFFFFFFFF appears as -1. Rows with an empty message do not check the text at all.
    const Case cases[] = {
        {count_sections, ""},
        {second_section + 20, "Failed to read funcs (count: -1)\n"},
        {second_section + 24, "Failed to read relocs (count: -1)\n"},
        {count_dependencies, "Failed to read dependencies (count: 4294967295)\n"},
        {count_imports, "Failed to read imports (count: 4294967295)\n"},
        {count_dependency_events, "Failed to read dependency events (count: 4294967295)\n"},
        {count_replacements, "Failed to read replacements (count: 4294967295)\n"},
        {count_exports, "Failed to read exports (count: 4294967295)\n"},
        {count_callbacks, "Failed to read callbacks (count: 4294967295)\n"},
        {count_events, "Failed to read events (count: 4294967295)\n"},
        {count_hooks, "Failed to read hooks (count: 4294967295)\n"},
        {count_string_data, ""},
    };
    // The values fail in different ways if sizes are computed in 32 bits. 0x10000000 records of 16
    // bytes make 0x100000000, which would wrap to 0 and seem to fit. 0xFFFFFFFC is a multiple of
    // 4, so as a string size it passes the alignment check and must be stopped by the length
    // check.
    for (const uint32_t huge : {0xFFFFFFFFu, 0xFFFFFFFCu, 0x10000000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << huge);
            std::vector<uint8_t> bytes = valid;
            patch_u32(bytes, c.offset, huge);
            Context context = stale_context();
            const ReadOutcome outcome = read(bytes, counting_code(0x60), context);
            EXPECT_EQ(outcome.result, SymbolFileResult::corrupt);
            // The messages in the table contain this particular count; for the other two values
            // only the result and the cleared context are compared.
            if (huge == 0xFFFFFFFF) {
                EXPECT_THAT(outcome.output, HasSubstr(c.message));
            }
            EXPECT_EQ(describe(context), empty_context);
        }
    }
}

TEST(ModSymbolFile, FunctionsBeyondTheCodeFileAreOutOfBounds) {
    struct Case {
        const char* name;
        std::function<void(RawFile&)> edit;
        std::size_t code_size;
    };
    // The last function of full_mod() occupies 0x54 to 0x5C, so 0x5B bytes of code cut off its
    // final byte. A size of 0x10 would take it to 0x64, past the end at 0x60. In the last row 0x50
    // + 0xFFFFFFB4 is 0x100000004, which would wrap to 4.
    const Case cases[] = {
        {"code one byte short of a function", [](RawFile&) {}, 0x5B},
        {"function past the end", [](RawFile& f) { f.sections[1].funcs[0][1] = 0x10; }, 0x60},
        // The section's file offset plus the record's offset pass 4 GiB; wrapped to 32 bits
        // they would land inside the code file.
        {"offset that wraps 32 bits", [](RawFile& f) { f.sections[1].funcs[0][0] = 0xFFFFFFB4; }, 0x60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawFile file = full_mod();
        c.edit(file);
        Context context = stale_context();
        const ReadOutcome outcome = read(file.bytes(), counting_code(c.code_size), context);
        // With 0x5B bytes of code the second section, which ends at 0x60, does not fit either. The
        // expected result is nevertheless the one for functions, so their bounds have to be
        // checked before the section range, which would report corrupt.
        EXPECT_EQ(outcome.result, SymbolFileResult::code_out_of_bounds);
        EXPECT_EQ(describe(context), empty_context);
    }
}

TEST(ModSymbolFile, FunctionOfMaximumSizeNeedsTheCodeNotMemory) {
    RawFile file;
    RawSection section;
    section.size = 0x10;
    // The largest size that is still a multiple of 4. Reserving words for it before comparing it
    // with the 16 bytes of code would take almost 4 GiB.
    section.funcs = {{0, 0xFFFFFFFC}};
    file.sections = {section};
    Context context;
    EXPECT_EQ(read(file.bytes(), counting_code(0x10), context).result, SymbolFileResult::code_out_of_bounds);

    // Parsing alone gets no code, so it accepts this size and returns it in a separate list, with
    // the function's words still empty. The comparison with the code and the filling of the words
    // belong to the step after it.
    std::vector<uint32_t> sizes;
    Context parsed;
    EXPECT_TRUE(parse_mod_symbols(file.bytes(), base_sections, parsed, sizes));
    EXPECT_EQ(sizes, std::vector<uint32_t>{0xFFFFFFFC});
    ASSERT_EQ(parsed.functions.size(), 1u);
    EXPECT_TRUE(parsed.functions[0].words.empty());
}

// A small mod that every writer case starts from: one section holding two functions.
Context small_mod() {
    Context context;
    Section section;
    section.rom = 0x20;
    section.ram = 0x81000000;
    section.size = 0x10;
    section.relocatable = true;
    section.name = "mod_section_0";
    context.sections.push_back(section);
    for (const uint32_t offset : {0u, 8u}) {
        Function function;
        function.vram = section.ram + offset;
        function.rom = section.rom + offset;
        // Two words are 8 bytes, so the functions at 0 and 8 fill the section of 0x10 bytes
        // without a gap.
        function.words = {0x03E00008, 0};
        // Uses the list's current length as the index of the function about to be added, so it
        // must come before the push_back.
        context.functions_by_vram[function.vram].push_back(context.functions.size());
        context.functions.push_back(function);
    }
    // The writer requires one list per section, with the function indices rising across the lists.
    // Several writer cases break exactly this line's value.
    context.section_functions = {{0, 1}};
    return context;
}

// Section flags are not written at all, and of the replacement and hook flags only the one
// defined bit.
TEST(ModSymbolFileWriter, WritesOnlyTheDefinedFlags) {
    Context context = small_mod();
    context.sections[0].fixed_address = true;
    context.sections[0].globally_loaded = true;
    // All bits are set here, and the hook below has every bit except the lowest. Reading back 1
    // and 0 shows that bit 0 is kept and the others are dropped.
    context.replacements.push_back({0, 0x1000, 0x80001000, 0xFFFFFFFF});
    context.hooks.push_back({1, 0x1000, 0x80002000, 0xFFFFFFFE});
    const std::vector<uint8_t> file = write_mod_symbol_file(context);
    ASSERT_GE(file.size(), 56u);
    // This context has no names, so there is no string data and the section header starts right
    // after the 52 bytes of header and counts. Its first word is the flags.
    EXPECT_EQ(file[52] | file[53] | file[54] | file[55], 0);

    Context read_back;
    // The section lies at 0x20 and has 0x10 bytes, so the code must be at least 0x30 long to be
    // accepted.
    ASSERT_EQ(read(file, counting_code(0x30), read_back).result, SymbolFileResult::ok);
    EXPECT_FALSE(read_back.sections.at(0).fixed_address);
    EXPECT_FALSE(read_back.sections.at(0).globally_loaded);
    EXPECT_EQ(read_back.replacements.at(0).flags, 1u);
    EXPECT_EQ(read_back.hooks.at(0).flags, 0u);
}

TEST(ModSymbolFileWriter, EventRelocSurvivesARoundTrip) {
    Context context = small_mod();
    context.add_event("ev0");
    context.add_event("ev1");
    Reloc reloc;
    reloc.address = 0x81000004;
    reloc.target_section = event_section;
    // The second event is used because an index of 0 could not be told apart from a field that was
    // never written.
    reloc.symbol_index = 1;
    reloc.type = RelocType::R_MIPS_LO16;
    reloc.reference = true;
    reloc.target_section_offset = 0;
    context.sections[0].relocs.push_back(reloc);

    const std::vector<uint8_t> file = write_mod_symbol_file(context);
    // The names "ev0" and "ev1" take 6 bytes, padded to 8. After them come the section header of
    // 28 bytes and two function records of 8, which puts the relocation at 104.
    const std::size_t reloc_offset = 52 + 8 + 28 + 2 * 8;
    ASSERT_GE(file.size(), reloc_offset + 16);
    EXPECT_EQ(file[reloc_offset + 8], 1);     // symbol index in field 8
    EXPECT_EQ(file[reloc_offset + 12], 0xFD); // target_section_vrom
    // Together with the 0xFD before them these three bytes form 0xFFFFFFFD, least significant byte
    // first. The AND is 0xFF only if each of them is.
    EXPECT_EQ(file[reloc_offset + 13] & file[reloc_offset + 14] & file[reloc_offset + 15], 0xFF);

    Context read_back;
    ASSERT_EQ(read(file, counting_code(0x30), read_back).result, SymbolFileResult::ok);
    const Reloc& again = read_back.sections[0].relocs.at(0);
    EXPECT_EQ(again.address, reloc.address);
    EXPECT_EQ(again.target_section, event_section);
    EXPECT_EQ(again.symbol_index, 1u);
    EXPECT_EQ(again.target_section_offset, 0u);
    EXPECT_EQ(again.type, RelocType::R_MIPS_LO16);
    EXPECT_TRUE(again.reference);
}

TEST(ModSymbolFileWriter, ContextsTheFormatCannotHoldWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(Context&)> edit;
        const char* message;
    };
    // Adds a relocation at the start of the only section and leaves its type and symbol index at
    // their defaults, since these cases are about the target section.
    const auto add_reloc = [](Context& context, uint16_t target, bool reference) {
        Reloc reloc;
        reloc.address = 0x81000000;
        reloc.target_section = target;
        reloc.reference = reference;
        context.sections[0].relocs.push_back(reloc);
    };
    // small_mod() has one section, two functions and no reference sections. That makes local
    // section 1, reference section 0 and function 2 the first index out of range of their kind.
    const Case cases[] = {
        {"absolute reloc", [&](Context& c) { add_reloc(c, absolute_section, false); },
         "Internal error: reloc 0 in section 0 references an absolute symbol and should have been relocated "
         "already. Please report this issue.\n"},
        {"local section out of range", [&](Context& c) { add_reloc(c, 1, false); },
         "Internal error: reloc 0 in section 0 references section 1, but only 1 exist. Please report this issue.\n"},
        {"reference section out of range", [&](Context& c) { add_reloc(c, 0, true); },
         "Internal error: reloc 0 in section 0 references section 0, but only 0 exist. Please report this issue.\n"},
        {"function lists out of index order",
         [](Context& c) {
             c.section_functions = {{1, 0}};
         },
         "Internal error: function 1 is not listed in index order"},
        {"function missing from the lists", [](Context& c) { c.section_functions = {{0}}; },
         "Internal error: function 1 is not listed in index order"},
        {"function under another section",
         [](Context& c) {
             // The second section is a copy of the first, and function 1 is listed under it
             // although its own section_index was never changed. The lists are in index order and
             // complete, so only the comparison with the function's own section can catch this.
             c.sections.push_back(c.sections[0]);
             c.section_functions = {{0}, {1}};
         },
         "Internal error: function 1 is not listed in index order"},
        {"lists for fewer sections", [](Context& c) { c.sections.push_back(c.sections[0]); },
         "Internal error: the context lists functions for 1 sections, but has 2 sections."},
        {"export of a missing function", [](Context& c) { c.exported_functions = {2}; },
         "Internal error: exported function 2 does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context context = small_mod();
        c.edit(context);
        testing::internal::CaptureStdout();
        const std::vector<uint8_t> file = write_mod_symbol_file(context);
        const std::string output = testing::internal::GetCapturedStdout();
        // An empty vector is how the writer reports failure, since even a context without any
        // records yields the 52 bytes of header.
        EXPECT_TRUE(file.empty());
        EXPECT_THAT(output, HasSubstr(c.message));
    }
}

TEST(ModSymbolFileWriter, ContextAsReadWritesBackTheSameFile) {
    // The reader fills no per-section function lists; the writer takes the functions' own
    // sections instead, so a mod read from a file writes back byte for byte.
    RawFile raw = full_mod();
    // Only what the writer reproduces: no repeated names, no reserved bytes, no section
    // flags, no undefined flag bits and relocation types of one byte.
    raw.dependencies = {{0, 0, 4}, {0, 4, 5}};
    // Removes the second "imp_a". Relocations in the file use import 1 at most, so the remaining
    // two are enough.
    raw.imports.pop_back();
    raw.dependency_events.resize(1);
    // The original first callback used event 1, which disappears with the shortened event list, so
    // both now use event 0.
    raw.callbacks = {{0, 0}, {0, 2}};
    // The original type is 0x106, of which the reader keeps only 6; the writer could not restore
    // the upper bits.
    raw.sections[0].relocs[1][1] = 6;
    raw.sections[1].flags = 0;
    raw.hooks[0][3] = 1;
    const std::vector<uint8_t> file = raw.bytes();
    Context context;
    ASSERT_EQ(read(file, counting_code(0x60), context).result, SymbolFileResult::ok);
    // The reader knows base sections only as the indices in the map. To write the relocation
    // against base section 1, the writer has to turn that index back into a ROM address, so the
    // entry at index 1 needs its rom. Entry 0 is there only to give it that position.
    context.reference_sections.resize(2);
    context.reference_sections[1].rom = 0x0A0000;
    EXPECT_EQ(write_mod_symbol_file(context), file);
}

// Random mods within everything the format can express and the reader accepts.
struct RandomMod {
    // The three members belong together: words in the context are copied from code, and the map's
    // keys are the ROM addresses of the context's reference sections.
    Context context;
    std::vector<uint8_t> code;
    BaseSectionMap base_sections;
};

RandomMod random_mod(std::mt19937& rng) {
    // Returns 0 to bound - 1. The bound must not be 0, because the subtraction would wrap, so each
    // use with a variable bound below is guarded by a check that the list or count is not empty.
    const auto below = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng); };
    const auto word = [&] { return static_cast<uint32_t>(rng()); };
    // With only 1000 possible endings names can repeat, which lets duplicates occur now and then.
    const auto name = [&](const char* prefix) { return prefix + std::to_string(below(1000)); };
    RandomMod mod;
    Context& context = mod.context;

    const std::size_t num_reference_sections = below(4);
    for (std::size_t i = 0; i < num_reference_sections; ++i) {
        ReferenceSection reference;
        reference.rom = 0x1000 * static_cast<uint32_t>(i + 1); // bit 31 clear, distinct
        context.reference_sections.push_back(reference);
        mod.base_sections[reference.rom] = static_cast<uint16_t>(i);
    }

    const std::size_t num_sections = below(4);
    // Drawn before the sections because their relocations pick event indices. The events
    // themselves are added later, and exactly this many times.
    const std::size_t num_events = below(4);
    std::size_t num_functions = 0;
    uint32_t rom = 0;
    for (std::size_t i = 0; i < num_sections; ++i) {
        Section section;
        section.rom = rom;
        // A section takes at most 64 bytes plus less than 0x100 of bss, so steps of 0x10000 keep
        // the sections apart in memory even with the small shift added here.
        section.ram = 0x81000000 + 0x10000 * static_cast<uint32_t>(i) + 4 * static_cast<uint32_t>(below(16));
        section.bss_size = word() % 0x100;
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        std::vector<std::size_t> functions;
        uint32_t offset = 4 * static_cast<uint32_t>(below(3));
        for (std::size_t f = below(4); f > 0; --f) {
            Function function;
            function.vram = section.ram + offset;
            function.rom = section.rom + offset;
            function.section_index = static_cast<uint16_t>(i);
            // Can be 0 words. The next function then starts at the same address, and
            // functions_by_vram holds both indices for it.
            function.words.resize(below(5));
            for (uint32_t& w : function.words) {
                w = word();
            }
            offset += 4 * static_cast<uint32_t>(function.words.size());
            context.functions_by_vram[function.vram].push_back(context.functions.size());
            context.functions.push_back(std::move(function));
            // num_functions runs in step with the size of context.functions, so the value stored
            // is the function's index in the whole mod and the lists keep the order the writer
            // demands.
            functions.push_back(num_functions++);
        }
        section.size = offset + 4 * static_cast<uint32_t>(below(3));
        // Goes through the four-byte slots that lie wholly inside the section. A section of size 0
        // gets no relocation.
        for (uint32_t reloc_offset = 0; reloc_offset + 4 <= section.size; reloc_offset += 4) {
            if (below(3) != 0) {
                continue;
            }
            Reloc reloc;
            reloc.address = section.ram + reloc_offset;
            // One byte only, since higher bits would not survive the file.
            reloc.type = static_cast<RelocType>(word() & 0xFF);
            switch (below(4)) {
            case 0:
                if (num_events == 0) {
                    // Moves on to the next slot of the loop around the switch, so the relocation
                    // is dropped rather than added with no valid target.
                    continue;
                }
                reloc.target_section = event_section;
                reloc.symbol_index = static_cast<uint32_t>(below(num_events));
                // In the file an event's index takes up the field that otherwise holds the offset,
                // so a nonzero offset here would be lost. For the same reason the other forms keep
                // symbol_index at 0.
                reloc.target_section_offset = 0;
                reloc.reference = true;
                break;
            case 1:
                if (num_reference_sections == 0) {
                    continue;
                }
                reloc.target_section = static_cast<uint16_t>(below(num_reference_sections));
                reloc.target_section_offset = word();
                reloc.symbol_index = 0;
                reloc.reference = true;
                break;
            default:
                reloc.target_section = static_cast<uint16_t>(below(num_sections));
                reloc.target_section_offset = word();
                reloc.symbol_index = 0;
                reloc.reference = false;
                break;
            }
            section.relocs.push_back(reloc);
        }
        // Added even when the section has no functions, because the number of lists has to equal
        // the number of sections.
        context.section_functions.push_back(std::move(functions));
        context.sections.push_back(std::move(section));
        // The next section starts directly behind this one or after a gap of four bytes.
        rom += context.sections.back().size + 4 * static_cast<uint32_t>(below(2));
    }
    // Leaves up to 7 bytes behind the sections, as code that no section covers is accepted and
    // need not be a multiple of 4.
    mod.code.resize(rom + below(8));
    for (uint8_t& byte : mod.code) {
        byte = static_cast<uint8_t>(rng());
    }
    for (Function& function : context.functions) {
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // a length of 0.
        if (function.words.empty()) {
            continue;
        }
        // Replaces the random words chosen earlier by the bytes at the function's place in the
        // code. The reader takes its words from there, so any other content would fail the
        // comparison.
        std::memcpy(function.words.data(), mod.code.data() + function.rom, 4 * function.words.size());
    }

    for (std::size_t d = below(4); d > 0; --d) {
        const std::string dependency = name("mod_");
        // Repeated names are skipped, just as the reader merges them. Every new name also gets its
        // two maps, so the three vectors stay equally long.
        if (context.dependencies_by_name.try_emplace(dependency, context.dependencies.size()).second) {
            context.dependencies.push_back(dependency);
            context.dependency_events_by_name.emplace_back();
            context.dependency_imports_by_name.emplace_back();
        }
    }
    if (!context.dependencies.empty()) {
        for (std::size_t i = below(5); i > 0; --i) {
            context.add_import(name("import_"), below(context.dependencies.size()));
        }
        for (std::size_t i = below(5); i > 0; --i) {
            std::size_t index;
            context.add_dependency_event(name("event_"), below(context.dependencies.size()), index);
        }
    }
    // Import relocations need the imports, which come after the sections.
    for (Section& section : context.sections) {
        for (Reloc& reloc : section.relocs) {
            // Turns about a quarter of the relocations into import references, keeping only
            // address and type. The offset becomes 0, because the import index takes its field in
            // the file.
            if (!context.import_symbols.empty() && below(4) == 0) {
                reloc = Reloc{reloc.address,  0,          static_cast<uint32_t>(below(context.import_symbols.size())),
                              import_section, reloc.type, true};
            }
        }
    }
    for (std::size_t e = 0; e < num_events; ++e) {
        // The name may repeat an earlier one. Relocations refer to events by index, so the number
        // of calls is what has to match.
        context.add_event(name("provided_"));
    }
    if (num_functions > 0) {
        for (std::size_t i = 0; i < num_functions; ++i) {
            if (below(3) == 0) {
                context.exported_functions.push_back(i);
                // The reader names a function after its export and leaves the others unnamed, so
                // the expected context has to do the same.
                context.functions[i].name = name("export_");
            }
        }
        // The order of the export records has to survive by itself. Left in rising order, a reader
        // or writer that sorted them would go unnoticed.
        std::shuffle(context.exported_functions.begin(), context.exported_functions.end(), rng);
        for (std::size_t i = below(3); i > 0 && !context.dependency_events.empty(); --i) {
            context.add_callback(below(context.dependency_events.size()), below(num_functions));
        }
        if (num_reference_sections > 0) {
            for (std::size_t i = below(3); i > 0; --i) {
                const uint32_t vrom = context.reference_sections[below(num_reference_sections)].rom;
                // Values in braces are evaluated from left to right, so the random draws happen in
                // a fixed order. The flags are limited to the one bit that the writer keeps.
                context.replacements.push_back(
                    {static_cast<uint32_t>(below(num_functions)), vrom, 0x80000000 | word(), word() & 1});
                context.hooks.push_back(
                    {static_cast<uint32_t>(below(num_functions)), vrom, 0x80000000 | word(), word() & 1});
            }
        }
    }
    return mod;
}

TEST(ModSymbolFile, RandomModsSurviveARoundTrip) {
    // The fixed seed makes a failing iteration repeatable on the same standard library. The
    // results of uniform_int_distribution and shuffle may differ between libraries, so another
    // platform can see other mods.
    std::mt19937 rng(1234);
    for (int iteration = 0; iteration < 300; ++iteration) {
        SCOPED_TRACE(iteration);
        const RandomMod mod = random_mod(rng);
        const std::vector<uint8_t> file = write_mod_symbol_file(mod.context);
        ASSERT_FALSE(file.empty());
        Context read_back = stale_context();
        // The helper read() passes the fixed base sections of this file, while each random mod has
        // its own map, so the capture is done here by hand.
        testing::internal::CaptureStdout();
        const SymbolFileResult result = read_mod_symbol_file(file, mod.code, mod.base_sections, read_back);
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, SymbolFileResult::ok) << output;

        // What the reader does not fill: the base program's sections (it sees only their ROM
        // addresses) and the per-section function lists.
        Context expected = mod.context;
        expected.reference_sections.clear();
        // The text contains a line for each of these lists and the number of reference sections,
        // so leaving either in would make the texts differ.
        expected.section_functions.clear();
        ASSERT_EQ(describe(read_back), describe(expected));

        // Given the base sections back, the context read writes the very same file.
        read_back.reference_sections = mod.context.reference_sections;
        EXPECT_EQ(write_mod_symbol_file(read_back), file);
    }
}

// Fixture for the damage tests: a valid file exercising every block.
std::vector<uint8_t> damage_fixture() {
    return full_mod().bytes();
}

// The invariant behind the damage tests: a file is either accepted or leaves nothing in the
// context. What an accepted file contains is not compared, since damaged names or addresses can
// still be valid values.
void expect_refused_or_whole(const std::vector<uint8_t>& bytes, SymbolFileResult& result) {
    Context context = stale_context();
    testing::internal::CaptureStdout();
    result = read_mod_symbol_file(bytes, counting_code(0x60), base_sections, context);
    // The text is thrown away, but it has to be fetched to end the capture before the next call
    // starts one.
    testing::internal::GetCapturedStdout();
    if (result != SymbolFileResult::ok) {
        EXPECT_EQ(describe(context), empty_context);
    }
}

TEST(ModSymbolFileDamage, EveryTruncationIsRefused) {
    const std::vector<uint8_t> valid = damage_fixture();
    for (std::size_t length = 0; length < valid.size(); ++length) {
        SCOPED_TRACE(length);
        SymbolFileResult result;
        expect_refused_or_whole(std::vector<uint8_t>(valid.begin(), valid.begin() + length), result);
        // The first 12 bytes hold magic and version, so shorter pieces fail there. From 12 on the
        // header is intact and some later part is missing, down to the last case, which lacks a
        // single byte.
        EXPECT_EQ(result, length < 12 ? SymbolFileResult::bad_magic : SymbolFileResult::corrupt);
    }
}

// Every byte of the file replaced in turn: the reader either accepts a file that is still
// valid or refuses it with an empty context, and never reads out of bounds (ASan) or reserves
// memory for counts the data cannot hold. A count byte set to 0xFF always asks for more
// records than the file has.
TEST(ModSymbolFileDamage, EveryByteReplacedIsReadSafely) {
    const std::vector<uint8_t> valid = damage_fixture();
    for (std::size_t offset = 0; offset < valid.size(); ++offset) {
        // The lowest and the highest bit are flipped to get values next to the original and far
        // from it. Where the byte already is 0x00 or 0xFF, one of the four leaves the file
        // unchanged and it is simply accepted.
        for (const int replacement : {0x00, 0xFF, valid[offset] ^ 0x01, valid[offset] ^ 0x80}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " value " << replacement);
            std::vector<uint8_t> bytes = valid;
            bytes[offset] = static_cast<uint8_t>(replacement);
            SymbolFileResult result;
            expect_refused_or_whole(bytes, result);
            // Offsets 12 to 51 are the ten counts. The last condition skips a byte that already
            // was 0xFF, because the file would then still be valid.
            if (offset >= 12 && offset < 52 && replacement == 0xFF && valid[offset] != 0xFF) {
                EXPECT_EQ(result, SymbolFileResult::corrupt);
            }
        }
    }
}

// A fixed number of seeded random mutations (several bytes changed, inserted or removed at
// once), reaching combinations the single-byte sweep cannot.
TEST(ModSymbolFileDamage, SeededMutationsAreReadSafely) {
    const std::vector<uint8_t> valid = damage_fixture();
    std::mt19937 rng(77);
    int accepted = 0;
    for (int iteration = 0; iteration < 5000; ++iteration) {
        std::vector<uint8_t> bytes = valid;
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
            // Can equal the length, which lets an insertion append at the very end. The cases that
            // change or erase a byte test for that position and do nothing there.
            const std::size_t at = rng() % (bytes.size() + 1);
            switch (rng() % 4) {
            case 0:
                if (at < bytes.size()) {
                    bytes[at] = static_cast<uint8_t>(rng());
                }
                break;
            case 1:
                if (at + 4 <= bytes.size()) {
                    // Rounds down to a multiple of 4, where the fields of an undamaged file start,
                    // to replace a whole field at once. The check above used the larger offset, so
                    // the rounded one fits too. After an insertion or erasure the write may
                    // straddle two fields.
                    patch_u32(bytes, at & ~std::size_t{3}, static_cast<uint32_t>(rng()));
                }
                break;
            case 2:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
                break;
            default:
                if (at < bytes.size()) {
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            }
        }
        SCOPED_TRACE(iteration);
        SymbolFileResult result;
        expect_refused_or_whole(bytes, result);
        accepted += result == SymbolFileResult::ok;
    }
    // Most mutations must be caught; a handful land in names or free-form fields.
    EXPECT_LT(accepted, 1000);
}

} // namespace
} // namespace N64Plixo
