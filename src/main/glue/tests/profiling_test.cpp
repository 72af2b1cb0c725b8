/*
 * Drives glue::Profiler through its public calls and compares what it prints on stderr, mostly as
 * exact text. The fixture supplies a clock, a yield function and zero-filled guest memory, so
 * every time in the expected output follows from the values a test gives now_. Timing tests call
 * frame_check twice, because a gap needs a previous task to measure from. Heap tests register a
 * game thread first, which hands the profiler the memory, then write block chains into it by hand
 * and call check_guest_heap.
 */
#include "glue/profiling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plixo/rdram.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr std::uint32_t kRdramSize = 0x800000;
// Address of heap 0's head. The heads lie 24 bytes apart, so heap 1 starts at 0x8005DC38, and the
// word at +8 of a head or block holds the address of the next block.
constexpr std::uint32_t kFirstHeap = 0x8005DC20;

// Kept outside the fixture because count_yield receives nothing but the memory pointer; SetUp
// resets it so that counts don't carry over between tests.
int yields = 0;
void count_yield(std::uint8_t*) {
    ++yields;
}

// A profiler on a clock the test sets by hand, over 8 MiB of guest memory.
class ProfilerTest : public testing::Test {
protected:
    // The clock lambda captures the fixture and reads now_ at each call, so a test moves time by
    // assigning now_, and the profiler must not outlive the fixture.
    glue::Profiler make(bool enabled) {
        glue::ProfilerOptions options;
        options.enabled = enabled;
        options.now_ms = [this] { return now_; };
        options.yield = count_yield;
        return glue::Profiler(std::move(options));
    }
    void SetUp() override { yields = 0; }

    std::uint32_t& word(std::uint32_t address) { return plixo::mem_u32(rdram_.data(), address); }

    double now_ = 0;
    // The zero fill matters: a heap head whose next word is 0 passes as an empty heap, so a test
    // only has to write the heaps it cares about.
    std::vector<std::uint8_t> rdram_ = std::vector<std::uint8_t>(kRdramSize);
};

TEST_F(ProfilerTest, OffRecordsAndPrintsNothing) {
    glue::Profiler profiler = make(false);
    CaptureStderr();
    profiler.log_event("rumble on", 1);
    profiler.load_begin();
    now_ = 50;
    // This load takes 50 ms and the later gap and step are also well over their limits, so only
    // the disabled option keeps them silent.
    profiler.load_end(0x1000, 0x80100000, 0x20, true);
    profiler.frame_check();
    now_ = 500;
    profiler.frame_check();
    profiler.report_slow("poll_inputs (game thread)", 30, 1);
    profiler.idle_wait_timed(rdram_.data(), 0);
    EXPECT_FALSE(profiler.register_game_thread(rdram_.data(), 0x80200000));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(profiler.event_count(), 0u);
    EXPECT_EQ(profiler.last_gfx_task_ms(), 0);
    EXPECT_EQ(yields, 1); // the idle wait still yields
    profiler.with_game_threads([](std::uint8_t* rdram, const std::vector<std::uint32_t>& threads) {
        EXPECT_EQ(rdram, nullptr);
        EXPECT_TRUE(threads.empty());
    });
}

TEST_F(ProfilerTest, GfxGapIsSlowOnlyAboveFortyMilliseconds) {
    struct Case {
        double gap;
        bool slow;
    };
    // 1040 - 1000 is exactly 40 in floating point, so the first case really sits on the limit and
    // shows that the limit itself does not count as slow.
    for (const Case& c : {Case{40.0, false}, Case{40.1, true}}) {
        glue::Profiler profiler = make(true);
        now_ = 1000;
        CaptureStderr();
        profiler.frame_check(); // the first task never reports a gap
        now_ = 1000 + c.gap;
        profiler.frame_check();
        const std::string output = GetCapturedStderr();
        if (c.slow) {
            // The events since the previous task come first.
            EXPECT_EQ(output, "[prof]         1000.0  gfx task 0x0\n"
                              "[prof]    1040.1 ms: gfx task gap 40.1 ms (loads 0 / 0.0 ms, yields 0+0 / 0.0 ms)\n");
        } else {
            EXPECT_EQ(output, "") << c.gap;
        }
        // The time of the last task moves on whether or not the gap was reported.
        EXPECT_EQ(profiler.last_gfx_task_ms(), now_);
    }
}

