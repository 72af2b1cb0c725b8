#pragma once

// The section table that the translation driver hands to the runtime.
//
// A section is a contiguous range of the game's code image (the ROM with its compressed
// code segments decompressed in place) that the game copies to a guest address as a unit.
// The driver owns every record below and keeps them alive for the whole run; the runtime
// keeps pointers to them and never copies or frees them. The field order is the order the
// driver initialises them in.

#include <cstddef>
#include <cstdint>

#include "plixo/plixo_context.h"

namespace plixo::overlays {

struct SectionFunctionRecord {
    plixo_func* func;
    // Function vram minus the section's link address.
    std::uint32_t offset;
    // Bytes of MIPS code; 0 for a function the runtime implements natively.
    std::uint32_t size;
};

// ELF MIPS numbering of the relocation kinds relocatable code carries.
enum SectionRelocType : std::uint32_t {
    kRelocOther = 0,
    kRelocMips32 = 2,
    kRelocMips26 = 4,
    kRelocMipsHi16 = 5,
    kRelocMipsLo16 = 6,
};

struct SectionRelocRecord {
    // Address of the relocated instruction or word minus the section's link address.
    std::uint32_t offset;
    // Offset of the referenced address inside its target section.
    std::uint32_t target_section_offset;
    // Section index (not row) of the target section.
    std::uint16_t target_section;
    std::uint32_t type;
};

struct SectionRecord {
    // Offset of the first byte in the code image (the section's vrom). Not a PI address.
    std::uint32_t rom;
    // Link-time guest address.
    std::uint32_t ram;
    std::uint32_t size;
    const SectionFunctionRecord* functions;
    std::size_t function_count;
    // Null when the section has no relocations.
    const SectionRelocRecord* relocs;
    std::size_t reloc_count;
    // Slot in section_addresses and the number by which code and relocations name the section.
    std::size_t index;
};

// A function a game build binds by guest address in the patch area; a list of them ends at
// the first entry whose func is null.
struct ManualPatchSymbol {
    std::uint32_t vram;
    plixo_func* func;
};

// The registry sorts the section array by rom in place, so it takes it mutable.
struct SectionTable {
    SectionRecord* sections = nullptr;
    std::size_t count = 0;
    // Number of section indices, the size section_addresses must have.
    std::size_t total = 0;
};

// Section rows indexed by overlay number.
struct OverlayTable {
    const std::uint32_t* rows = nullptr;
    std::size_t count = 0;
};

} // namespace plixo::overlays
