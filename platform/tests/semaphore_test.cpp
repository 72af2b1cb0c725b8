/*
 * Exercises the counting semaphore on one thread through its polling and timed waits, then across
 * threads. Each case builds its own semaphore, so no count carries over between them. Successful
 * waits use up counts, which is why the final failed try_wait in a case shows that none is left
 * over.
 */
#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Semaphore, CountsSignalsAndTryWait) {
    platform::Semaphore sem(2);
    EXPECT_TRUE(sem.try_wait());
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
    sem.signal(3);
    EXPECT_TRUE(sem.try_wait());
    EXPECT_TRUE(sem.try_wait());
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
}

TEST(Semaphore, TimedWaitTimesOutOnTheMonotonicClock) {
    platform::Semaphore sem;
    const auto start = platform::Semaphore::Clock::now();
    EXPECT_FALSE(sem.wait_for(20ms));
    EXPECT_GE(platform::Semaphore::Clock::now() - start, 20ms);
    // A deadline already past still takes an available count.
    sem.signal();
    EXPECT_TRUE(sem.wait_until(platform::Semaphore::Clock::now() - 1s));
    // The wait above used up the single signal, so a past deadline now has to fail.
    EXPECT_FALSE(sem.wait_until(platform::Semaphore::Clock::time_point{}));
}

TEST(Semaphore, HugeTimeoutDoesNotOverflow) {
    platform::Semaphore sem(1);
    EXPECT_TRUE(sem.wait_for(std::chrono::hours::max()));
}

TEST(Semaphore, WakesWaitersAcrossThreads) {
    platform::Semaphore sem;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([&] {
            sem.wait();
            woken++;
        });
    }
    // Signals may come before some threads reach wait(); the stored counts let those pass later.
    sem.signal(4);
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 4);
    EXPECT_FALSE(sem.try_wait());
}

} // namespace
