#pragma once

// Writing a rendered image back into RDRAM without losing what the CPU wrote meanwhile. Before
// a frame is rendered into RDRAM the areas it will overwrite are copied (snapshots); the game
// keeps running while the GPU draws, so at write-back a word that no longer equals its snapshot
// was changed by the CPU and stays as the CPU left it. Words that still equal the snapshot take
// the new value, in RDRAM and in the snapshot, so a later write-back of the same area in the
// same frame merges against what was written.

#include <cstdint>
#include <vector>

namespace Vaelo {

// A copy of RDRAM [address, address + bytes.size()), words in host order as RDRAM holds them.
struct RDRAMCopy {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// The RDRAM range [start, end) of `rows` rows of `rowBytes` bytes from `address`, clipped to
// whole rows that end at or below the console's 8 MiB; start == end when none does.
struct RDRAMRowRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // The last row written, exclusive, after clipping.
    std::uint32_t rowEnd = 0;
};
RDRAMRowRange clipRowsToRDRAM(std::uint32_t address, std::uint32_t rowBytes, std::uint32_t rowStart,
                              std::uint32_t rowEnd);

// The range a snapshot request takes: the address within the console's 24-bit space, the size
// clipped to the console's 8 MiB. False (nothing to take) for an unaligned or empty request,
// one that starts at or past 8 MiB, or one that an existing snapshot of the same start and at
// least that size covers.
bool acceptSnapshot(const std::vector<RDRAMCopy>& snapshots, std::uint32_t& address, std::uint32_t& size);

// The first snapshot holding all of [start, end), or null.
RDRAMCopy* findCoveringSnapshot(std::vector<RDRAMCopy>& snapshots, std::uint32_t start, std::uint32_t end);

// Stores the words of `image` (host order, standing for [start, end)) into `rdram` (the base of
// RDRAM) where RDRAM still equals `snapshot`, and into the snapshot with them; returns how many
// words were kept because the CPU changed them. start and end are multiples of 4 inside the
// snapshot.
std::uint32_t mergeWordsIntoRDRAM(std::uint8_t* rdram, RDRAMCopy& snapshot, const std::uint8_t* image,
                                  std::uint32_t start, std::uint32_t end);

} // namespace Vaelo
