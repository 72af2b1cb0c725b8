/*
 * Turns the mini-game's linked ELF file into a cartridge image and the code tables that describe
 * it. build_minigame reads sections, symbols and relocations through ElfFile, packs each code
 * section into the ROM, and notes where it lies in the ROM, in the unpacked image and in guest
 * memory. Rows gather in the MiniGame's vectors, and refresh_tables then hands them to the tables,
 * so it has to follow the last change to a row. game_entry and expected_results work from a
 * finished game, since they depend on its final ROM bytes and segment sizes.
 */
#include "minigame_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include <xxhash.h>

#include "../support/segment_encoder.h"
#include "glue/boot_code.h"
#include "glue/translation_driver.h"
#include "plixo/native_table.h"
#include "plixo/rdram.h"
#include "test_support/build_path.h"

namespace glue::minigame {
namespace {

constexpr std::uint32_t kRomHeaderWord = 0x80371240u;
constexpr std::uint32_t kNameOffset = 0x20;
// Must equal DIRECTORY_ROM in minigame.h, where the game reads its directory. The four 12-byte
// entries end at 0x1130, below kMainRom.
constexpr std::uint32_t kDirectoryRom = 0x1100;
constexpr std::uint32_t kMainRom = 0x1350;
// The main segment has this fixed place in the unpacked image; the other segments follow one
// another from kSegmentImageBase.
constexpr std::uint32_t kMainImage = 0x1000;
constexpr std::uint32_t kSegmentImageBase = 0x1000000;
// ROM offset 0x1000 appears at this guest address in the boot's copy, so offset 0x1350 is found at
// 0x80300350.
constexpr std::uint32_t kCartridgeCopyGuest = 0x80300000u;
constexpr std::uint32_t kCartridgeCopyRom = 0x1000;
constexpr std::uint32_t kSectionTypeRel = 9;
constexpr std::uint32_t kSymbolTypeFunction = 2;
constexpr std::uint32_t kRelocHi16 = 5;
constexpr std::uint32_t kRelocLo16 = 6;

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (at + 4 > b.size()) {
        throw std::runtime_error("ELF read past its end");
    }
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (at + 2 > b.size()) {
        throw std::runtime_error("ELF read past its end");
    }
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
// The writes are unchecked: the caller must already have sized the vector to hold at + 4 bytes.
void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}
// Rounds up to a multiple of 16: 0x1351 becomes 0x1360, and 0x1350 stays as it is.
std::uint32_t align16(std::uint32_t v) {
    return (v + 15u) & ~15u;
}

struct ElfSection {
    std::string name;
    std::uint32_t type, address, offset, size, link, info;
};
struct ElfSymbol {
    std::string name;
    std::uint32_t value, size;
    std::uint8_t type;
    std::uint16_t section;
};
// The symbol index of a relocation is not kept, because add_self_relocs works out the target from
// the linked instructions.
struct ElfReloc {
    std::uint32_t offset;
    std::uint32_t type;
};

// Just enough of a 32-bit big-endian ELF: section headers, the symbol table, REL sections.
class ElfFile {
public:
    explicit ElfFile(const std::filesystem::path& path) {
        // A file that cannot be opened leaves bytes_ empty and so ends in the exception below.
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        // A 32-bit ELF header takes 0x34 bytes, so the header fields read below lie inside the
        // file. The literal is split because the E of ELF would otherwise be read as another hex
        // digit of the escape.
        if (bytes_.size() < 0x34 || std::memcmp(bytes_.data(),
                                                "\x7F"
                                                "ELF\x01\x02",
                                                6) != 0) {
            throw std::runtime_error(path.string() + ": not a 32-bit big-endian ELF file");
        }
        const std::uint32_t shoff = be32(bytes_, 0x20);
        const std::uint16_t shentsize = be16(bytes_, 0x2E), shnum = be16(bytes_, 0x30), shstrndx = be16(bytes_, 0x32);
        for (std::uint16_t i = 0; i < shnum; i++) {
            const std::size_t h = shoff + std::size_t{i} * shentsize;
            // The name table's own header may come later in the list, so name first holds the
            // string offset in decimal; the next loop replaces it with the text once all headers
            // are known.
            sections_.push_back({std::to_string(be32(bytes_, h)), be32(bytes_, h + 4), be32(bytes_, h + 12),
                                 be32(bytes_, h + 16), be32(bytes_, h + 20), be32(bytes_, h + 24),
                                 be32(bytes_, h + 28)});
        }
        for (ElfSection& s : sections_) {
            s.name = string_at(sections_.at(shstrndx).offset + std::stoul(s.name));
        }
        for (const ElfSection& s : sections_) {
            if (s.type == 2) { // SYMTAB
                // A symbol table's link field is the index of the section that holds its strings.
                const std::uint32_t strtab = sections_.at(s.link).offset;
                // Entries are 16 bytes. The low four bits of the byte at 12 are the symbol's type;
                // the upper four, its binding, are dropped.
                for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
                    symbols_.push_back({string_at(strtab + be32(bytes_, at)), be32(bytes_, at + 4),
                                        be32(bytes_, at + 8), static_cast<std::uint8_t>(bytes_.at(at + 12) & 0xF),
                                        be16(bytes_, at + 14)});
                }
            }
        }
    }

