/*
 * Exercises the guest thread queue calls: a queue is a linked list that starts at a head and runs
 * through the threads' next fields, highest priority first. The fixture gives each test its own
 * RDRAM, queues threads by index through insert, and order walks the links to turn the list back
 * into indices. A queue is named either by the guest address of its head word or by kRunQueue, and
 * the same calls serve both.
 */
#include "thalvix/thread_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "console_harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using thalvix_test::ConsoleHarness;

// Thread queues live in guest memory, so these run on real RDRAM without host threads.
class ThreadQueue : public ::testing::Test {
protected:
    static constexpr std::uint32_t kHead = ConsoleHarness::word(0);

    // A new reservation starts with the head word at zero, which is an empty queue, so a test can
    // insert without preparing it.
    void SetUp() override { rdram_ = platform::RdramReservation::create(); }
    std::uint8_t* rdram() { return rdram_.rdram(); }
    OSThread& at(int i) { return thalvix::guest_struct<OSThread>(rdram(), ConsoleHarness::thread(i)); }

    // The priority has to be in guest memory first, because the insertion finds its place by
    // reading that field.
    void insert(std::uint32_t queue, int i, std::int32_t priority) {
        at(i).priority = priority;
        thalvix::thread_queue_insert(rdram(), queue, ConsoleHarness::thread(i));
    }
    std::vector<int> order(std::uint32_t queue) {
        std::vector<int> out;
        std::uint32_t t = thalvix::thread_queue_peek(rdram(), queue);
        // The cap of 64 steps ends the walk if broken links form a cycle, so the test fails on a
        // wrong list instead of hanging.
        for (int steps = 0; t != 0 && steps < 64; steps++) {
            // Threads lie 0x200 bytes apart, so an offset of 0x400 from thread 0 gives index 2.
            out.push_back(static_cast<int>((t - ConsoleHarness::thread(0)) / 0x200u));
            t = thalvix::guest_struct<OSThread>(rdram(), t).next;
        }
        return out;
    }

    platform::RdramReservation rdram_;
};

struct InsertionCase {
    std::vector<std::int32_t> priorities; // thread i gets priorities[i], inserted in index order
    std::vector<int> expected;
};

// In the first case 10, 10, 5 gives 1, 0, 2, and the last 10 then goes to the front. The case with
// -1, 0, -5 needs a signed comparison: unsigned, the negative priorities would come before 0.
TEST_F(ThreadQueue, InsertsByPriorityAheadOfEquals) {
    const InsertionCase cases[] = {
        {{10, 10, 5, 10}, {3, 1, 0, 2}}, // a new 10 goes ahead of both older 10s
        {{5, 20, 10}, {1, 2, 0}},        {{1, 2, 3, 4}, {3, 2, 1, 0}}, {{4, 3, 2, 1}, {0, 1, 2, 3}},
        {{7, 7, 7}, {2, 1, 0}},          {{-1, 0, -5}, {1, 0, 2}},
    };
    for (const auto& c : cases) {
        // Zeroing the head is enough to empty the queue between cases; old next values stay in the
        // threads until insertion overwrites them.
        thalvix::guest_struct<std::uint32_t>(rdram(), kHead) = 0;
        for (std::size_t i = 0; i < c.priorities.size(); i++) {
            insert(kHead, static_cast<int>(i), c.priorities[i]);
        }
        EXPECT_THAT(order(kHead), ElementsAreArray(c.expected));
        for (std::size_t i = 0; i < c.priorities.size(); i++) {
            EXPECT_EQ(at(static_cast<int>(i)).queue, kHead);
        }
    }
}

TEST_F(ThreadQueue, PopClearsTheQueueFieldAndRemoveLeavesIt) {
    insert(kHead, 0, 3);
    insert(kHead, 1, 2);
    insert(kHead, 2, 1);
    insert(kHead, 3, 0);

    thalvix::thread_queue_remove(rdram(), kHead, ConsoleHarness::thread(1)); // middle
    EXPECT_THAT(order(kHead), ElementsAre(0, 2, 3));
    // The removed thread is out of the list, yet its queue field still names the queue; a pop,
    // further down, zeroes it.
    EXPECT_EQ(at(1).queue, kHead);
    thalvix::thread_queue_remove(rdram(), kHead, ConsoleHarness::thread(3)); // tail
    thalvix::thread_queue_remove(rdram(), kHead, ConsoleHarness::thread(5)); // not in the queue
    thalvix::thread_queue_remove(rdram(), 0, ConsoleHarness::thread(0));     // "in no queue"
    EXPECT_THAT(order(kHead), ElementsAre(0, 2));

    EXPECT_EQ(thalvix::thread_queue_pop(rdram(), kHead), ConsoleHarness::thread(0));
    EXPECT_EQ(at(0).queue, 0u);
    thalvix::thread_queue_remove(rdram(), kHead, ConsoleHarness::thread(2)); // head
    EXPECT_TRUE(thalvix::thread_queue_empty(rdram(), kHead));
    // An empty queue yields 0 from both pop and peek, so 0 can't stand for a thread.
    EXPECT_EQ(thalvix::thread_queue_pop(rdram(), kHead), 0u);
    EXPECT_EQ(thalvix::thread_queue_peek(rdram(), kHead), 0u);
}

TEST_F(ThreadQueue, RunQueueHeadIsNotInGuestMemory) {
    insert(thalvix::kRunQueue, 0, 5);
    insert(thalvix::kRunQueue, 1, 9);
    EXPECT_THAT(order(thalvix::kRunQueue), ElementsAre(1, 0));
    EXPECT_EQ(at(0).queue, thalvix::kRunQueue);
    // The word that serves the other tests as a head is still zero, so the run queue's links did
    // not start there.
    EXPECT_EQ(thalvix::guest_struct<std::uint32_t>(rdram(), kHead), 0u);
    EXPECT_EQ(thalvix::thread_queue_pop(rdram(), thalvix::kRunQueue), ConsoleHarness::thread(1));
    EXPECT_EQ(thalvix::thread_queue_pop(rdram(), thalvix::kRunQueue), ConsoleHarness::thread(0));
    EXPECT_TRUE(thalvix::thread_queue_empty(rdram(), thalvix::kRunQueue));
}

} // namespace
