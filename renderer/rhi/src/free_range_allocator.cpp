/*
 * Keeps track of which parts of a linear space are free, without touching the memory itself. Every
 * free range is stored twice, by offset for merging neighbours and by size for allocation, and
 * both entries carry the same sequence number. Allocation carves a piece out of a range and puts
 * back what is left; freeing joins the piece with the free ranges that touch it. Extracted map
 * nodes are kept as spares and reused.
 */
#include "vaelo/free_range_allocator.h"

#include <cassert>
#include <utility>

namespace Vaelo {

FreeRangeAllocator::FreeRangeAllocator(std::uint64_t capacity) : capacity_(capacity) {
    if (capacity > 0) {
        addRange(0, capacity);
        freeCount_ = capacity;
    }
}

// Places the piece at the very start of the range that is chosen.
std::uint64_t FreeRangeAllocator::allocate(std::uint64_t count) {
    return allocate(count, [](std::uint64_t rangeOffset, std::uint64_t) { return rangeOffset; });
}

void FreeRangeAllocator::addRange(std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t sequence = nextSequence_++;
    auto& offsetNode = spareOffsetNodes_[0].empty() ? spareOffsetNodes_[1] : spareOffsetNodes_[0];
    if (offsetNode.empty()) {
        byOffset_.emplace(offset, Range{size, sequence});
    } else {
        offsetNode.key() = offset;
        offsetNode.mapped() = Range{size, sequence};
        byOffset_.insert(std::move(offsetNode));
    }
    auto& sizeNode = spareSizeNodes_[0].empty() ? spareSizeNodes_[1] : spareSizeNodes_[0];
    if (sizeNode.empty()) {
        bySize_.insert(SizeKey{size, sequence, offset});
    } else {
        sizeNode.value() = SizeKey{size, sequence, offset};
        bySize_.insert(std::move(sizeNode));
    }
}

// Carving 8 units at 16 out of the range 10 to 50 leaves 10 to 16 and 24 to 50. An exact fit
// leaves nothing to add back.
void FreeRangeAllocator::carve(std::set<SizeKey>::iterator range, std::uint64_t offset, std::uint64_t count) {
    const std::uint64_t rangeOffset = range->offset;
    const std::uint64_t rangeEnd = rangeOffset + range->size;
    assert(offset >= rangeOffset && offset + count <= rangeEnd);
    (spareSizeNodes_[0].empty() ? spareSizeNodes_[0] : spareSizeNodes_[1]) = bySize_.extract(range);
    (spareOffsetNodes_[0].empty() ? spareOffsetNodes_[0] : spareOffsetNodes_[1]) = byOffset_.extract(rangeOffset);
    if (offset > rangeOffset) {
        addRange(rangeOffset, offset - rangeOffset);
    }
    if (offset + count < rangeEnd) {
        addRange(offset + count, rangeEnd - (offset + count));
    }
    freeCount_ -= count;
}

void FreeRangeAllocator::free(std::uint64_t offset, std::uint64_t count) {
    if (count == 0) {
        return;
    }
    assert(offset + count <= capacity_);
    std::uint64_t start = offset;
    std::uint64_t end = offset + count;
    const auto above = byOffset_.lower_bound(end);
    // Neighbours are merged in: at most two nodes of each map are released here, and those
    // are the spares that addRange takes again.
    if (above != byOffset_.begin()) {
        const auto below = std::prev(above);
        assert(below->first + below->second.size <= offset);
        if (below->first + below->second.size == offset) {
            start = below->first;
            // The size key can be rebuilt only because the offset entry also holds the sequence
            // number.
            spareSizeNodes_[0] = bySize_.extract(SizeKey{below->second.size, below->second.sequence, below->first});
            spareOffsetNodes_[0] = byOffset_.extract(below);
        }
    }
    if (above != byOffset_.end() && above->first == end) {
        end = above->first + above->second.size;
        spareSizeNodes_[1] = bySize_.extract(SizeKey{above->second.size, above->second.sequence, above->first});
        spareOffsetNodes_[1] = byOffset_.extract(above);
    }
    freeCount_ += count;
    // With 0 to 10 and 30 to 100 free, freeing 20 units at 10 gives the single range 0 to 100.
    addRange(start, end - start);
}

} // namespace Vaelo
