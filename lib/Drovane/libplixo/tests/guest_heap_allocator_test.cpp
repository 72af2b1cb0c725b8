/*
 * Tests a heap whose bookkeeping lies in the same memory as the blocks it hands out, where guest
 * code can overwrite it. Fragments form a chain in address order, and the free ones are also
 * linked into bins by size. `structure_holds` walks both from the start and is the check that most
 * tests repeat after each change. The first tests fix the sizes, the merging and the counters, and
 * a random run then compares each result with what the walk found. The last tests damage the
 * bookkeeping and require that calls are refused without changing the fragments, or at least that
 * no block leaves the heap's memory.
 */
#include "plixo/guest_heap_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace plixo {
namespace {

using namespace heap_layout;

// A 16-aligned buffer of exactly the requested size, so the sanitizer catches any access
// past either end.
class HeapBuffer {
public:
    explicit HeapBuffer(std::size_t size)
        : size_(size), data_(static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{16}))) {
        // Starting from zeros matters for the tests that free a pointer into the middle of a
        // block: the bytes read there as a fragment header are then known to be zero.
        std::memset(data_, 0, size);
    }
    ~HeapBuffer() { ::operator delete[](data_, std::align_val_t{16}); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::vector<std::uint8_t> snapshot() const { return {data_, data_ + size_}; }

    // Offsets count from the start of the buffer, which is also the base of the heap, so the
    // layout constants can be used directly. The copy avoids reading bytes through a pointer of
    // another type.
    std::uint32_t u32(std::uint32_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, data_ + offset, 4);
        return v;
    }
    void set_u32(std::uint32_t offset, std::uint32_t v) { std::memcpy(data_ + offset, &v, 4); }

private:
    std::size_t size_;
    std::uint8_t* data_;
};

// Gives the offset of the fragment header, not of the block: a block starts `kFragmentHeaderSize`
// bytes after its header. The first block of a heap therefore yields `kHeaderSize`.
std::uint32_t offset_of(const Heap& heap, const void* block) {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(block) - heap.base) - kFragmentHeaderSize;
}

// Bin k holds sizes from 2^k up to, but not including, 2^(k+1) granules of 32 bytes. For example,
// 32 bytes is bin 0, 160 bytes is 5 granules and bin 2, and 3968 bytes is 124 granules and bin 6.
// A size below one granule must not be passed, since the subtraction would wrap around.
std::uint32_t bin_of(std::uint32_t size) {
    return static_cast<std::uint32_t>(std::bit_width(size / kGranule)) - 1;
}

struct Fragment {
    std::uint32_t offset;
    std::uint32_t size;
    bool used;
};

