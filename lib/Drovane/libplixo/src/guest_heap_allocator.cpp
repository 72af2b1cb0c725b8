/*
 * Serves allocations from a block of guest memory that also holds the heap's own bookkeeping, so
 * nothing read back from it is taken at face value. heap_init writes a header and one free
 * fragment spanning the rest; heap_allocate takes a fragment from size-sorted free lists (bins)
 * and splits off what it does not need; heap_free merges a block with its free neighbours and
 * files the result again. Both check every fragment they are about to change before the first
 * structural write, so a refusal leaves fragments and lists as they were. No lock is taken here,
 * so calls on the same heap must not overlap.
 */
#include "plixo/guest_heap_allocator.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plixo {
namespace {

using namespace heap_layout;

// Bin of a fragment size: floor(log2(size / 32)).
std::uint32_t bin_of(std::uint32_t size) {
    // For example 96 / 32 = 3 has bit width 2, giving bin 1, which holds sizes 64 to 127. A size
    // below 32 would wrap around to a huge bin number, so callers establish the size first.
    return static_cast<std::uint32_t>(std::bit_width(size / kGranule)) - 1;
}

// Every read and write of the heap's memory goes through this view. Offsets come from
// guest-writable memory, so each one is checked with the predicates below before any
// access through it; the accessors themselves assume a checked offset.
class HeapMemory {
public:
    // The bounds come from the handle, not from the header in guest memory, so a guest that
    // overwrites its header cannot widen the range that is checked. The view owns nothing.
    explicit HeapMemory(Heap heap) : base_(heap.base), capacity_(heap.capacity), end_(kHeaderSize + heap.capacity) {}

    // Copying with memcpy keeps the access free of alignment and aliasing trouble; values are
    // stored in the host's byte order.
    std::uint32_t u32(std::uint32_t offset) const {
        std::uint32_t value;
        std::memcpy(&value, base_ + offset, sizeof value);
        return value;
    }
    void set_u32(std::uint32_t offset, std::uint32_t value) { std::memcpy(base_ + offset, &value, sizeof value); }
    std::uint64_t u64(std::uint32_t offset) const {
        std::uint64_t value;
        std::memcpy(&value, base_ + offset, sizeof value);
        return value;
    }
    void set_u64(std::uint32_t offset, std::uint64_t value) { std::memcpy(base_ + offset, &value, sizeof value); }

    std::uint32_t bin(std::uint32_t k) const { return u32(kBinsOffset + 4 * k); }
    void set_bin(std::uint32_t k, std::uint32_t fragment) { set_u32(kBinsOffset + 4 * k, fragment); }
    std::uint32_t mask() const { return u32(kMaskOffset); }
    void set_mask(std::uint32_t mask) { set_u32(kMaskOffset, mask); }

    std::uint32_t next(std::uint32_t f) const { return u32(f + kFragmentNextOffset); }
    std::uint32_t prev(std::uint32_t f) const { return u32(f + kFragmentPrevOffset); }
    std::uint32_t size(std::uint32_t f) const { return u32(f + kFragmentSizeOffset); }
    std::uint8_t used(std::uint32_t f) const { return base_[f + kFragmentUsedOffset]; }
    std::uint32_t next_free(std::uint32_t f) const { return u32(f + kFragmentNextFreeOffset); }
    std::uint32_t prev_free(std::uint32_t f) const { return u32(f + kFragmentPrevFreeOffset); }
    void set_next(std::uint32_t f, std::uint32_t v) { set_u32(f + kFragmentNextOffset, v); }
    void set_prev(std::uint32_t f, std::uint32_t v) { set_u32(f + kFragmentPrevOffset, v); }
    void set_size(std::uint32_t f, std::uint32_t v) { set_u32(f + kFragmentSizeOffset, v); }
    void set_used(std::uint32_t f, bool v) { base_[f + kFragmentUsedOffset] = v ? 1 : 0; }
    void set_next_free(std::uint32_t f, std::uint32_t v) { set_u32(f + kFragmentNextFreeOffset, v); }
    void set_prev_free(std::uint32_t f, std::uint32_t v) { set_u32(f + kFragmentPrevFreeOffset, v); }

    // Leaves the fragment marked free but in no bin: push_free has to follow, and it needs the
    // size written here. The word-wide store clears the used byte together with the three bytes
    // after it.
    void write_fragment(std::uint32_t f, std::uint32_t next, std::uint32_t prev, std::uint32_t size) {
        set_next(f, next);
        set_prev(f, prev);
        set_size(f, size);
        set_u32(f + kFragmentUsedOffset, 0);
    }

