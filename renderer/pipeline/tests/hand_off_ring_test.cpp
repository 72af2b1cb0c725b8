// The workload and present rings: how many slots the producer may run ahead, that a full ring
// puts the producer to sleep rather than polling, and that stopping ends every wait.

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <future>
#include <thread>

#include "vaelo/present_queue.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

using namespace std::chrono_literals;

std::int64_t threadCpuNanoseconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// Commits until the ring is full, then checks that the next commit blocks until the consumer
// releases a slot. Returns how many commits went through without waiting.
template <typename Queue> int commitsBeforeBlocking(Queue& queue) {
    int free = 0;
    while ((queue.writeCursor + 1) % HandOffRing::slotCount != queue.releasedCursor) {
        EXPECT_TRUE(queue.advanceWriteCursor());
        ++free;
    }
    const std::uint32_t before = queue.writeCursor;
    std::int64_t cpu = 0;
    auto producer = std::async(std::launch::async, [&] {
        const std::int64_t start = threadCpuNanoseconds();
        const bool committed = queue.advanceWriteCursor();
        cpu = threadCpuNanoseconds() - start;
        return committed;
    });
    EXPECT_EQ(producer.wait_for(300ms), std::future_status::timeout);
    {
        std::lock_guard lock(queue.ringMutex);
        EXPECT_EQ(queue.writeCursor, before);
    }
    queue.advanceReleaseCursor();
    EXPECT_TRUE(producer.get());
    EXPECT_EQ(queue.writeCursor, (before + 1) % HandOffRing::slotCount);
    // A polling producer burns the whole 300 ms it waited; a sleeping one next to nothing.
    EXPECT_LT(cpu, 100'000'000) << "the blocked producer spun";
    return free;
}

TEST(HandOffRingTest, ProducerSleepsWhileTheRingIsFull) {
    {
        // The workload thread keeps the slot before the write cursor (released starts at 3):
        // two commits are free, the third waits.
        WorkloadQueue queue;
        EXPECT_EQ(commitsBeforeBlocking(queue), 2);
    }
    {
        PresentQueue queue;
        EXPECT_EQ(commitsBeforeBlocking(queue), 3);
    }
}

TEST(HandOffRingTest, RepeatPreviousRewindsTheReaderToTheLastCommit) {
    PresentQueue queue;
    EXPECT_EQ(queue.previousIndex(), 3u);
    ASSERT_TRUE(queue.advanceWriteCursor());
    ASSERT_TRUE(queue.advanceWriteCursor());
    queue.readCursor = 2;
    queue.repeatPrevious();
    EXPECT_EQ(queue.previousIndex(), 1u);
    EXPECT_EQ(queue.readCursor, 1u);
}

TEST(HandOffRingTest, StopEndsEveryWait) {
    WorkloadQueue workloads;
    PresentQueue presents;
    workloads.running = true;
    presents.running = true;
    workloads.setCompletedId(4);
    presents.requests[0].presentId = 2;
    presents.setPresentedId(presents.requests[0]);

    // Reached ids end the waits at once.
    workloads.waitForWorkloadId(4);
    presents.waitForPresentId(2);

    while (workloads.advanceWriteCursor() && workloads.writeCursor != 2) {
    }
    auto blockedCommit = std::async(std::launch::async, [&] { return workloads.advanceWriteCursor(); });
    auto workloadWait = std::async(std::launch::async, [&] { workloads.waitForWorkloadId(5); });
    auto presentWait = std::async(std::launch::async, [&] { presents.waitForPresentId(3); });
    auto consumerWait = std::async(std::launch::async, [&] {
        std::unique_lock lock(presents.ringMutex);
        presents.ringCondition.wait(lock,
                                    [&] { return presents.writeCursor != presents.readCursor || !presents.running; });
    });
    EXPECT_EQ(blockedCommit.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(workloadWait.wait_for(1ms), std::future_status::timeout);

    workloads.stop();
    presents.stop();
    EXPECT_FALSE(blockedCommit.get()) << "a commit cut short by the stop must not take the slot";
    EXPECT_EQ(workloads.writeCursor, 2u);
    workloadWait.get();
    presentWait.get();
    consumerWait.get();
    // After the stop nothing blocks any more.
    EXPECT_FALSE(workloads.advanceWriteCursor());
    presents.waitForPresentId(100);
}

TEST(HandOffRingTest, SyncWithThreadWaitsForTheSlotInHand) {
    WorkloadQueue queue;
    std::unique_lock processing(queue.processingMutex);
    auto sync = std::async(std::launch::async, [&] { queue.syncWithThread(); });
    EXPECT_EQ(sync.wait_for(50ms), std::future_status::timeout);
    processing.unlock();
    sync.get();
}

} // namespace
} // namespace Vaelo