// Walks the whole heap and checks what the constant-time operations can only keep locally:
// fragments tile the heap with matching links, no two free fragments touch, the bins hold
// exactly the free fragments in the right size class, and the counters agree.
::testing::AssertionResult structure_holds(const Heap& heap, std::vector<Fragment>* fragments = nullptr) {
    auto u32 = [&](std::uint32_t offset) {
        std::uint32_t v;
        std::memcpy(&v, heap.base + offset, 4);
        return v;
    };
    if (!heap_invariants_hold(heap)) {
        return ::testing::AssertionFailure() << "heap_invariants_hold is false";
    }
    const std::uint32_t end = kHeaderSize + heap.capacity;
    std::vector<Fragment> walk;
    std::set<std::uint32_t> free_set;
    std::uint32_t prev = 0;
    std::uint32_t used_total = 0;
    // The walk must end even on a damaged heap. Each size is at least one granule, and a link is
    // followed only if it equals `f + size`, so the offset grows at every step until the last
    // fragment's link of 0.
    for (std::uint32_t f = kHeaderSize; f != 0;) {
        const std::uint32_t size = u32(f + kFragmentSizeOffset);
        const std::uint8_t used = heap.base[f + kFragmentUsedOffset];
        // The size is compared with the space left, `end - f`, because `f + size` could wrap
        // around in 32 bits when the size is garbage.
        if (size < kGranule || size % kGranule != 0 || size > end - f || used > 1) {
            return ::testing::AssertionFailure() << "bad fragment header at " << f;
        }
        if (u32(f + kFragmentPrevOffset) != prev) {
            return ::testing::AssertionFailure() << "prev link of " << f << " is not " << prev;
        }
        const std::uint32_t next = u32(f + kFragmentNextOffset);
        // The last fragment has next link 0 and any other points right behind itself. In a heap
        // with one 128-byte fragment in use, the first links to `kHeaderSize + 128` and the free
        // rest links to 0.
        if (next != (f + size == end ? 0 : f + size)) {
            return ::testing::AssertionFailure() << "next link of " << f << " does not follow its size";
        }
        // Two free neighbours would mean that a release failed to merge, and a large request could
        // then fail although the space is there.
        if (!walk.empty() && !walk.back().used && !used) {
            return ::testing::AssertionFailure() << "free neighbours at " << walk.back().offset << " and " << f;
        }
        walk.push_back({f, size, used == 1});
        if (used) {
            used_total += size;
        } else {
            free_set.insert(f);
        }
        prev = f;
        f = next;
    }
    if (walk.back().offset + walk.back().size != end) {
        return ::testing::AssertionFailure() << "fragments do not reach the end of the heap";
    }
    // The counter holds whole fragment sizes, header and rounding included, not the amounts that
    // callers asked for.
    if (u32(kAllocatedOffset) != used_total) {
        return ::testing::AssertionFailure()
               << "allocated " << u32(kAllocatedOffset) << " != used sizes " << used_total;
    }
    std::map<std::uint32_t, std::uint32_t> size_of;
    for (const Fragment& f : walk) {
        size_of[f.offset] = f.size;
    }
    std::size_t listed = 0;
    for (std::uint32_t k = 0; k < kBinCount; k++) {
        std::uint32_t prev_free = 0;
        for (std::uint32_t f = u32(kBinsOffset + 4 * k); f != 0; f = u32(f + kFragmentNextFreeOffset)) {
            // The order of the tests matters: membership in `free_set` comes first, so the size
            // lookup and the read of the back link happen only for an offset that the walk found
            // to be a real free fragment.
            if (!free_set.count(f) || bin_of(size_of[f]) != k || u32(f + kFragmentPrevFreeOffset) != prev_free) {
                return ::testing::AssertionFailure() << "bin " << k << " holds a wrong entry " << f;
            }
            // Puts a limit on the loop, so a list that runs in a circle cannot keep the check
            // going for ever.
            if (++listed > free_set.size()) {
                return ::testing::AssertionFailure() << "bins hold more entries than there are free fragments";
            }
            prev_free = f;
        }
    }
    // Each listed entry was found to be free and in its right bin, so equal counts mean that no
    // free fragment was left out.
    if (listed != free_set.size()) {
        return ::testing::AssertionFailure() << "a free fragment is missing from the bins";
    }
    if (fragments != nullptr) {
        *fragments = std::move(walk);
    }
    return ::testing::AssertionSuccess();
}

TEST(GuestHeapAllocator, InitRejectsBadRangesAndSizesTheCapacity) {
    HeapBuffer buffer(256);
    EXPECT_FALSE(heap_init(nullptr, 4096).valid());
    // The address is 8 bytes off a 16-byte boundary. The size of 200 would be enough by itself, as
    // 192 is accepted below, so the refusal is due to the alignment.
    EXPECT_FALSE(heap_init(buffer.data() + 8, 200).valid());
    // The heap header takes 160 bytes, which leaves 31 here, one short of the smallest fragment.
    // With 192 bytes exactly one fragment of 32 fits.
    EXPECT_FALSE(heap_init(buffer.data(), 191).valid());
    const Heap smallest = heap_init(buffer.data(), 192);
    ASSERT_TRUE(smallest.valid());
    EXPECT_EQ(smallest.capacity, 32u);
    EXPECT_TRUE(structure_holds(smallest));
    EXPECT_EQ(heap_init(buffer.data(), 255).capacity, 64u); // 95 rounded down to 32s
    // The application's heap: from 0x81000000 to the end of the 512 MiB window.
    EXPECT_EQ(heap_capacity_for(0x1F000000), 0x1EFFFF60u);
    // A range beyond 32 bits is cut to the largest capacity and not rejected; the sizes and links
    // in the heap are 32-bit values.
    EXPECT_EQ(heap_capacity_for(std::size_t{1} << 33), kMaxCapacity);
}

