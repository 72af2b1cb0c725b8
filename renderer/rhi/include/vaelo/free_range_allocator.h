#pragma once

// Hands out ranges of a linear space of slots (descriptors of a heap, bytes of a memory
// block): best fit, and among free ranges of the same size the one that became free first.
// Freed ranges merge with free neighbours, so free ranges never overlap or touch and
// `freeCount` is the sum of their sizes.
//
// Not synchronised: its owner serialises every call.

#include <cstdint>
#include <map>
#include <set>

namespace Vaelo {

class FreeRangeAllocator {
public:
    // What allocate returns when no free range can take the request.
    static constexpr std::uint64_t NoSpace = UINT64_MAX;

    FreeRangeAllocator() = default;
    // One free range over [0, capacity).
    explicit FreeRangeAllocator(std::uint64_t capacity);

    // The offset of `count` slots carved from the start of the smallest free range that holds
    // them; NoSpace for a count of 0 or when none does.
    std::uint64_t allocate(std::uint64_t count);

    // As above, but `place(rangeOffset, rangeSize)` chooses the offset inside each candidate
    // range (for alignment and neighbour rules) or answers NoSpace to pass it over; candidates
    // come smallest first. The part of the range in front of the chosen offset stays free.
    template <typename Placement> std::uint64_t allocate(std::uint64_t count, Placement&& place);

    // Returns [offset, offset + count) to the free space. The range must have been allocated
    // and not freed since.
    void free(std::uint64_t offset, std::uint64_t count);

    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t freeCount() const { return freeCount_; }
    std::size_t freeRangeCount() const { return byOffset_.size(); }

    // Every free range in ascending offset order.
    template <typename Visit> void forEachFreeRange(Visit&& visit) const {
        for (const auto& [offset, range] : byOffset_) {
            visit(offset, range.size);
        }
    }

private:
    struct Range {
        std::uint64_t size = 0;
        // Order of becoming free, which breaks ties between equal sizes.
        std::uint64_t sequence = 0;
    };
    struct SizeKey {
        std::uint64_t size;
        std::uint64_t sequence;
        std::uint64_t offset;
        bool operator<(const SizeKey& other) const {
            return size != other.size ? size < other.size : sequence < other.sequence;
        }
    };

    void addRange(std::uint64_t offset, std::uint64_t size);
    // Takes [offset, offset + count) out of the free range found at `range`.
    void carve(std::set<SizeKey>::iterator range, std::uint64_t offset, std::uint64_t count);

    std::map<std::uint64_t, Range> byOffset_;
    std::set<SizeKey> bySize_;
    std::uint64_t capacity_ = 0;
    std::uint64_t freeCount_ = 0;
    std::uint64_t nextSequence_ = 0;
    // Emptied nodes kept for the next insertion, so steady allocate/free cycles do not touch
    // the heap.
    std::map<std::uint64_t, Range>::node_type spareOffsetNodes_[2];
    std::set<SizeKey>::node_type spareSizeNodes_[2];
};

template <typename Placement> std::uint64_t FreeRangeAllocator::allocate(std::uint64_t count, Placement&& place) {
    if (count == 0 || count > freeCount_) {
        return NoSpace;
    }
    for (auto it = bySize_.lower_bound(SizeKey{count, 0, 0}); it != bySize_.end(); ++it) {
        const std::uint64_t offset = place(it->offset, it->size);
        if (offset == NoSpace) {
            continue;
        }
        carve(it, offset, count);
        return offset;
    }
    return NoSpace;
}

} // namespace Vaelo