    // The header still describes the heap the handle was made for.
    bool header_matches() const { return base_ != nullptr && u32(kCapacityOffset) == capacity_; }

    // A fragment header at f that fits the tiling: fragments cover the fragment area
    // end to end, so next is f + size (0 for the last) and prev lies before f (0 only for
    // the first). Only f itself is read, so this is safe for any in-range f.
    bool fragment_ok(std::uint32_t f) const {
        if (f < kHeaderSize || f % kGranule != 0 || f >= end_) {
            return false;
        }
        const std::uint32_t s = size(f);
        // Comparing with end_ - f, which cannot wrap because f < end_ was tested above, avoids
        // computing f + s from a guest-written size that might overflow.
        if (used(f) > 1 || s < kGranule || s % kGranule != 0 || s > end_ - f) {
            return false;
        }
        if (next(f) != (f + s == end_ ? 0 : f + s)) {
            return false;
        }
        const std::uint32_t p = prev(f);
        return f == kHeaderSize ? p == 0 : (p >= kHeaderSize && p % kGranule == 0 && p < f);
    }

    // The memory neighbours of a valid fragment point back at it.
    bool neighbours_ok(std::uint32_t f) const {
        // Expects fragment_ok(f) to have passed: that puts p and n inside the fragment area, and
        // each is then checked itself before its own links are believed.
        const std::uint32_t p = prev(f);
        if (p != 0 && !(fragment_ok(p) && next(p) == f)) {
            return false;
        }
        const std::uint32_t n = next(f);
        return n == 0 || (fragment_ok(n) && prev(n) == f);
    }

    // A valid free fragment that could sit in bin k.
    bool free_in_bin(std::uint32_t f, std::uint32_t k) const {
        // The order matters: fragment_ok guarantees a size of at least one granule, without which
        // bin_of has no meaningful result.
        return fragment_ok(f) && used(f) == 0 && bin_of(size(f)) == k;
    }

    // The bin links of a valid free fragment agree with its bin neighbours, so it can be
    // unlinked by writing only checked offsets.
    bool free_links_ok(std::uint32_t f) const {
        const std::uint32_t k = bin_of(size(f));
        const std::uint32_t pf = prev_free(f);
        const std::uint32_t nf = next_free(f);
        // A fragment linked to itself in both directions would satisfy the tests below, since it
        // is free, in bin k and points back at f. Unlinking it would then change nothing and leave
        // it in the list while it is handed out.
        if (pf == f || nf == f) {
            return false;
        }
        // No predecessor is only believable when the bin itself points at f; otherwise unlink_free
        // would overwrite the head of a list that f does not lead.
        if (pf == 0 ? bin(k) != f : !(free_in_bin(pf, k) && next_free(pf) == f)) {
            return false;
        }
        return nf == 0 || (free_in_bin(nf, k) && prev_free(nf) == f);
    }

    // The first fragment of bin k can take a new fragment in front of it. `leaving` are
    // free fragments (links checked) about to be unlinked; when one of them heads bin k,
    // the head that remains was already checked through its links.
    bool bin_head_ok(std::uint32_t k, std::uint32_t leaving_a = 0, std::uint32_t leaving_b = 0) const {
        const std::uint32_t h = bin(k);
        if (h == 0) {
            return true;
        }
        // Passing 0 for an unused leaving argument is harmless, because h is known to be nonzero
        // here.
        if ((h == leaving_a || h == leaving_b) && bin_of(size(h)) == k) {
            return true;
        }
        return free_in_bin(h, k) && prev_free(h) == 0;
    }

    // Finds the bin from the current size, so it must run before the size is changed, and only
    // after free_links_ok(f) has passed. The mask bit goes away with the last fragment, because
    // heap_allocate takes a set bit to mean a non-empty bin.
    void unlink_free(std::uint32_t f) {
        const std::uint32_t k = bin_of(size(f));
        const std::uint32_t pf = prev_free(f);
        const std::uint32_t nf = next_free(f);
        if (pf == 0) {
            set_bin(k, nf);
            if (nf == 0) {
                set_mask(mask() & ~(1u << k));
            }
        } else {
            set_next_free(pf, nf);
        }
        if (nf != 0) {
            set_prev_free(nf, pf);
        }
    }