TEST(GuestHeapAllocator, RoundsRequestsToPowerOfTwoFragments) {
    struct Case {
        std::uint32_t amount;
        std::uint32_t fragment;
    };
    // The fragment is the amount plus its 16-byte header, rounded up to a power of two and at
    // least 32. So 48 + 16 = 64 fits exactly, while 49 + 16 = 65 needs 128. The pairs on either
    // side of such a boundary catch an error of one byte.
    const Case cases[] = {{1, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 128}, {1000, 1024}, {4080, 4096}, {4081, 8192}};
    HeapBuffer buffer(1 << 16);
    for (const Case& c : cases) {
        // The buffer still holds the previous case's heap, so `heap_init` has to reset the
        // counters and links for the checks below to hold.
        const Heap heap = heap_init(buffer.data(), buffer.size());
        void* block = heap_allocate(heap, c.amount);
        ASSERT_NE(block, nullptr) << c.amount;
        // The first block of a fresh heap follows the header and its own fragment header.
        EXPECT_EQ(block, heap.base + kHeaderSize + kFragmentHeaderSize);
        EXPECT_EQ(heap_diagnostics(heap).allocated, c.fragment) << c.amount;
        EXPECT_EQ(buffer.u32(kHeaderSize + kFragmentSizeOffset), c.fragment) << c.amount;
        EXPECT_TRUE(structure_holds(heap)) << c.amount;
    }
}

TEST(GuestHeapAllocator, AllocateThenFreeRestoresOneFragment) {
    HeapBuffer buffer(4096 + kHeaderSize);
    const Heap heap = heap_init(buffer.data(), buffer.size());
    void* block = heap_allocate(heap, 100);
    ASSERT_NE(block, nullptr);
    // The rest of the split went to the front of its bin.
    EXPECT_EQ(buffer.u32(kBinsOffset + 4 * bin_of(4096 - 128)), kHeaderSize + 128);
    EXPECT_EQ(heap_free(heap, block), HeapFreeResult::Released);
    std::vector<Fragment> fragments;
    ASSERT_TRUE(structure_holds(heap, &fragments));
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].size, 4096u);
    const HeapDiagnostics d = heap_diagnostics(heap);
    EXPECT_EQ(d.allocated, 0u);
    // The peaks survive the release. One records the fragment size (100 + 16 rounded up to 128),
    // the other the amount as it was requested.
    EXPECT_EQ(d.peak_allocated, 128u);
    EXPECT_EQ(d.peak_request, 100u);
}

TEST(GuestHeapAllocator, ReleasesMergeWithFreeNeighboursInEveryOrder) {
    HeapBuffer buffer(4096 + kHeaderSize);
    const Heap heap = heap_init(buffer.data(), buffer.size());
    void* a = heap_allocate(heap, 16);
    void* b = heap_allocate(heap, 16);
    void* c = heap_allocate(heap, 16);
    ASSERT_TRUE(a && b && c);
    std::vector<Fragment> f;

    // Middle: no free neighbour, it goes to bin 0 on its own.
    ASSERT_EQ(heap_free(heap, b), HeapFreeResult::Released);
    ASSERT_TRUE(structure_holds(heap, &f));
    // The four fragments are A, the free B, C and the free rest of 4000 bytes. B cannot merge
    // because both of its neighbours are in use.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(buffer.u32(kBinsOffset), offset_of(heap, b));

    // First: absorbs the free fragment after it and keeps its own place.
    ASSERT_EQ(heap_free(heap, a), HeapFreeResult::Released);
    ASSERT_TRUE(structure_holds(heap, &f));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].offset, kHeaderSize);
    EXPECT_EQ(f[0].size, 64u);
    EXPECT_FALSE(f[0].used);
    // B is no longer a fragment of its own, and its old header lies inside the merged one. The
    // size there is cleared, so the leftover bytes no longer describe a valid fragment.
    EXPECT_EQ(buffer.u32(offset_of(heap, b) + kFragmentSizeOffset), 0u);

    // Last: merges with both sides into the free fragment before it.
    ASSERT_EQ(heap_free(heap, c), HeapFreeResult::Released);
    ASSERT_TRUE(structure_holds(heap, &f));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].size, heap.capacity);
    EXPECT_EQ(heap_diagnostics(heap).allocated, 0u);
}

