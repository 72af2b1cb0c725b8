/*
 * Tests an allocator that hands out ranges of slots from a fixed capacity and takes them back. The
 * small tests each build a known layout, usually by filling the capacity and freeing chosen
 * pieces, and then compare returned offsets and remaining free ranges. They fix the rules: best
 * fit, merging of neighbours, a distinct value for failure, and an optional callback that decides
 * where in a range to start. The last test runs thousands of random steps against a plain bitmap
 * that serves as the reference.
 */
#include "vaelo/free_range_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using Vaelo::FreeRangeAllocator;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Collects the free ranges in the order the allocator visits them. The comparisons are between
// vectors, so the visit has to go by ascending offset.
Ranges freeRanges(const FreeRangeAllocator& allocator) {
    Ranges ranges;
    allocator.forEachFreeRange([&](std::uint64_t offset, std::uint64_t size) { ranges.emplace_back(offset, size); });
    return ranges;
}

// The maximal runs of free slots of a bitmap, in order.
Ranges freeRuns(const std::vector<bool>& used) {
    Ranges runs;
    // The index moves on inside the body, by one over a used slot or to the end of a free run.
    // With slots free, free, used, free the result is {0, 2} and {3, 1}.
    for (std::uint64_t i = 0; i < used.size();) {
        if (used[i]) {
            ++i;
            continue;
        }
        std::uint64_t j = i;
        while (j < used.size() && !used[j]) {
            ++j;
        }
        runs.emplace_back(i, j - i);
        i = j;
    }
    return runs;
}

// After an exact fit no empty range may linger, so the range count must be 0 as well as the slot
// count.
TEST(FreeRangeAllocator, ExactFitLeavesNothingFree) {
    FreeRangeAllocator allocator(64);
    EXPECT_EQ(allocator.allocate(64), 0u);
    EXPECT_EQ(allocator.freeCount(), 0u);
    EXPECT_EQ(allocator.freeRangeCount(), 0u);
    EXPECT_EQ(allocator.allocate(1), FreeRangeAllocator::NoSpace);
    allocator.free(0, 64);
    EXPECT_EQ(freeRanges(allocator), (Ranges{{0, 64}}));
}

// The last free touches a free range on either side, and all three must become one.
TEST(FreeRangeAllocator, FreeingTheMiddleOfThreeMergesThem) {
    FreeRangeAllocator allocator(30);
    ASSERT_EQ(allocator.allocate(10), 0u);
    ASSERT_EQ(allocator.allocate(10), 10u);
    ASSERT_EQ(allocator.allocate(10), 20u);
    allocator.free(0, 10);
    allocator.free(20, 10);
    EXPECT_EQ(freeRanges(allocator), (Ranges{{0, 10}, {20, 10}}));
    allocator.free(10, 10);
    EXPECT_EQ(freeRanges(allocator), (Ranges{{0, 30}}));
    EXPECT_EQ(allocator.freeCount(), 30u);
}

// Two separate ranges of 10 make 20 free slots, yet 11 don't fit in one piece. The failed request
// must not change the count, and a request for zero slots fails too.
TEST(FreeRangeAllocator, RequestAboveEveryRangeFailsEvenWithinTheFreeCount) {
    FreeRangeAllocator allocator(30);
    ASSERT_EQ(allocator.allocate(10), 0u);
    ASSERT_EQ(allocator.allocate(10), 10u);
    ASSERT_EQ(allocator.allocate(10), 20u);
    allocator.free(0, 10);
    allocator.free(20, 10);
    ASSERT_EQ(allocator.freeCount(), 20u);
    EXPECT_EQ(allocator.allocate(11), FreeRangeAllocator::NoSpace);
    EXPECT_EQ(allocator.freeCount(), 20u);
    EXPECT_EQ(allocator.allocate(0), FreeRangeAllocator::NoSpace);
}

// The seven sizes add up to 100, so the pool is full before the frees. The freed pieces have used
// neighbours and stay apart, which keeps their sizes at 8, 4 and 4.
TEST(FreeRangeAllocator, BestFitThenEarliestFreedAmongEqualSizes) {
    FreeRangeAllocator allocator(100);
    std::uint64_t expectedOffset = 0;
    for (std::uint64_t size : {10u, 8u, 12u, 4u, 16u, 4u, 46u}) {
        ASSERT_EQ(allocator.allocate(size), expectedOffset);
        expectedOffset += size;
    }
    // Free ranges of 8 at 10, then 4 at 50, then 4 at 30, in that order.
    allocator.free(10, 8);
    allocator.free(50, 4);
    allocator.free(30, 4);
    EXPECT_EQ(allocator.allocate(3), 50u); // the 4 freed first, not the lower one
    EXPECT_EQ(allocator.allocate(4), 30u); // the other 4, not the 8
    EXPECT_EQ(allocator.allocate(2), 10u); // the 1 left at 53 is too small
    EXPECT_EQ(freeRanges(allocator), (Ranges{{12, 6}, {53, 1}}));
}