    std::size_t section_index(const std::string& name) const {
        for (std::size_t i = 0; i < sections_.size(); i++) {
            if (sections_[i].name == name) {
                return i;
            }
        }
        throw std::runtime_error("the mini-game has no section " + name);
    }
    const ElfSection& section(std::size_t index) const { return sections_.at(index); }
    std::vector<std::uint8_t> contents(std::size_t index) const {
        const ElfSection& s = sections_.at(index);
        // Widened before adding, so that an offset and size whose 32-bit sum wraps cannot pass the
        // check.
        if (std::size_t{s.offset} + s.size > bytes_.size()) {
            throw std::runtime_error("section " + s.name + " lies past the end of the file");
        }
        return {bytes_.begin() + s.offset, bytes_.begin() + s.offset + s.size};
    }
    std::vector<ElfReloc> relocs_of(std::size_t index) const {
        std::vector<ElfReloc> out;
        for (const ElfSection& s : sections_) {
            // The info field of a REL section is the index of the section its entries apply to.
            if (s.type == kSectionTypeRel && s.info == index) {
                for (std::uint32_t at = s.offset; at + 8 <= s.offset + s.size; at += 8) {
                    out.push_back({be32(bytes_, at), be32(bytes_, at + 4) & 0xFF});
                }
            }
        }
        return out;
    }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    // Returns the first symbol of that name in table order, whatever its type or section.
    std::uint32_t symbol(const std::string& name) const {
        for (const ElfSymbol& s : symbols_) {
            if (s.name == name) {
                return s.value;
            }
        }
        throw std::runtime_error("the mini-game has no symbol " + name);
    }

private:
    // Stops at a zero byte or at the end of the file; an offset past the end gives an empty
    // string.
    std::string string_at(std::size_t at) const {
        std::string s;
        while (at < bytes_.size() && bytes_[at] != 0) {
            s += static_cast<char>(bytes_[at++]);
        }
        return s;
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

// Grows the ROM with zeros when the bytes reach past its end, and otherwise overwrites what is
// there.
void place(std::vector<std::uint8_t>& rom, std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
    if (rom.size() < at + bytes.size()) {
        rom.resize(at + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), rom.begin() + at);
}

// HI16/LO16 pairs of a section that refer into the section itself, with the address each
// pair builds (taken from the linked instructions).
void add_self_relocs(MiniGame& game, const ElfFile& elf, std::size_t index, const std::vector<std::uint8_t>& code) {
    const ElfSection& s = elf.section(index);
    // Relocation offsets in the linked file are addresses, so the section's start is subtracted to
    // index its bytes.
    auto word_at = [&](std::uint32_t vram) { return be32(code, vram - s.address); };
    const std::vector<ElfReloc> relocs = elf.relocs_of(index);
    std::optional<std::uint32_t> hi;
    for (std::size_t i = 0; i < relocs.size(); i++) {
        const ElfReloc& r = relocs[i];
        std::uint32_t target = 0;
        if (r.type == kRelocHi16) {
            hi = word_at(r.offset) & 0xFFFF;
            // The address needs both halves, so a HI16 looks ahead to the next LO16. Several HI16
            // entries in a row may thus share one LO16.
            const auto lo = std::find_if(relocs.begin() + static_cast<std::ptrdiff_t>(i), relocs.end(),
                                         [](const ElfReloc& x) { return x.type == kRelocLo16; });
            if (lo == relocs.end()) {
                throw std::runtime_error("a HI16 relocation without its LO16");
            }
            // The low half is signed, as the instruction adds it: an upper half of 0x5001 with a
            // low half of 0x8010 gives 0x50010000 - 0x7FF0 = 0x50008010. Joining the halves with
            // an OR would be off by 0x10000 here.
            target = (*hi << 16) + static_cast<std::uint32_t>(static_cast<std::int16_t>(word_at(lo->offset) & 0xFFFF));
        } else if (r.type == kRelocLo16 && hi.has_value()) {
            // Uses the latest HI16, so one HI16 can serve several LO16 entries. A LO16 before the
            // first HI16 is skipped.
            target = (*hi << 16) + static_cast<std::uint32_t>(static_cast<std::int16_t>(word_at(r.offset) & 0xFFFF));
        } else {
            continue;
        }
        // Targets in other sections get no row. The address just past this section's last byte
        // counts as outside too.
        if (target < s.address || target >= s.address + s.size) {
            continue;
        }
        game.reloc_rows.push_back({r.offset, target, r.type == kRelocHi16 ? "R_MIPS_HI16" : "R_MIPS_LO16"});
    }
}

} // namespace

const char* MiniGame::keep(std::string name) {
    // The rows store this pointer, so names must not move its strings as it grows, and the strings
    // must outlive the rows' use.
    return names.emplace_back(std::move(name)).c_str();
}

// Searches the rows in section order and returns the first match; an unknown name throws.
std::uint32_t MiniGame::function_vram(const std::string& name) const {
    for (const GameFunctionRow& row : function_rows) {
        if (name == row.name) {
            return row.vram;
        }
    }
    throw std::runtime_error("no function " + name);
}

// Call again after changing any of the row vectors, or the tables will not match them.
void MiniGame::refresh_tables() {
    tables.sections = section_rows;
    tables.segments = segment_rows;
    tables.functions = function_rows;
    tables.relocs = reloc_rows;
    tables.ignored_functions = ignored;
    tables.patches = patch_rows;
    tables.hooks = hook_rows;
    tables.known_code_segments = known_rows;
}

MiniGame build_minigame(const std::filesystem::path& elf_path) {
    const ElfFile elf(elf_path);
    MiniGame game;

    // The cartridge: header word, name, then the segment directory and the segments.
    game.rom.assign(0x2000, 0);
    // Fills the ROM with a fixed pattern, the low byte of i * 13 + 7 (0x47 at offset 0x40). The
    // directory and the segments are written over it, and gaps between them inside the first
    // 0x2000 bytes keep it.
    for (std::size_t i = 0x40; i < game.rom.size(); i++) {
        game.rom[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    put_be32(game.rom, 0, kRomHeaderWord);
    // The name field is 20 bytes padded with spaces. The name is copied without its terminator and
    // must not be longer than the field.
    std::memset(game.rom.data() + kNameOffset, ' ', 20);
    std::memcpy(game.rom.data() + kNameOffset, kInternalName, std::strlen(kInternalName));

    // The order matters: .main has to come first, because an empty segment list marks it below.
    // The other three must follow the order of the indices that the game passes to load() and that
    // expected_results uses.
    const char* const section_names[] = {".main", ".ovl_a", ".ovl_b", ".tlbseg"};
    std::uint32_t rom_at = kMainRom;
    std::uint32_t image_at = kSegmentImageBase;
    for (const char* name : section_names) {
        const std::size_t index = elf.section_index(name);
        const ElfSection& s = elf.section(index);
        const std::vector<std::uint8_t> code = elf.contents(index);
        const std::vector<std::uint8_t> packed = test::encode_segment(code);
        BuiltSegment segment;
        // Skips the leading dot: ".main" becomes "main".
        segment.section = name + 1;
        segment.rom_offset = rom_at;
        segment.compressed_size = static_cast<std::uint32_t>(packed.size());
        segment.image_offset = game.segments.empty() ? kMainImage : image_at;
        segment.vram = s.address;
        segment.size = s.size;
        place(game.rom, rom_at, packed);
        rom_at = align16(rom_at + segment.compressed_size);
        if (!game.segments.empty()) {
            image_at = align16(image_at + s.size);
        }

        // The start indices are the current lengths of the shared row vectors, so the functions
        // and relocations of a section form one unbroken run. The two counts stay 0 until those
        // rows have been added. Comparing through std::string compares the text of the name, not
        // the pointers.
        GameSectionRow row{game.keep(segment.section),
                           segment.image_offset,
                           s.address,
                           s.size,
                           static_cast<std::uint32_t>(game.function_rows.size()),
                           0,
                           name == std::string(".tlbseg"),
                           static_cast<std::uint32_t>(game.reloc_rows.size()),
                           0};
        std::vector<ElfSymbol> functions;
        for (const ElfSymbol& symbol : elf.symbols()) {
            if (symbol.type == kSymbolTypeFunction && symbol.section == index) {
                functions.push_back(symbol);
            }
        }
        // The symbol table promises no address order, so the functions are put in order within
        // their section here.
        std::sort(functions.begin(), functions.end(),
                  [](const ElfSymbol& a, const ElfSymbol& b) { return a.value < b.value; });
        for (const ElfSymbol& f : functions) {
            game.function_rows.push_back({game.keep(f.name), f.value, f.size});
        }
        row.function_count = static_cast<std::uint32_t>(functions.size());
        if (row.relocatable) {
            add_self_relocs(game, elf, index, code);
        }
        // Gives 0 for sections that are not relocatable, since nothing was appended for them.
        row.reloc_count = static_cast<std::uint32_t>(game.reloc_rows.size()) - row.reloc_start;
        game.section_rows.push_back(row);
        game.segment_rows.push_back({segment.rom_offset, segment.image_offset});
        // The main segment gets no row here; the boot values set further down describe where it is
        // unpacked from and to.
        if (!game.segments.empty()) {
            game.known_rows.push_back({segment.rom_offset, segment.image_offset, segment.vram, segment.size});
        }
        // Added last, because the tests above rely on the list still being empty while .main is
        // handled.
        game.segments.push_back(segment);
    }

    // A segment of plain data, loaded through the same loader.
    std::vector<std::uint8_t> blob(0x300);
    // Gives runs of three equal bytes, from 0, 0, 0 up to 255, 255, 255; 0x300 bytes are just
    // enough for all 256 values without wrapping.
    for (std::size_t i = 0; i < blob.size(); i++) {
        blob[i] = static_cast<std::uint8_t>(i / 3);
    }
    game.data_blob_rom = rom_at;
    game.data_blob_size = static_cast<std::uint32_t>(blob.size());
    const std::vector<std::uint8_t> packed_blob = test::encode_segment(blob);
    place(game.rom, rom_at, packed_blob);
    rom_at = align16(rom_at + static_cast<std::uint32_t>(packed_blob.size()));
    // Sets the final length to the aligned end of the blob, which may cut the initial 0x2000 bytes
    // as well as extend them. It must come before the ROM is hashed.
    game.rom.resize(align16(rom_at), 0);

    // The directory the game reads: overlay A, overlay B, the TLB segment, the data blob.
    for (std::size_t i = 1; i < game.segments.size(); i++) {
        const BuiltSegment& s = game.segments[i];
        // Starts at segment 1 because the directory leaves out main: overlay A is entry 0 at
        // 0x1100 and the TLB segment entry 2 at 0x1118. The three words match SegmentEntry in
        // minigame.h and are big-endian, as the guest reads them.
        const std::uint32_t at = kDirectoryRom + static_cast<std::uint32_t>(i - 1) * 12;
        put_be32(game.rom, at, s.rom_offset);
        put_be32(game.rom, at + 4, s.compressed_size);
        put_be32(game.rom, at + 8, s.size);
    }
    // Entry 3, at 0x1124, which the game loads to DATA_LOAD_ADDRESS.
    const std::uint32_t blob_entry = kDirectoryRom + 3 * 12;
    put_be32(game.rom, blob_entry, game.data_blob_rom);
    put_be32(game.rom, blob_entry + 4, static_cast<std::uint32_t>(packed_blob.size()));
    put_be32(game.rom, blob_entry + 8, game.data_blob_size);

    game.ignored = {game.keep("mini_debug_print")};
    // The new word is a lui into $2 and replaces the function's first instruction. Only the upper
    // half of the constant changes; the lower half stays 0x2222, as expected_results shows.
    game.patch_rows = {
        {game.keep("patched_constant"), elf.symbol("patched_constant"), 0x3C020000u | kPatchedUpperHalf}};
    // Events 0 and 1 at the loader, 2 and 3 (memory clear and fill) at no instruction: rows
    // with vram 0 attach to a function's start, which triggers nothing at run time; event 4 at
    // the frame's graphics task.
    game.hook_rows = {{game.keep("load_segment"), elf.symbol("load_segment")},
                      {game.keep("load_segment"), elf.symbol("load_segment_done")},
                      {game.keep("frame_step"), 0},
                      {game.keep("frame_step"), 0},
                      {game.keep("frame_step"), elf.symbol("frame_step_hook")}};

    GameCodeTables& t = game.tables;
    t.native_functions = plixo::native_function_table;
    t.entry_vram = kEntry;
    t.total_sections = game.section_rows.size();
    t.boot.cartridge_copy_guest = kCartridgeCopyGuest;
    // The cartridge is seen from physical address 0x10000000, so the copy starts at 0x10001000.
    t.boot.cartridge_copy_physical = 0x10000000u + kCartridgeCopyRom;
    t.boot.cartridge_copy_size = 0x100000u;
    // The first range stops where the cartridge copy begins, so that clearing it leaves the packed
    // data alone. The result block is a range of its own, so words the game has not yet written
    // read as 0.
    t.boot.cleared_ranges = {{{0x80000400u, kCartridgeCopyGuest},
                              {kResultBlock, kResultBlock + static_cast<std::uint32_t>(kResultWords * 4)}}};
    // The added 4 skips the segment's header, so the stream starts at its first flag byte:
    // 0x80300000 + 0x350 + 4 = 0x80300354.
    t.boot.main_stream = kCartridgeCopyGuest + (kMainRom - kCartridgeCopyRom) + 4;
    t.boot.main_destination = kEntry;
    t.boot.expected_main_size = game.segments.front().size;
    t.boot.entry_stack_pointer = 0x803FF000u;
    t.boot.entry_a0 = kEntryA0;
    game.refresh_tables();
    return game;
}

std::filesystem::path built_elf_path() {
    return test_support::build_path(GLUE_MINIGAME_ELF);
}

plixo::GameEntry game_entry(const MiniGame& game) {
    plixo::GameEntry entry;
    // The hash covers the whole ROM, so an entry made before a change to game.rom no longer
    // matches it.
    entry.rom_hash = XXH3_64bits(game.rom.data(), game.rom.size());
    entry.internal_name = kInternalName;
    entry.game_id = kGameId;
    // Guest addresses are widened with their sign: 0x80000400 becomes 0xFFFFFFFF80000400.
    entry.entrypoint_vram = plixo::sign_extend_32(kEntry);
    entry.entrypoint = &game_entrypoint;
    entry.on_init = &on_game_init;
    return entry;
}

std::array<std::uint32_t, kResultWords> expected_results(const MiniGame& game) {
    // Listed by index in the result block, not in the order game_main writes them: the worker's
    // reply of 1060 is stored first but stands at index 6. A change to the indices in game.c needs
    // the same change here.
    return {
        kResultMagic,
        kEntryA0,                         // a0 set by the boot
        kPatchedUpperHalf << 16 | 0x2222, // the patched lui
        11 * 100 + 7,                     // overlay A
        23 * 1000 + 7 + 2,                // overlay B, at the same address, calling back
        0x200 + 0x10000 + 5,              // through the TLB, its data through relocations
        1000 + 10 + 20 + 30,              // the worker thread's reply
        2,                                // two VI messages
        0x300 + 0x20000 + 6,              // the TLB segment's state survived the call
        game.segments.at(1).size,         // decompressed sizes the loader reported
        game.segments.at(2).size,
        game.data_blob_size,
    };
}

} // namespace glue::minigame