TEST(GuestHeapAllocator, FailedRequestsAndTheOutOfMemoryCount) {
    HeapBuffer buffer(1024 + kHeaderSize);
    const Heap heap = heap_init(buffer.data(), buffer.size());
    // A request for zero bytes returns null but is not a failure: neither the out-of-memory count
    // nor the peak request moves.
    EXPECT_EQ(heap_allocate(heap, 0), nullptr);
    EXPECT_EQ(heap_diagnostics(heap).out_of_memory_count, 0u);
    EXPECT_EQ(heap_diagnostics(heap).peak_request, 0u);

    // 1009 + 16 = 1025 rounds up to 2048, which is more than the whole capacity of 1024.
    EXPECT_EQ(heap_allocate(heap, 1024 - 15), nullptr);
    EXPECT_EQ(heap_diagnostics(heap).out_of_memory_count, 1u);
    // Adding the header size to this amount in 32 bits would wrap around to 15 and look like a
    // tiny request. It must be refused, yet it still counts as the peak request.
    EXPECT_EQ(heap_allocate(heap, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(heap_diagnostics(heap).out_of_memory_count, 2u);
    EXPECT_EQ(heap_diagnostics(heap).peak_request, 0xFFFFFFFFu);
    EXPECT_TRUE(structure_holds(heap));

    // capacity - 16 fits exactly when the capacity is a power of two; then nothing is left.
    void* all = heap_allocate(heap, 1024 - 16);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(heap_diagnostics(heap).allocated, 1024u);
    EXPECT_EQ(heap_allocate(heap, 1), nullptr);
    EXPECT_EQ(heap_diagnostics(heap).out_of_memory_count, 3u);
    EXPECT_TRUE(structure_holds(heap));
    EXPECT_EQ(heap_free(heap, all), HeapFreeResult::Released);
    EXPECT_TRUE(structure_holds(heap));
}

TEST(GuestHeapAllocator, RandomAllocationsKeepTheHeapSoundAndBlocksApart) {
    constexpr std::size_t kHeapSize = std::size_t{1} << 20;
    HeapBuffer buffer(kHeapSize);
    const Heap heap = heap_init(buffer.data(), buffer.size());
    // With a fixed seed and plain remainders, instead of a library distribution, the steps are the
    // same on each run, so a failing step number can be reproduced.
    std::mt19937 rng(20240611);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };

    struct Live {
        std::uint8_t* block;
        std::uint32_t amount;
        std::uint8_t fill;
    };
    std::vector<Live> live;
    std::uint32_t successes = 0;
    std::uint32_t failures = 0;
    for (int step = 0; step < 4000; step++) {
        const bool allocate = live.empty() || (live.size() < 400 && below(100) < 55);
        if (allocate) {
            const std::uint32_t kind = below(100);
            // Most requests are small, and about one in a hundred can reach 1 MiB. An amount above
            // 524272 needs a 1 MiB fragment, which is more than the capacity left after the heap
            // header, so such a request fails even on an empty heap.
            const std::uint32_t limit = kind < 60 ? 64 : kind < 90 ? 2048 : kind < 99 ? 65536 : 1u << 20;
            const std::uint32_t amount = 1 + below(limit);
            std::vector<Fragment> before;
            ASSERT_TRUE(structure_holds(heap, &before));
            std::uint32_t largest_free = 0;
            for (const Fragment& f : before) {
                // Keeps the largest free size seen so far, skipping fragments in use. It is taken
                // from the walk made before the request, since the allocation changes the
                // fragments.
                largest_free = f.used ? largest_free : std::max(largest_free, f.size);
            }
            // Because the needed size is a power of two, every fragment in its bin or a higher one
            // is large enough, and every fragment in a lower bin is too small. That is why success
            // can be predicted from the largest free fragment alone.
            const std::uint32_t needed = std::max(std::bit_ceil(amount + 16), 32u);
            auto* block = static_cast<std::uint8_t*>(heap_allocate(heap, amount));
            // Constant time does not cost fit: a request fails only when no free fragment is big enough.
            ASSERT_EQ(block != nullptr, largest_free >= needed) << "step " << step << " amount " << amount;
            if (block != nullptr) {
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
                ASSERT_GE(block, heap.base + kHeaderSize + kFragmentHeaderSize);
                ASSERT_LE(block + amount, heap.base + kHeapSize);
                // The pattern is the low byte of the step number and repeats every 256 steps. The
                // address check at the end of each step shows separately that blocks do not
                // overlap.
                const auto fill = static_cast<std::uint8_t>(step);
                std::memset(block, fill, amount);
                live.push_back({block, amount, fill});
                successes++;
            } else {
                failures++;
            }
        } else {
            const std::size_t i = below(static_cast<std::uint32_t>(live.size()));
            // Copied before its slot is overwritten by the last entry. Order in `live` does not
            // matter, so removal needs no shifting.
            const Live victim = live[i];
            live[i] = live.back();
            live.pop_back();
            // A block's contents survive everything done to other blocks.
            ASSERT_TRUE(std::all_of(victim.block, victim.block + victim.amount,
                                    [&](std::uint8_t b) { return b == victim.fill; }))
                << "step " << step;
            ASSERT_EQ(heap_free(heap, victim.block), HeapFreeResult::Released) << "step " << step;
        }
        ASSERT_TRUE(structure_holds(heap)) << "step " << step;
        // Sorted by address in a copy, so that comparing neighbours is enough to cover all pairs.
        // Between two blocks there must be room for at least the second one's header.
        std::vector<Live> sorted = live;
        std::sort(sorted.begin(), sorted.end(), [](const Live& a, const Live& b) { return a.block < b.block; });
        for (std::size_t j = 1; j < sorted.size(); j++) {
            ASSERT_GE(sorted[j].block, sorted[j - 1].block + sorted[j - 1].amount + kFragmentHeaderSize)
                << "blocks overlap at step " << step;
        }
    }
    EXPECT_GT(successes, 1000u);
    EXPECT_GT(failures, 0u);
    for (const Live& l : live) {
        ASSERT_EQ(heap_free(heap, l.block), HeapFreeResult::Released);
    }
    std::vector<Fragment> fragments;
    ASSERT_TRUE(structure_holds(heap, &fragments));
    // With everything released, merging must have joined all pieces again, in whatever order they
    // were freed.
    EXPECT_EQ(fragments.size(), 1u);
}

// Blocks A, B (freed), C, D and the free rest; each case may damage guest-writable
// metadata the way stray guest code could, then frees a pointer that must be refused.
struct BadFreeCase {
    std::string name;
    std::function<void*(HeapBuffer&, const Heap&, void* a, void* b, void* c, void* d)> prepare;
    HeapFreeResult expected;
};

TEST(GuestHeapAllocator, BadFreesAreRefusedWithoutTouchingTheHeap) {
    auto off = [](const Heap& h, void* p) { return offset_of(h, p); };
    // The sum is formed on integers because several cases aim outside the buffer, where pointer
    // arithmetic is not defined. An offset of -64 becomes a huge unsigned value and wraps around
    // to 64 bytes before the base.
    auto at = [](const Heap& h, std::uintptr_t offset) {
        return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(h.base) + offset);
    };
    const std::vector<BadFreeCase> cases = {
        {"null", [](auto&, auto&, void*, void*, void*, void*) -> void* { return nullptr; }, HeapFreeResult::Null},
        {"before the heap", [&](auto&, auto& h, void*, void*, void*, void*) { return at(h, -64); },
         HeapFreeResult::OutsideHeap},
        {"the heap header", [&](auto&, auto& h, void*, void*, void*, void*) { return at(h, 64); },
         HeapFreeResult::OutsideHeap},
        {"the first fragment header", [&](auto&, auto& h, void*, void*, void*, void*) { return at(h, kHeaderSize); },
         HeapFreeResult::OutsideHeap},
        {"past the end", [&](auto& buf, auto& h, void*, void*, void*, void*) { return at(h, buf.size() + 16); },
         HeapFreeResult::OutsideHeap},
        {"far away", [&](auto&, auto& h, void*, void*, void*, void*) { return at(h, 0x90000000u); },
         HeapFreeResult::OutsideHeap},
        {"inside a block", [](auto&, auto&, void* a, void*, void*, void*) { return static_cast<char*>(a) + 8; },
         HeapFreeResult::Misaligned},
        {"a free block", [](auto&, auto&, void*, void* b, void*, void*) { return b; }, HeapFreeResult::NotInUse},
        {"a granule inside a live block",
         [](auto&, auto&, void*, void*, void* c, void*) { return static_cast<char*>(c) + 32; },
         HeapFreeResult::NotInUse},
        {"a block merged away",
         [](auto&, auto& h, void* a, void* b, void*, void*) {
             // A release that is meant to succeed: A absorbs the free B behind it, and B's stale
             // pointer is then the one to be refused.
             EXPECT_EQ(heap_free(h, a), HeapFreeResult::Released);
             return b;
         },
         HeapFreeResult::NotInUse},
        {"used flag not 0 or 1",
         [&](auto& buf, auto& h, void*, void*, void* c, void*) {
             // Damage inside C's own header can be found without looking at another fragment, and
             // this case and the four after it expect `BrokenHeader`.
             buf.data()[off(h, c) + kFragmentUsedOffset] = 7;
             return c;
         },
         HeapFreeResult::BrokenHeader},
        {"size not a multiple of 32",
         [&](auto& buf, auto& h, void*, void*, void* c, void*) {
             buf.set_u32(off(h, c) + kFragmentSizeOffset, 129);
             return c;
         },
         HeapFreeResult::BrokenHeader},
        {"size past the end",
         [&](auto& buf, auto& h, void*, void*, void* c, void*) {
             buf.set_u32(off(h, c) + kFragmentSizeOffset, 0x40000000);
             return c;
         },
         HeapFreeResult::BrokenHeader},
        {"next does not follow the size",
         [&](auto& buf, auto& h, void*, void*, void* c, void*) {
             // C is 128 bytes long, so its next link should lie 128 bytes on. A link of 32 is
             // aligned and inside the heap but contradicts the size.
             buf.set_u32(off(h, c) + kFragmentNextOffset, off(h, c) + 32);
             return c;
         },
         HeapFreeResult::BrokenHeader},
        {"prev after the block",
         [&](auto& buf, auto& h, void*, void*, void* c, void* d) {
             buf.set_u32(off(h, c) + kFragmentPrevOffset, off(h, d));
             return c;
         },
         HeapFreeResult::BrokenHeader},
        {"forged header inside a live block",
         [&](auto& buf, auto& h, void*, void*, void* c, void*) {
             // The fake header is consistent in itself: its size is valid, its next link follows
             // from the size and its previous link names C. It can only be exposed by its
             // neighbours, as C's next link leads to D and not to the fake.
             const std::uint32_t fake = off(h, c) + 64;
             buf.set_u32(fake + kFragmentNextOffset, fake + 32);
             buf.set_u32(fake + kFragmentPrevOffset, off(h, c));
             buf.set_u32(fake + kFragmentSizeOffset, 32);
             buf.data()[fake + kFragmentUsedOffset] = 1;
             return at(h, fake + kFragmentHeaderSize);
         },
         HeapFreeResult::InconsistentLinks},
        {"prev skips a fragment",
         [&](auto& buf, auto& h, void* a, void*, void*, void* d) {
             buf.set_u32(off(h, d) + kFragmentPrevOffset, off(h, a));
             return d;
         },
         HeapFreeResult::InconsistentLinks},
        {"next fragment points elsewhere",
         [&](auto& buf, auto& h, void* a, void*, void* c, void* d) {
             // Here the header of C is intact and the fault is in D, whose previous link should
             // name C. Freeing C must therefore look at the fragment after it as well.
             buf.set_u32(off(h, d) + kFragmentPrevOffset, off(h, a));
             return c;
         },
         HeapFreeResult::InconsistentLinks},
        {"free neighbour's next free is garbage",
         [&](auto& buf, auto& h, void* a, void* b, void*, void*) {
             // Releasing A would merge it with the free B, and for that B has to be taken out of
             // its bin. Following this next-free link would write far outside the buffer.
             buf.set_u32(off(h, b) + kFragmentNextFreeOffset, 0x7FFFFFE0);
             return a;
         },
         HeapFreeResult::CorruptFreeList},
        {"free neighbour's prev free is garbage",
         [&](auto& buf, auto& h, void*, void* b, void* c, void*) {
             buf.set_u32(off(h, b) + kFragmentPrevFreeOffset, off(h, c));
             return c;
         },
         HeapFreeResult::CorruptFreeList},
        {"bin no longer heads the free neighbour",
         [&](auto& buf, auto&, void* a, void*, void*, void*) {
             // B has no previous free entry, so bin 0 should name it as its head. The two
             // disagree, and unlinking B would rely on a list that is already broken.
             buf.set_u32(kBinsOffset, 0xDEADBEE0);
             return a;
         },
         HeapFreeResult::CorruptFreeList},
        {"target bin head is garbage",
         [&](auto& buf, auto&, void*, void*, void* c, void*) {
             // C merges with B into 160 bytes, which would go in front of this head.
             buf.set_u32(kBinsOffset + 4 * bin_of(32 + 128), 0x12345);
             return c;
         },
         HeapFreeResult::CorruptFreeList},
        {"heap capacity overwritten",
         [&](auto& buf, auto&, void*, void*, void* c, void*) {
             // Only the copy in guest memory is changed. The `Heap` handle held by the host still
             // has the real capacity, so the two can be compared before any offset is checked.
             buf.set_u32(kCapacityOffset, 0x7FFFFFE0);
             return c;
         },
         HeapFreeResult::CorruptHeapHeader},
    };

    for (const BadFreeCase& test : cases) {
        SCOPED_TRACE(test.name);
        HeapBuffer buffer(4096 + kHeaderSize);
        const Heap heap = heap_init(buffer.data(), buffer.size());
        // Each case starts with A, B, C and D of 32, 32, 128 and 32 bytes, followed by a free rest
        // of 3872. Releasing B puts a lone free fragment between two used ones, which gives A a
        // free neighbour behind it and C one in front.
        void* a = heap_allocate(heap, 16);
        void* b = heap_allocate(heap, 16);
        void* c = heap_allocate(heap, 100);
        void* d = heap_allocate(heap, 16);
        ASSERT_EQ(heap_free(heap, b), HeapFreeResult::Released);
        const std::vector<std::uint8_t> intact = buffer.snapshot();

        void* pointer = test.prepare(buffer, heap, a, b, c, d);
        // Taken after `prepare`, so the comparison below covers the refused call alone and not the
        // damage done on purpose.
        const std::vector<std::uint8_t> damaged = buffer.snapshot();
        EXPECT_EQ(heap_free(heap, pointer), test.expected);
        EXPECT_TRUE(buffer.snapshot() == damaged) << "a refused free changed the heap";

        // Once the damage is undone, the heap is exactly as sound as before.
        if (damaged != intact && test.expected != HeapFreeResult::NotInUse) {
            std::memcpy(buffer.data(), intact.data(), intact.size());
        }
        EXPECT_TRUE(structure_holds(heap));
        for (void* live : {a, c, d}) {
            // A may already have been released by its case, and freeing it again would be refused,
            // so blocks no longer marked as used are passed over.
            if (buffer.data()[offset_of(heap, live) + kFragmentUsedOffset] == 1) {
                EXPECT_EQ(heap_free(heap, live), HeapFreeResult::Released);
            }
        }
        std::vector<Fragment> fragments;
        EXPECT_TRUE(structure_holds(heap, &fragments));
        EXPECT_EQ(fragments.size(), 1u);
    }
}

