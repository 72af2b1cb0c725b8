/*
 * Supports writing rendered pixels back to console memory without overwriting words changed there
 * since a snapshot was taken. acceptSnapshot() decides whether a new snapshot is worth taking,
 * findCoveringSnapshot() finds one that spans a byte range, and mergeWordsIntoRDRAM() compares
 * memory with it word by word. Ranges are half open.
 */
#include "vaelo/rdram_write_back.h"

#include <algorithm>
#include <cstring>

#include "vaelo/rdram_range.h"

namespace Vaelo {

// Only whole rows that fit are kept: with 1000 bytes left and 640 per row, rowEnd 10 becomes 1.
// The 64-bit products can't wrap, and an empty result has rowEnd equal to rowStart.
RDRAMRowRange clipRowsToRDRAM(std::uint32_t address, std::uint32_t rowBytes, std::uint32_t rowStart,
                              std::uint32_t rowEnd) {
    RDRAMRowRange range;
    range.rowEnd = std::max(rowStart, rowsWithinRDRAM(address, rowBytes, rowEnd));
    const std::uint64_t start = std::uint64_t{address} + std::uint64_t{rowStart} * rowBytes;
    const std::uint64_t end = std::uint64_t{address} + std::uint64_t{range.rowEnd} * rowBytes;
    if (start >= end || end > ConsoleRDRAMSize) {
        range.rowEnd = rowStart;
        return range;
    }
    range.start = static_cast<std::uint32_t>(start);
    range.end = static_cast<std::uint32_t>(end);
    return range;
}

// Adjusts address and size in place, even when it later returns false for a duplicate. Alignment
// is required because the merge compares whole words.
bool acceptSnapshot(const std::vector<RDRAMCopy>& snapshots, std::uint32_t& address, std::uint32_t& size) {
    address &= 0xFFFFFF;
    if ((address & 3) != 0 || size == 0 || address >= ConsoleRDRAMSize) {
        return false;
    }
    // A framebuffer that reaches past the console's memory is written back only below it, so
    // its snapshot stops there too and the merge still applies to the part inside.
    size = std::min(size, ConsoleRDRAMSize - address);
    for (const RDRAMCopy& snapshot : snapshots) {
        if (snapshot.address == address && snapshot.bytes.size() >= size) {
            return false;
        }
    }
    return true;
}

RDRAMCopy* findCoveringSnapshot(std::vector<RDRAMCopy>& snapshots, std::uint32_t start, std::uint32_t end) {
    for (RDRAMCopy& snapshot : snapshots) {
        if (snapshot.address <= start && std::uint64_t{snapshot.address} + snapshot.bytes.size() >= end) {
            return &snapshot;
        }
    }
    return nullptr;
}

// The snapshot must cover [start, end), and the length must be a multiple of 4. Returns how many
// words were kept.
std::uint32_t mergeWordsIntoRDRAM(std::uint8_t* rdram, RDRAMCopy& snapshot, const std::uint8_t* image,
                                  std::uint32_t start, std::uint32_t end) {
    std::uint32_t kept = 0;
    std::uint8_t* saved = snapshot.bytes.data() + (start - snapshot.address);
    std::uint8_t* memory = rdram + start;
    for (std::uint32_t offset = 0; offset < end - start; offset += 4) {
        std::uint32_t current;
        std::uint32_t before;
        std::memcpy(&current, memory + offset, 4);
        std::memcpy(&before, saved + offset, 4);
        if (current == before) {
            std::memcpy(memory + offset, image + offset, 4);
            // The snapshot takes the new value too; otherwise the next merge would mistake this
            // write for a foreign change and keep it.
            std::memcpy(saved + offset, image + offset, 4);
        } else {
            kept++;
        }
    }
    return kept;
}

} // namespace Vaelo