    // Puts f at the front of its bin, so the most recently freed fragment is reused first. The
    // final size must already be stored, and bin_head_ok must have accepted the bin, since the old
    // head is written to.
    void push_free(std::uint32_t f) {
        const std::uint32_t k = bin_of(size(f));
        const std::uint32_t h = bin(k);
        set_next_free(f, h);
        set_prev_free(f, 0);
        if (h != 0) {
            set_prev_free(h, f);
        }
        set_bin(k, f);
        set_mask(mask() | (1u << k));
    }

    std::uint8_t* base() const { return base_; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t end() const { return end_; }

private:
    std::uint8_t* base_;
    std::uint32_t capacity_;
    std::uint32_t end_;
};

// Runs before the request is known to succeed, so the peak also covers failed requests;
// heap_invariants_hold allows for that.
void note_request(HeapMemory& m, std::uint32_t amount) {
    m.set_u32(kPeakRequestOffset, std::max(m.u32(kPeakRequestOffset), amount));
}

void* fail_request(HeapMemory& m) {
    m.set_u64(kOutOfMemoryCountOffset, m.u64(kOutOfMemoryCountOffset) + 1);
    return nullptr;
}

// The caller gets the same null as for a full heap, and the refusal is counted as out of memory
// too; only the message on stderr tells them apart.
void* refuse_corrupted(HeapMemory& m, std::uint32_t amount, const char* what) {
    std::fprintf(stderr, "[WARN] Guest heap refused an allocation of %u bytes: %s\n", amount, what);
    return fail_request(m);
}

} // namespace

// Returns string literals, so the result needs no freeing and stays valid. The return after the
// switch covers a value that matches no enumerator.
const char* describe_heap_free_result(HeapFreeResult result) {
    switch (result) {
    case HeapFreeResult::Released:
        return "released";
    case HeapFreeResult::Null:
        return "null pointer";
    case HeapFreeResult::OutsideHeap:
        return "not inside the guest heap";
    case HeapFreeResult::Misaligned:
        return "not the start of a heap block";
    case HeapFreeResult::NotInUse:
        return "the block is not in use (freed twice?)";
    case HeapFreeResult::BrokenHeader:
        return "the block header is broken";
    case HeapFreeResult::InconsistentLinks:
        return "the block's neighbour links are inconsistent";
    case HeapFreeResult::CorruptFreeList:
        return "a free list of the heap is corrupted";
    case HeapFreeResult::CorruptHeapHeader:
        return "the heap header is corrupted";
    }
    return "unknown";
}

std::uint32_t heap_capacity_for(std::size_t size) {
    if (size < kMinHeapSize) {
        return 0;
    }
    // Works in size_t until the cap is applied, so a very large size is not truncated. Rounding
    // down to whole granules lets the fragments tile the area exactly; up to 31 bytes at the end
    // stay unused.
    const std::size_t capacity = std::min<std::size_t>(size - kHeaderSize, kMaxCapacity);
    return static_cast<std::uint32_t>(capacity / kGranule * kGranule);
}

// Looks only at the address and size and never reads the memory, so it works before heap_init as
// well. Whether a heap is really there shows later, when header_matches compares the stored
// capacity with this one.
Heap heap_attach(void* base, std::size_t size) {
    if (base == nullptr || reinterpret_cast<std::uintptr_t>(base) % 16 != 0 || size < kMinHeapSize) {
        return {};
    }
    return Heap{static_cast<std::uint8_t*>(base), heap_capacity_for(size)};
}

Heap heap_init(void* base, std::size_t size) {
    const Heap heap = heap_attach(base, size);
    if (!heap.valid()) {
        return heap;
    }
    HeapMemory m(heap);
    for (std::uint32_t k = 0; k < kBinCount; k++) {
        m.set_bin(k, 0);
    }
    m.set_mask(0);
    m.set_u32(kCapacityOffset, heap.capacity);
    m.set_u32(kAllocatedOffset, 0);
    m.set_u32(kPeakAllocatedOffset, 0);
    m.set_u32(kPeakRequestOffset, 0);
    m.set_u32(kPeakRequestOffset + 4, 0);
    m.set_u64(kOutOfMemoryCountOffset, 0);
    // The single fragment is both first and last, hence 0 for both neighbours. The bins and mask
    // have to be cleared before push_free, which links to whatever head it finds.
    m.write_fragment(kHeaderSize, 0, 0, heap.capacity);
    m.push_free(kHeaderSize);
    return heap;
}

// Returns the address just past the fragment header, or null. A request for 0 bytes gives null
// without being counted as a failure.
void* heap_allocate(Heap heap, std::uint32_t amount) {
    if (amount == 0 || !heap.valid()) {
        return nullptr;
    }
    HeapMemory m(heap);
    // When the capacity does not match, the rest of the header is doubtful too, so this path
    // leaves even the counters alone.
    if (!m.header_matches()) {
        std::fprintf(stderr, "[WARN] Guest heap refused an allocation of %u bytes: %s\n", amount,
                     describe_heap_free_result(HeapFreeResult::CorruptHeapHeader));
        return nullptr;
    }
    note_request(m, amount);
    if (amount > m.capacity() - kFragmentHeaderSize) {
        return fail_request(m);
    }
    // amount + 16 <= capacity <= 2^31, so the rounded size still fits.
    const std::uint32_t wanted = std::max(std::bit_ceil(amount + kFragmentHeaderSize), kGranule);
    // Every fragment in bin k is at least 32 << k bytes, so the first fragment of the
    // lowest non-empty bin from bin_of(wanted) upward always fits.
    const std::uint32_t candidates = m.mask() & (~0u << bin_of(wanted));
    if (candidates == 0) {
        return fail_request(m);
    }
    const std::uint32_t k = static_cast<std::uint32_t>(std::countr_zero(candidates));
    const std::uint32_t f = m.bin(k);
    if (f == 0 || !m.free_in_bin(f, k) || m.prev_free(f) != 0 || !m.free_links_ok(f) || !m.neighbours_ok(f)) {
        return refuse_corrupted(m, amount, "a free list of the heap is corrupted");
    }
    const std::uint32_t size = m.size(f);
    // Sizes are multiples of 32 and wanted is a power of two of at least 32, so rest is either 0
    // or large enough to be a fragment; no bytes get lost. It may fall into the bin f is leaving:
    // 224 - 64 = 160 is in bin 2, as is 224, which is why f is passed as leaving.
    const std::uint32_t rest = size - wanted;
    if (rest >= kGranule && !m.bin_head_ok(bin_of(rest), f)) {
        return refuse_corrupted(m, amount, "a free list of the heap is corrupted");
    }

    m.unlink_free(f);
    // The front part stays with f and the remainder r goes between f and its old successor. The
    // successor's prev must move to r, or neighbours_ok would reject both later.
    if (rest >= kGranule) {
        const std::uint32_t r = f + wanted;
        const std::uint32_t after = m.next(f);
        m.write_fragment(r, after, f, rest);
        if (after != 0) {
            m.set_prev(after, r);
        }
        m.set_next(f, r);
        m.set_size(f, wanted);
        m.push_free(r);
    }
    m.set_used(f, true);
    // Counts the whole fragment, header and rounding included, and reads the size after the split;
    // heap_free subtracts the same figure.
    const std::uint32_t allocated = m.u32(kAllocatedOffset) + m.size(f);
    m.set_u32(kAllocatedOffset, allocated);
    m.set_u32(kPeakAllocatedOffset, std::max(m.u32(kPeakAllocatedOffset), allocated));
    return m.base() + f + kFragmentHeaderSize;
}

HeapFreeResult heap_free(Heap heap, void* pointer) {
    if (pointer == nullptr) {
        return HeapFreeResult::Null;
    }
    if (!heap.valid()) {
        return HeapFreeResult::OutsideHeap;
    }
    HeapMemory m(heap);
    if (!m.header_matches()) {
        return HeapFreeResult::CorruptHeapHeader;
    }
    // Compared as integers: the pointer may come from anywhere in guest address space.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pointer);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(m.base());
    // The first test also keeps the subtraction in the second from wrapping, so f lies between the
    // end of the heap header and end().
    if (address < base + kHeaderSize + kFragmentHeaderSize || address - base - kFragmentHeaderSize >= m.end()) {
        return HeapFreeResult::OutsideHeap;
    }
    const auto f = static_cast<std::uint32_t>(address - base - kFragmentHeaderSize);
    // Must come before the used byte is read: an aligned f below end() has a full granule inside
    // the heap.
    if (f % kGranule != 0) {
        return HeapFreeResult::Misaligned;
    }
    if (m.used(f) == 0) {
        return HeapFreeResult::NotInUse;
    }
    if (!m.fragment_ok(f)) {
        return HeapFreeResult::BrokenHeader;
    }
    if (!m.neighbours_ok(f)) {
        return HeapFreeResult::InconsistentLinks;
    }
    const std::uint32_t p = m.prev(f);
    const std::uint32_t n = m.next(f);
    const bool merge_prev = p != 0 && m.used(p) == 0;
    const bool merge_next = n != 0 && m.used(n) == 0;
    if ((merge_prev && !m.free_links_ok(p)) || (merge_next && !m.free_links_ok(n))) {
        return HeapFreeResult::CorruptFreeList;
    }
    const std::uint32_t size = m.size(f);
    // Added up before anything is written, so the destination bin can be checked while backing out
    // is still possible. Freeing 128 bytes between free fragments of 64 and 256 gives 448, which
    // is bin 3.
    const std::uint32_t merged = size + (merge_prev ? m.size(p) : 0) + (merge_next ? m.size(n) : 0);
    if (!m.bin_head_ok(bin_of(merged), merge_prev ? p : 0, merge_next ? n : 0)) {
        return HeapFreeResult::CorruptFreeList;
    }

    // Everything this release touches has been checked; from here on it cannot fail.
    m.set_used(f, false);
    m.set_u32(kAllocatedOffset, m.u32(kAllocatedOffset) - size);
    std::uint32_t result = f;
    if (merge_next) {
        m.unlink_free(n);
        const std::uint32_t after = m.next(n);
        m.set_size(f, size + m.size(n));
        // A zero size makes fragment_ok reject the absorbed header, so a stale pointer to it
        // cannot pass for a block.
        m.set_size(n, 0);
        m.set_next(f, after);
        if (after != 0) {
            m.set_prev(after, f);
        }
    }
    // Runs after the merge with n, so the size and next of f already include it. The links of p
    // are read afresh, which matters if p and n were neighbours in the same bin.
    if (merge_prev) {
        m.unlink_free(p);
        const std::uint32_t after = m.next(f);
        m.set_size(p, m.size(p) + m.size(f));
        m.set_size(f, 0);
        m.set_next(p, after);
        if (after != 0) {
            m.set_prev(after, p);
        }
        result = p;
    }
    m.push_free(result);
    return HeapFreeResult::Released;
}

// Checks the header only: bins against mask, and the counters against one another. It does not
// walk the fragments.
bool heap_invariants_hold(Heap heap) {
    if (!heap.valid()) {
        return false;
    }
    HeapMemory m(heap);
    const std::uint32_t mask = m.mask();
    for (std::uint32_t k = 0; k < kBinCount; k++) {
        if (((mask >> k) & 1u) != (m.bin(k) != 0 ? 1u : 0u)) {
            return false;
        }
    }
    const HeapDiagnostics d = heap_diagnostics(heap);
    if (d.capacity != heap.capacity || d.capacity < kGranule || d.capacity > kMaxCapacity) {
        return false;
    }
    if (d.capacity % kGranule != 0 || d.allocated % kGranule != 0 || d.peak_allocated % kGranule != 0) {
        return false;
    }
    if (d.allocated > d.peak_allocated || d.peak_allocated > d.capacity) {
        return false;
    }
    // A request as large as the capacity cannot succeed, because the fragment header needs room
    // too, so it must have left a failure count.
    if (d.out_of_memory_count == 0 && d.peak_request >= d.capacity) {
        return false;
    }
    if (d.peak_request == 0) {
        return d.out_of_memory_count == 0 && d.allocated == 0 && d.peak_allocated == 0;
    }
    // With no failure on record the largest request was served, by a fragment holding it plus its
    // 16-byte header. The sum is done in 64 bits so that a damaged peak near 2^32 cannot wrap.
    return d.out_of_memory_count != 0 || std::uint64_t{d.peak_allocated} >= std::uint64_t{d.peak_request} + 16;
}

// Reports the stored words as they are, without validating them; with no valid heap the result is
// value-initialised.
HeapDiagnostics heap_diagnostics(Heap heap) {
    if (!heap.valid()) {
        return {};
    }
    HeapMemory m(heap);
    return HeapDiagnostics{m.u32(kCapacityOffset), m.u32(kAllocatedOffset), m.u32(kPeakAllocatedOffset),
                           m.u32(kPeakRequestOffset), m.u64(kOutOfMemoryCountOffset)};
}

} // namespace plixo