TEST(GuestHeapAllocator, CorruptedBinsRefuseAllocationsSafely) {
    struct Case {
        const char* name;
        std::uint32_t amount;
        std::function<void(HeapBuffer&, const Heap&, void* a)> corrupt;
    };
    // In each case the request for 16 bytes needs a 32-byte fragment and turns to bin 0, where A
    // is the only entry. The request for 2000 needs 2048 and is served from the free rest, so it
    // breaks at a later point, when the remainder has to be put into its bin.
    const Case cases[] = {
        {"taken fragment's next free is garbage", 16,
         [](HeapBuffer& buf, const Heap& h, void* a) {
             buf.set_u32(offset_of(h, a) + kFragmentNextFreeOffset, 0xFFFFFFE0);
         }},
        {"taken fragment is not free", 16,
         [](HeapBuffer& buf, const Heap& h, void* a) { buf.data()[offset_of(h, a) + kFragmentUsedOffset] = 1; }},
        {"bin head is in the wrong size class", 16,
         [](HeapBuffer& buf, const Heap& h, void* a) { buf.set_u32(offset_of(h, a) + kFragmentSizeOffset, 64); }},
        {"mask names an empty bin", 16, [](HeapBuffer& buf, const Heap&, void*) { buf.set_u32(kBinsOffset, 0); }},
        // 2048 bytes split the 4000-byte rest; the 1952-byte remainder would go in front of this head.
        {"split remainder's bin head is garbage", 2000,
         [](HeapBuffer& buf, const Heap&, void*) { buf.set_u32(kBinsOffset + 4 * bin_of(1952), 0x7FFFFFE0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBuffer buffer(4096 + kHeaderSize);
        const Heap heap = heap_init(buffer.data(), buffer.size());
        void* a = heap_allocate(heap, 16);
        void* b = heap_allocate(heap, 48);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(heap_free(heap, a), HeapFreeResult::Released); // bin 0 holds A alone
        c.corrupt(buffer, heap, a);
        const std::vector<std::uint8_t> damaged = buffer.snapshot();
        ::testing::internal::CaptureStderr();
        // The request is refused although the free rest is large enough, so a damaged list is not
        // passed over in favour of another bin.
        EXPECT_EQ(heap_allocate(heap, c.amount), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARN] Guest heap refused an allocation of " +
                                                                std::to_string(c.amount) +
                                                                " bytes: a free list of the heap is corrupted\n");
        EXPECT_EQ(heap_diagnostics(heap).out_of_memory_count, 1u);
        // Only the request counters moved.
        const std::vector<std::uint8_t> after = buffer.snapshot();
        // Everything after the heap header must be unchanged, which means the lists are checked
        // before the first link is written, even when a split is needed. In the header itself, the
        // bytes before `kPeakRequestOffset` are compared too.
        EXPECT_TRUE(std::equal(after.begin() + kHeaderSize, after.end(), damaged.begin() + kHeaderSize));
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + kPeakRequestOffset, damaged.begin()));
    }
}

