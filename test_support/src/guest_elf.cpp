#include "test_support/guest_elf.h"

#include "plixo/rdram.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {
namespace {

constexpr std::uint16_t kMachineMips = 8;
constexpr std::uint32_t kProgramLoad = 1;
constexpr std::uint32_t kSectionSymtab = 2;
constexpr std::uint8_t kSymbolFunction = 2;

class BigEndianReader {
public:
    explicit BigEndianReader(const std::vector<std::uint8_t>& data) : data_(data) {}

    void require(std::uint64_t offset, std::uint64_t size, const char* what) const {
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
    std::string c_string(std::uint64_t offset, std::uint64_t limit) const {
        std::string s;
        while (offset < limit && u8(offset) != 0) {
            s += static_cast<char>(data_[offset++]);
        }
        return s;
    }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    const std::vector<std::uint8_t>& data_;
};

} // namespace

std::vector<GuestSymbol> GuestElf::functions() const {
    std::vector<GuestSymbol> out;
    std::copy_if(symbols.begin(), symbols.end(), std::back_inserter(out), [](const auto& s) { return s.is_function; });
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    return out;
}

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
            if (name == 0 || name >= str_size) {
                continue;
            }
            GuestSymbol sym;
            sym.name = r.c_string(std::uint64_t{str_offset} + name, std::uint64_t{str_offset} + str_size);
            sym.address = r.u32(s + 4);
            sym.size = r.u32(s + 8);
            sym.is_function = (info & 0xF) == kSymbolFunction;
            elf.symbols.push_back(std::move(sym));
        }
    }
    return elf;
}

GuestElf read_guest_elf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open guest ELF " + path.string());
    }
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse_guest_elf(file);
}

void place_in_rdram(const GuestElf& elf, std::uint8_t* rdram) {
    for (const auto& seg : elf.segments) {
        plixo::copy_to_rdram(rdram, seg.address, seg.bytes.data(), static_cast<std::uint32_t>(seg.bytes.size()));
        for (std::uint32_t i = static_cast<std::uint32_t>(seg.bytes.size()); i < seg.memory_size; i++) {
            plixo::mem_u8(rdram, seg.address + i) = 0;
        }
    }
}

} // namespace test_support
