/*
 * Turns the bytes of a guest ELF file into a GuestElf and copies its segments into RDRAM. The
 * parser checks the file header first, then collects loadable segments, then symbols, and last the
 * sections and relocations. File reads go through a bounds-checked big-endian reader or follow an
 * explicit range check, so a truncated file ends in std::runtime_error. Placing is a separate step
 * that relies on the address and size checks made while parsing.
 */
#include "test_support/guest_elf.h"

#include "plixo/rdram.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {
namespace {

// These are compared with the ELF header's machine, the program header's type, the section
// header's type and flags, a symbol's section index, and the low four bits of a symbol's info
// byte.
constexpr std::uint16_t kMachineMips = 8;
constexpr std::uint32_t kProgramLoad = 1;
constexpr std::uint32_t kSectionSymtab = 2;
constexpr std::uint32_t kSectionNobits = 8;
constexpr std::uint32_t kSectionRel = 9;
constexpr std::uint32_t kSectionFlagAlloc = 2;
constexpr std::uint16_t kSectionUndefined = 0;
constexpr std::uint16_t kSectionAbsolute = 0xFFF1;
constexpr std::uint8_t kSymbolFunction = 2;

class BigEndianReader {
public:
    explicit BigEndianReader(const std::vector<std::uint8_t>& data) : data_(data) {}

    void require(std::uint64_t offset, std::uint64_t size, const char* what) const {
        // Written as a subtraction so that no sum can wrap; the first test keeps the subtraction
        // from going below zero. In a 64-byte file, offset 60 with size 8 fails because only 4
        // bytes remain.
        if (offset > data_.size() || size > data_.size() - offset) {
            throw std::runtime_error(std::string("guest ELF truncated: ") + what);
        }
    }
    std::uint8_t u8(std::uint64_t offset) const {
        require(offset, 1, "byte");
        return data_[offset];
    }
    std::uint16_t u16(std::uint64_t offset) const {
        require(offset, 2, "halfword");
        return static_cast<std::uint16_t>(data_[offset] << 8 | data_[offset + 1]);
    }
    std::uint32_t u32(std::uint64_t offset) const {
        require(offset, 4, "word");
        return std::uint32_t{data_[offset]} << 24 | std::uint32_t{data_[offset + 1]} << 16 |
               std::uint32_t{data_[offset + 2]} << 8 | data_[offset + 3];
    }
    // Reads up to a NUL or `limit`, the end of the string table, so an unterminated name is cut
    // there and does not run into the bytes behind the table. An offset at or past the limit gives
    // an empty string.
    std::string c_string(std::uint64_t offset, std::uint64_t limit) const {
        std::string s;
        while (offset < limit && u8(offset) != 0) {
            s += static_cast<char>(data_[offset++]);
        }
        return s;
    }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    // Only a reference: the file's bytes must outlive the reader.
    const std::vector<std::uint8_t>& data_;
};

// The section headers with their names and contents, and the REL sections' entries with the
// names of the symbols they refer to.
void read_sections_and_relocs(const BigEndianReader& r, std::uint32_t shoff, std::uint16_t shentsize,
                              std::uint16_t shnum, GuestElf& elf) {
    // A file without section headers is accepted and leaves `sections` and `relocs` empty.
    if (shnum == 0) {
        return;
    }
    const auto header = [&](std::uint32_t index) {
        const std::uint64_t sh = shoff + std::uint64_t{index} * shentsize;
        r.require(sh, 40, "section header");
        return sh;
    };
    const std::uint16_t shstrndx = r.u16(50);
    if (shstrndx >= shnum) {
        throw std::runtime_error("guest ELF section name table is missing");
    }
    const std::uint32_t names = r.u32(header(shstrndx) + 16);
    const std::uint32_t names_size = r.u32(header(shstrndx) + 20);
    r.require(names, names_size, "section names");
    for (std::uint32_t i = 0; i < shnum; i++) {
        const std::uint64_t sh = header(i);
        GuestSection section;
        section.name = r.c_string(std::uint64_t{names} + r.u32(sh), std::uint64_t{names} + names_size);
        section.address = r.u32(sh + 12);
        section.size = r.u32(sh + 20);
        section.allocated = (r.u32(sh + 8) & kSectionFlagAlloc) != 0;
        section.nobits = r.u32(sh + 4) == kSectionNobits;
        // A nobits section has a size but no bytes in the file, so checking its range could reject
        // a valid .bss.
        if (!section.nobits && i != 0) {
            const std::uint32_t offset = r.u32(sh + 16);
            r.require(offset, section.size, "section contents");
            section.bytes.assign(r.data().begin() + offset, r.data().begin() + offset + section.size);
        }
        elf.sections.push_back(std::move(section));
    }
    for (std::uint32_t i = 0; i < shnum; i++) {
        const std::uint64_t sh = header(i);
        if (r.u32(sh + 4) != kSectionRel) {
            continue;
        }
        const std::uint32_t symtab = r.u32(sh + 24);
        const std::uint32_t relocated = r.u32(sh + 28);
        // For a REL section these two fields are header indices: the symbol table it uses and the
        // section it patches.
        if (symtab >= shnum || relocated >= shnum) {
            throw std::runtime_error("guest ELF relocation section is malformed");
        }
        const std::uint64_t symtab_sh = header(symtab);
        const std::uint32_t symbols = r.u32(symtab_sh + 16);
        const std::uint32_t symbols_size = r.u32(symtab_sh + 20);
        const std::uint64_t strings_sh = header(r.u32(symtab_sh + 24) < shnum ? r.u32(symtab_sh + 24) : 0);
        const std::uint32_t strings = r.u32(strings_sh + 16);
        const std::uint32_t strings_size = r.u32(strings_sh + 20);
        const std::uint32_t offset = r.u32(sh + 16);
        const std::uint32_t size = r.u32(sh + 20);
        r.require(offset, size, "relocations");
        // Each entry is 8 bytes, an address and an info word; a partial entry at the end is
        // ignored, so a size of 20 gives two relocations.
        for (std::uint64_t at = offset; at + 8 <= std::uint64_t{offset} + size; at += 8) {
            GuestReloc reloc;
            reloc.address = r.u32(at);
            const std::uint32_t info = r.u32(at + 4);
            reloc.type = static_cast<std::uint8_t>(info & 0xFF);
            reloc.section = relocated;
            // The info word holds the symbol index in its upper 24 bits and the type in its low 8.
            // Info 0x00000504 means type 4 and symbol 5, whose 16-byte entry starts 80 bytes into
            // the table. Index 0, or an index past the table, leaves the name empty and
            // symbol_defined false.
            const std::uint64_t symbol = std::uint64_t{symbols} + std::uint64_t{info >> 8} * 16;
            if ((info >> 8) != 0 && symbol + 16 <= std::uint64_t{symbols} + symbols_size) {
                reloc.symbol =
                    r.c_string(std::uint64_t{strings} + r.u32(symbol), std::uint64_t{strings} + strings_size);
                const std::uint16_t symbol_section = r.u16(symbol + 14);
                reloc.symbol_defined = symbol_section != kSectionUndefined && symbol_section != kSectionAbsolute;
            }
            elf.relocs.push_back(std::move(reloc));
        }
    }
}

} // namespace