// Stray guest writes anywhere in the heap, mixed with allocations and frees of good and bad
// pointers: whatever the metadata says, nothing is read or written outside the heap's
// memory (the sanitizer watches the buffer's edges) and every block handed out lies inside it.
TEST(GuestHeapAllocator, ScribbledMetadataNeverLeadsOutsideTheHeap) {
    constexpr std::size_t kHeapSize = 64 * 1024;
    HeapBuffer buffer(kHeapSize);
    const Heap heap = heap_init(buffer.data(), buffer.size());
    std::mt19937 rng(77);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::vector<std::uint8_t*> live;
    ::testing::internal::CaptureStderr();
    for (int step = 0; step < 20000; step++) {
        const std::uint32_t op = below(100);
        if (op < 40) {
            const std::uint32_t amount = 1 + below(op < 35 ? 256 : 8192);
            auto* block = static_cast<std::uint8_t*>(heap_allocate(heap, amount));
            if (block != nullptr) {
                // Only the bounds are checked here. Once stray writes have hit the links, the
                // fragments may no longer be what they were, so this test makes no claim about
                // contents, overlap or the walk.
                ASSERT_GE(block, heap.base + kHeaderSize + kFragmentHeaderSize);
                ASSERT_LE(block + amount, heap.base + kHeapSize);
                std::memset(block, static_cast<int>(rng()), amount);
                live.push_back(block);
            }
        } else if (op < 75 && !live.empty()) {
            const std::size_t i = below(static_cast<std::uint32_t>(live.size()));
            // The result is ignored, since a stray write may have damaged the header of a block
            // that was handed out properly, and then a refusal is right.
            heap_free(heap, live[i]);
            live[i] = live.back();
            live.pop_back();
        } else if (op < 98) {
            // Mostly plausible block addresses, some anywhere.
            const std::uint32_t offset = below(4) == 0 ? below(kHeapSize + 256) : below(kHeapSize / 32) * 32 + 16;
            // Block addresses lie 16 bytes past a multiple of 32, because the heap header is 160
            // bytes and a fragment header 16. Three quarters of the offsets have that form and get
            // past a plain alignment check; the others can be anything up to 255 bytes beyond the
            // heap.
            heap_free(heap, heap.base + offset);
        } else {
            const std::uint32_t offset = below(kHeapSize / 4) * 4;
            // Leave the capacity alone most of the time, or the heap refuses everything.
            if (offset != kCapacityOffset || below(50) == 0) {
                // A third of the values are arbitrary 32-bit words. The rest are multiples of 16
                // within or just past the heap, which look like real links or sizes and so get
                // deeper into the checks.
                buffer.set_u32(offset, below(3) == 0 ? rng() : below(kHeapSize + 64) & ~15u);
            }
        }
    }
    ::testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace plixo
