#pragma once

// Guest test programs: 32-bit big-endian MIPS ELF executables built by the cross
// toolchain, read here and placed into an RDRAM window the way the console would see them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct GuestSegment {
    std::uint32_t address = 0;       // guest (KSEG0) address of the first byte
    std::vector<std::uint8_t> bytes; // file contents, big-endian as the guest sees them
    std::uint32_t memory_size = 0;   // bytes in memory; past bytes.size() is zero-filled
};

struct GuestSymbol {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool is_function = false;
};

// A section of the file, in section-header order (index 0 is the null section).
struct GuestSection {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool allocated = false;          // takes memory when the program is loaded
    bool nobits = false;             // zero-filled, no bytes in the file (.bss)
    std::vector<std::uint8_t> bytes; // big-endian contents; empty for nobits sections
};

// A relocation the linker kept (--emit-relocs): the relocated place, its ELF MIPS type and
// the symbol it names (empty for a section symbol).
struct GuestReloc {
    std::uint32_t address = 0;
    std::uint8_t type = 0;
    std::string symbol;
    // False for a symbol the program takes from elsewhere: undefined, or absolute (a guest
    // mod's build defines the names it imports as absolute symbols so that its calls link).
    bool symbol_defined = false;
    std::size_t section = 0; // index of the relocated section in `sections`
};

struct GuestElf {
    std::uint32_t entry = 0;
    std::vector<GuestSegment> segments;
    std::vector<GuestSymbol> symbols;
    std::vector<GuestSection> sections;
    std::vector<GuestReloc> relocs; // in file order, per section ascending by address

    // Function symbols sorted by address.
    std::vector<GuestSymbol> functions() const;
    std::optional<std::uint32_t> address_of(std::string_view name) const;
};

// Reads a guest program; throws std::runtime_error naming the problem when the file is not
// a well-formed 32-bit big-endian MIPS executable.
GuestElf read_guest_elf(const std::filesystem::path& path);
GuestElf parse_guest_elf(const std::vector<std::uint8_t>& file);

// Copies every loadable segment into RDRAM (words in host order), zero-filling the part
// of each segment past its file contents.
void place_in_rdram(const GuestElf& elf, std::uint8_t* rdram);

} // namespace test_support
