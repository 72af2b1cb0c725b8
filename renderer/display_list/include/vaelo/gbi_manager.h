#pragma once

// The twelve GBI slots of the interpreter and the detection that picks one for a graphics task's
// microcode (see ucode_database.h for how builds are recognised). Each slot is set up the first
// time its family is detected and kept for the interpreter's lifetime.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vaelo/gbi.h"
#include "vaelo/ucode_database.h"

namespace Vaelo {

class GBIManager {
public:
    static constexpr std::size_t slotCount = 12;
    // How much of the data segment the hints after a failed detection look at.
    static constexpr std::uint32_t hintBytes = 2048;

    // All slots cleared, the database's segment tables.
    GBIManager();
    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    // Replaces the segment tables detection reads (they are sorted by size here).
    void setSegmentTables(std::vector<GBISegmentEntry> text, std::vector<GBISegmentEntry> data);
    // Entries that every manager made afterwards reads besides the database's: how a test
    // program makes its own synthetic microcode known. The program itself registers none.
    static void registerSegments(std::vector<GBISegmentEntry> text, std::vector<GBISegmentEntry> data);

    // Slot 1 with the RDP's own command numbering, for raw RDP lists.
    GBI* getRDPGBI();
    // The GBI for the microcode whose (masked, physical) segments lie at `text` and `data` in the
    // `rdramSize` bytes at `rdram`, or null with the messages on standard error. A segment prefix
    // that would reach past the end of RDRAM matches nothing.
    GBI* getGBIForUCode(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t text, std::uint32_t data);
    // Fills `gbi`'s command table for the microcode family `type` (nothing for Unsupported and
    // RDP).
    static void setupFamily(GBI& gbi, GBIUCode type);
    // After a failed detection: the microcode's name and sizes as far as the data segment tells.
    static void printUCodeHints(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t data);

    std::array<GBI, slotCount> gbis;

private:
    // Index into `entries` of the last entry whose prefix of the segment at `segment` hashes to
    // its hash (the largest matching size), or -1.
    static int matchSegment(std::span<const GBISegmentEntry> entries, const std::uint8_t* rdram,
                            std::uint32_t rdramSize, std::uint32_t segment);

    std::vector<GBISegmentEntry> textSegments;
    std::vector<GBISegmentEntry> dataSegments;
};

} // namespace Vaelo