TEST_F(ProfilerTest, EventListHoldsAtMost4096AndEmptiesAtEveryTask) {
    glue::Profiler profiler = make(true);
    // Logs 4097 events, one more than fits; the count must stay at 4096.
    for (std::size_t i = 0; i < glue::Profiler::kMaxEvents + 1; ++i) {
        profiler.log_event("rumble on", static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(profiler.event_count(), glue::Profiler::kMaxEvents);
    profiler.frame_check();
    EXPECT_EQ(profiler.event_count(), 1u); // only "gfx task"
}

TEST_F(ProfilerTest, LoadsOverTwoMillisecondsAreReportedAndCountedInTheGap) {
    glue::Profiler profiler = make(true);
    now_ = 100;
    profiler.frame_check();
    CaptureStderr();
    profiler.load_begin();
    now_ = 102; // exactly 2.0 ms: silent
    // This load takes 102 - 100 = 2.0 ms and gets no line of its own, but it still enters the
    // totals: 2.0 + 2.5 gives the 4.5 ms in the gap line.
    profiler.load_end(0x2000, 0x80300000, 0x400, false);
    profiler.load_begin();
    now_ = 104.5;
    profiler.load_end(0x1000, 0x80200000, 0x800, true);
    // Kinds 0 and 7 land in the first yield count and kind 2 in the second, hence 2+1. The clock
    // stands still during the waits, so their time is 0.0 ms.
    profiler.idle_wait_timed(rdram_.data(), 0);
    profiler.idle_wait_timed(rdram_.data(), 7); // unknown kinds count as 0
    profiler.idle_wait_timed(rdram_.data(), 2);
    now_ = 200;
    profiler.frame_check();
    const std::string output = GetCapturedStderr();
    // The line carries the time the load began, 102.0, not the 104.5 at which it ended.
    EXPECT_THAT(output, HasSubstr("[prof]     102.0 ms: code load rom 0x00001000 -> 0x80200000 (0x800 bytes) took "
                                  "2.50 ms\n"));
    EXPECT_THAT(output, Not(HasSubstr("data load rom")));
    EXPECT_THAT(output, HasSubstr("[prof]          102.0  data load end rom 0x2000\n"));
    EXPECT_THAT(output, HasSubstr("gfx task gap 100.0 ms (loads 2 / 4.5 ms, yields 2+1 / 0.0 ms)\n"));
    EXPECT_EQ(yields, 3);
}

TEST_F(ProfilerTest, SlowStepsAreReportedOnlyAboveTheirThreshold) {
    glue::Profiler profiler = make(true);
    now_ = 12.5;
    struct Case {
        double elapsed;
        double threshold;
        const char* expected;
    };
    const Case cases[] = {
        {1.0, 1.0, ""},
        {1.5, 1.0, "[prof]      12.5 ms: poll_inputs (game thread) took 1.5 ms\n"},
        {0.5, 0.5, ""},
        {0.51, 0.5, "[prof]      12.5 ms: poll_inputs (game thread) took 0.5 ms\n"},
    };
    // A step equal to its threshold is silent. 0.51 is compared unrounded and so is reported,
    // although it prints as 0.5.
    for (const Case& c : cases) {
        CaptureStderr();
        profiler.report_slow("poll_inputs (game thread)", c.elapsed, c.threshold);
        EXPECT_EQ(GetCapturedStderr(), c.expected) << c.elapsed << " / " << c.threshold;
    }
}

TEST_F(ProfilerTest, BrokenHeapChainIsReportedOnceWithTheLastGoodCheck) {
    glue::Profiler profiler = make(true);
    profiler.register_game_thread(rdram_.data(), 0x80200000);
    // Heap 1 is a sound chain of two blocks; heap 2 points at itself; the others are empty.
    const std::uint32_t heap1 = kFirstHeap + 24;
    // A sound chain ends by pointing back at its own head: head, 0x80110000, 0x80110100, head.
    word(heap1 + 8) = 0x80110000;
    word(0x80110008) = 0x80110100;
    word(0x80110108) = heap1;
    word(kFirstHeap + 48 + 8) = kFirstHeap + 48;
    CaptureStderr();
    EXPECT_TRUE(profiler.check_guest_heap("code load", 0x1000, 0x80200000, 0x800));
    EXPECT_TRUE(profiler.check_guest_heap("frame", 0, 0, 0)); // keeps the last good load

    // Heap 0's first block leads nowhere.
    word(kFirstHeap + 8) = 0x80100000;
    // The words at +0, +4 and +8 of a block are the size, used and next values that the report
    // prints.
    word(0x80100000) = 0x40;
    word(0x80100004) = 1;
    word(0x80100008) = 0x10;
    // The broken block is the first in its chain, so the previous block in the report is the heap
    // head, 8005DC20.
    EXPECT_FALSE(profiler.check_guest_heap("data load", 0x3000, 0x80300000, 0x40));
    EXPECT_TRUE(profiler.check_guest_heap("data load", 0x3000, 0x80300000, 0x40)); // never again
    EXPECT_EQ(GetCapturedStderr(),
              "[prof] HEAP BROKEN after data load rom 0x00003000 -> 0x80300000 (0x40 bytes): heap 0, block 80100000 "
              "(size 00000040 used 00000001 next 00000010), previous block 8005DC20. Last good check: code load rom "
              "0x00001000 -> 0x80200000 (0x800 bytes)\n"
              "[prof]     block 80100000 size 00000040 used 00000001 next 00000010\n");
}

TEST_F(ProfilerTest, BreakDeeperInAChainListsTheBlocksUpToIt) {
    glue::Profiler profiler = make(true);
    profiler.register_game_thread(rdram_.data(), 0x80200000);
    word(kFirstHeap + 8) = 0x80100000;
    word(0x80100008) = 0x80100020;
    // The report names 80100020, the block that holds the bad pointer, and not the address it
    // points to.
    word(0x80100028) = 0x80100041; // misaligned
    CaptureStderr();
    EXPECT_FALSE(profiler.check_guest_heap("frame", 0, 0, 0));
    EXPECT_EQ(GetCapturedStderr(),
              "[prof] HEAP BROKEN after frame rom 0x00000000 -> 0x00000000 (0x0 bytes): heap 0, block 80100020 (size "
              "00000000 used 00000000 next 80100041), previous block 80100000. Last good check: (none)\n"
              "[prof]     block 80100000 size 00000000 used 00000000 next 80100020\n"
              "[prof]     block 80100020 size 00000000 used 00000000 next 80100041\n");
}

TEST_F(ProfilerTest, GameThreadsAreKeptInCreationOrderAndOnlyTheFirstStartsTheWatchdog) {
    glue::Profiler profiler = make(true);
    EXPECT_TRUE(profiler.register_game_thread(rdram_.data(), 0x80200000));
    // The second thread has the lower address, so the list checked below can only be in creation
    // order, not sorted.
    EXPECT_FALSE(profiler.register_game_thread(rdram_.data(), 0x80100000));
    profiler.with_game_threads([this](std::uint8_t* rdram, const std::vector<std::uint32_t>& threads) {
        EXPECT_EQ(rdram, rdram_.data());
        EXPECT_EQ(threads, (std::vector<std::uint32_t>{0x80200000, 0x80100000}));
    });
    // check_guest_heap takes no memory argument; it depends on the pointer kept from registration,
    // which this call drops.
    profiler.forget_rdram();
    EXPECT_TRUE(profiler.check_guest_heap("frame", 0, 0, 0)); // nothing to read any more
}

} // namespace