TEST(FreeRangeAllocator, PlacementChoosesTheOffsetAndKeepsTheFrontFree) {
    FreeRangeAllocator allocator(100);
    ASSERT_EQ(allocator.allocate(3), 0u);
    // The callback gets a free range and returns the start to use, or NoSpace to refuse it. This
    // one rounds up to a multiple of 16 and must itself check that the 20 slots fit. For the range
    // at 3 with size 97 it returns 16, and 16 + 20 is within 100. Slots 3 to 15 stay free in
    // front, and 64 remain behind.
    const auto aligned = [](std::uint64_t offset, std::uint64_t size) {
        const std::uint64_t start = (offset + 15) & ~std::uint64_t{15};
        return start + 20 <= offset + size ? start : FreeRangeAllocator::NoSpace;
    };
    EXPECT_EQ(allocator.allocate(20, aligned), 16u);
    EXPECT_EQ(freeRanges(allocator), (Ranges{{3, 13}, {36, 64}}));
    // A placement that refuses every candidate leaves everything as it was.
    EXPECT_EQ(allocator.allocate(5, [](std::uint64_t, std::uint64_t) { return FreeRangeAllocator::NoSpace; }),
              FreeRangeAllocator::NoSpace);
    EXPECT_EQ(allocator.freeCount(), 77u);
}

// Random allocations and frees against a bitmap of the slots: every allocation lies in free
// slots, the free count and the free ranges match the bitmap, and no two free ranges touch.
TEST(FreeRangeAllocator, MatchesABitmapModelOverARandomRun) {
    constexpr std::uint64_t capacity = 1024;
    FreeRangeAllocator allocator(capacity);
    std::vector<bool> used(capacity, false);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> live;
    // The fixed seed makes a failing step repeatable. The engine's sequence is set by the C++
    // standard, and taking remainders avoids library distributions, whose results may differ.
    std::mt19937_64 random(1234);
    for (int step = 0; step < 20000; ++step) {
        // Allocates 55 times in 100, or whenever nothing is live to be freed, with sizes from 1 to
        // 40. The lean towards allocation tends to fill the pool, so failures are exercised too.
        if (live.empty() || random() % 100 < 55) {
            const std::uint64_t count = 1 + random() % 40;
            const std::uint64_t offset = allocator.allocate(count);
            // The model's best fit: the smallest maximal free run that holds the count.
            std::uint64_t bestSize = UINT64_MAX;
            // The runs are taken from the bitmap before the new allocation is marked in it. A best
            // size still at its maximum afterwards means that no run was large enough.
            for (const auto& [start, size] : freeRuns(used)) {
                if (size >= count && size < bestSize) {
                    bestSize = size;
                }
            }
            if (bestSize == UINT64_MAX) {
                ASSERT_EQ(offset, FreeRangeAllocator::NoSpace) << "step " << step;
                continue;
            }
            ASSERT_NE(offset, FreeRangeAllocator::NoSpace) << "step " << step;
            ASSERT_LE(offset + count, capacity);
            for (std::uint64_t i = offset; i < offset + count; ++i) {
                ASSERT_FALSE(used[i]) << "slot " << i << " handed out twice at step " << step;
                used[i] = true;
            }
            // The chosen range is a best fit: the free run it was carved from has bestSize.
            std::uint64_t runStart = offset, runEnd = offset + count;
            // Only the new block has been marked, so walking outwards over free slots recovers the
            // run as it was before. A block of 2 at 10, cut from a free run of 8 at 10, grows back
            // to length 8.
            while (runStart > 0 && !used[runStart - 1]) {
                --runStart;
            }
            while (runEnd < capacity && !used[runEnd]) {
                ++runEnd;
            }
            ASSERT_EQ(runEnd - runStart, bestSize) << "step " << step;
            live.emplace_back(offset, count);
        } else {
            const std::size_t index = random() % live.size();
            // Copies the pair, because the next line overwrites this entry with the last one so
            // that removal needs no shifting.
            const auto [offset, count] = live[index];
            live[index] = live.back();
            live.pop_back();
            allocator.free(offset, count);
            for (std::uint64_t i = offset; i < offset + count; ++i) {
                used[i] = false;
            }
        }
        // Comparing complete lists is costly, so it happens only on some steps. The bitmap yields
        // maximal runs, so two touching ranges left unmerged would fail here.
        if (step % 97 == 0) {
            ASSERT_EQ(freeRanges(allocator), freeRuns(used)) << "step " << step;
        }
    }
    // Counts the free slots of the model once more at the end, to check the allocator's own
    // running total.
    std::uint64_t freeSlots = 0;
    for (bool slot : used) {
        freeSlots += slot ? 0 : 1;
    }
    EXPECT_EQ(allocator.freeCount(), freeSlots);
}

} // namespace