std::vector<GuestSymbol> GuestElf::functions() const {
    std::vector<GuestSymbol> out;
    std::copy_if(symbols.begin(), symbols.end(), std::back_inserter(out), [](const auto& s) { return s.is_function; });
    // The sort is not stable, so functions sharing an address come out in no particular order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    return out;
}

// With duplicate names, such as static functions from two sources, the first in table order wins.
std::optional<std::uint32_t> GuestElf::address_of(std::string_view name) const {
    for (const auto& s : symbols) {
        if (s.name == name) {
            return s.address;
        }
    }
    return std::nullopt;
}

GuestElf parse_guest_elf(const std::vector<std::uint8_t>& file) {
    const BigEndianReader r(file);
    // 52 bytes is the whole 32-bit ELF header, which covers the direct indexing and the
    // fixed-offset reads below.
    r.require(0, 52, "header");
    if (file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
        throw std::runtime_error("not an ELF file");
    }
    if (file[4] != 1 || file[5] != 2) {
        throw std::runtime_error("guest ELF must be 32-bit big-endian");
    }
    if (r.u16(18) != kMachineMips) {
        throw std::runtime_error("guest ELF is not for MIPS");
    }

    GuestElf elf;
    elf.entry = r.u32(24);
    const std::uint32_t phoff = r.u32(28);
    const std::uint32_t shoff = r.u32(32);
    const std::uint16_t phentsize = r.u16(42);
    const std::uint16_t phnum = r.u16(44);
    const std::uint16_t shentsize = r.u16(46);
    const std::uint16_t shnum = r.u16(48);

    for (std::uint32_t i = 0; i < phnum; i++) {
        // Computed in 64 bits, so a large table offset cannot wrap round to a low one that passes
        // the check.
        const std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
        r.require(ph, 32, "program header");
        if (r.u32(ph) != kProgramLoad) {
            continue;
        }
        const std::uint32_t offset = r.u32(ph + 4);
        const std::uint32_t vaddr = r.u32(ph + 8);
        const std::uint32_t filesz = r.u32(ph + 16);
        const std::uint32_t memsz = r.u32(ph + 20);
        if (memsz < filesz) {
            throw std::runtime_error("guest ELF segment smaller in memory than in the file");
        }
        // The size is bounded first so that the last subtraction cannot wrap. A segment may end at
        // most 0x20000000 bytes (512 MiB) above the KSEG0 base.
        if (vaddr < plixo::kKseg0Base || memsz > 0x20000000u || vaddr - plixo::kKseg0Base > 0x20000000u - memsz) {
            throw std::runtime_error("guest ELF segment outside KSEG0 RDRAM");
        }
        r.require(offset, filesz, "segment contents");
        elf.segments.push_back({vaddr, {file.begin() + offset, file.begin() + offset + filesz}, memsz});
    }

    for (std::uint32_t i = 0; i < shnum; i++) {
        const std::uint64_t sh = shoff + std::uint64_t{i} * shentsize;
        r.require(sh, 40, "section header");
        if (r.u32(sh + 4) != kSectionSymtab) {
            continue;
        }
        const std::uint32_t sym_offset = r.u32(sh + 16);
        const std::uint32_t sym_size = r.u32(sh + 20);
        const std::uint32_t strtab_index = r.u32(sh + 24);
        const std::uint32_t entsize = r.u32(sh + 36);
        // An entry size of at least 16 keeps the fields read below inside their entry and
        // guarantees that the loop advances.
        if (strtab_index >= shnum || entsize < 16) {
            throw std::runtime_error("guest ELF symbol table is malformed");
        }
        const std::uint64_t strtab_sh = shoff + std::uint64_t{strtab_index} * shentsize;
        r.require(strtab_sh, 40, "string table header");
        const std::uint32_t str_offset = r.u32(strtab_sh + 16);
        const std::uint32_t str_size = r.u32(strtab_sh + 20);
        r.require(str_offset, str_size, "string table");
        r.require(sym_offset, sym_size, "symbol table");
        for (std::uint64_t s = sym_offset; s + entsize <= std::uint64_t{sym_offset} + sym_size; s += entsize) {
            const std::uint32_t name = r.u32(s);
            const std::uint8_t info = r.u8(s + 12);
            // Unnamed symbols are dropped, so positions in `symbols` differ from indices in the
            // file's table. Relocations therefore look their symbols up in the file itself.
            if (name == 0 || name >= str_size) {
                continue;
            }
            GuestSymbol sym;
            sym.name = r.c_string(std::uint64_t{str_offset} + name, std::uint64_t{str_offset} + str_size);
            sym.address = r.u32(s + 4);
            sym.size = r.u32(s + 8);
            // The low four bits are the type and the upper four the binding: 0x12, a global
            // function, gives 2.
            sym.is_function = (info & 0xF) == kSymbolFunction;
            elf.symbols.push_back(std::move(sym));
        }
    }
    read_sections_and_relocs(r, shoff, shentsize, shnum, elf);
    return elf;
}

GuestElf read_guest_elf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open guest ELF " + path.string());
    }
    // Stream buffer iterators deliver every byte unformatted, whitespace included.
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse_guest_elf(file);
}

// The window behind `rdram` must reach the end of the highest segment.
void place_in_rdram(const GuestElf& elf, std::uint8_t* rdram) {
    for (const auto& seg : elf.segments) {
        plixo::copy_to_rdram(rdram, seg.address, seg.bytes.data(), static_cast<std::uint32_t>(seg.bytes.size()));
        // Cleared through mem_u8, byte by byte, because RDRAM words are in host order. With 6 file
        // bytes, a memset from byte 6 on a little-endian host would wipe guest bytes 4 and 5,
        // which lie at host offsets 7 and 6.
        for (std::uint32_t i = static_cast<std::uint32_t>(seg.bytes.size()); i < seg.memory_size; i++) {
            plixo::mem_u8(rdram, seg.address + i) = 0;
        }
    }
}

} // namespace test_support
