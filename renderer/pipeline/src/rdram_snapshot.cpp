#include "vaelo/rdram_snapshot.h"

#include <algorithm>
#include <cstring>

#include "vaelo/rdram_range.h"

namespace Vaelo {

void RDRAMSnapshotBuffer::reset() {
    usedBytes_ = 0;
    snapshots_.clear();
}

void RDRAMSnapshotBuffer::append(std::uint32_t index, std::uint32_t address, const std::uint8_t* source,
                                 std::uint32_t size) {
    size = address < ConsoleRDRAMSize ? std::min(size, ConsoleRDRAMSize - address) : 0;
    // The copy spans whole words, so that an unaligned range keeps the word order it has in
    // RDRAM; it starts on a word boundary of the data for the same reason.
    const std::uint32_t firstByte = address & 3;
    const std::uint32_t copied = size != 0 ? (firstByte + size + 3) & ~3u : 0;
    const std::uint32_t start = (usedBytes_ + 3) & ~3u;
    usedBytes_ = start + copied;
    if (data_.size() < usedBytes_) {
        data_.resize((std::size_t{usedBytes_} * 3) >> 1);
    }
    if (copied != 0) {
        std::memcpy(data_.data() + start, source - firstByte, copied);
    }
    snapshots_.push_back({index, address, start + firstByte, size});
}

const RDRAMSnapshot* RDRAMSnapshotBuffer::find(std::uint32_t index, std::uint32_t address) const {
    const RDRAMSnapshot* found = nullptr;
    for (const RDRAMSnapshot& snapshot : snapshots_) {
        if (snapshot.address == address && snapshot.index <= index) {
            found = &snapshot;
        }
    }
    return found;
}

} // namespace Vaelo
