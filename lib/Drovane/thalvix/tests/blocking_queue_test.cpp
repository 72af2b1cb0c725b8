/*
 * Tests the counting semaphore, then the queue that blocks on it, with real threads. The queue
 * tests pin down what the Timer Thread relies on: no item is lost or taken twice, a wake makes a
 * dequeue return false without an item, and the size settles at zero so that draining ends.
 */
#include "thalvix/blocking_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(LightweightSemaphore, CountsAndTimesOut) {
    thalvix::LightweightSemaphore sema;
    EXPECT_FALSE(sema.try_wait());
    EXPECT_FALSE(sema.wait_for(2ms));
    // A timed-out waiter gives its claim back: the count is whole again.
    EXPECT_EQ(sema.available_approx(), 0);
    sema.signal(2);
    EXPECT_TRUE(sema.try_wait());
    // A zero time-out still takes a count that is already there; the two signalled counts are then
    // used up.
    EXPECT_TRUE(sema.wait_for(0ms));
    EXPECT_FALSE(sema.try_wait());
}

// The two threads strictly alternate, so each round needs a fresh wake-up in both directions. The
// time limit turns a lost one into a failure instead of a hang.
TEST(LightweightSemaphore, WakesSleepersAcrossThreads) {
    thalvix::LightweightSemaphore ping(0, 0), pong(0, 0); // no spinning: always through the OS
    std::thread other([&] {
        for (int i = 0; i < 1000; i++) {
            ping.wait();
            pong.signal();
        }
    });
    for (int i = 0; i < 1000; i++) {
        ping.signal();
        ASSERT_TRUE(pong.wait_for(10s));
    }
    other.join();
}

TEST(BlockingQueue, EveryItemIsTakenExactlyOnce) {
    thalvix::BlockingQueue<int> queue;
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; i++) {
                // Gives each item a unique number from 0 to 3 * 2000 + 1999 = 7999, so after
                // sorting, item i must equal i; a lost or doubled item breaks that.
                queue.enqueue(p * kPerProducer + i);
            }
        });
    }
    // One list per consumer, so they need no lock; they are read after the joins.
    std::vector<int> taken[2];
    std::atomic<int> remaining{kProducers * kPerProducer};
    std::vector<std::thread> consumers;
    for (auto& mine : taken) {
        consumers.emplace_back([&] {
            int item;
            while (remaining.load() > 0) {
                // The short time-out lets a consumer notice that the other one took the last item;
                // a plain wait would sleep on.
                if (queue.wait_dequeue_for(item, 1ms)) {
                    mine.push_back(item);
                    remaining.fetch_sub(1);
                }
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    for (auto& t : consumers) {
        t.join();
    }
    std::vector<int> all = taken[0];
    all.insert(all.end(), taken[1].begin(), taken[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t{kProducers * kPerProducer});
    for (int i = 0; i < kProducers * kPerProducer; i++) {
        ASSERT_EQ(all[i], i);
    }
    int item;
    EXPECT_FALSE(queue.try_dequeue(item));
}

TEST(BlockingQueue, WakeReleasesOneWaiterWithoutLosingItems) {
    thalvix::BlockingQueue<int> queue;
    int item = 0;
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        int got;
        woken.store(!queue.wait_dequeue(got));
    });
    // Works whether or not the waiter is asleep yet, because a wake with nobody waiting is kept
    // for a later dequeue, as the second half shows.
    queue.wake();
    waiter.join();
    EXPECT_TRUE(woken.load());

    queue.enqueue(1);
    queue.wake();
    queue.enqueue(2);
    std::vector<int> got;
    int wakes = 0;
    // Three tries for two items and one wake. Which try comes back empty is left open; the items
    // must still come out in order.
    for (int i = 0; i < 3; i++) {
        if (queue.try_dequeue(item)) {
            got.push_back(item);
        } else {
            wakes++;
        }
    }
    EXPECT_EQ(wakes, 1);
    EXPECT_THAT(got, ::testing::ElementsAre(1, 2));
    EXPECT_FALSE(queue.try_dequeue(item));
    EXPECT_EQ(queue.size_approx(), 0);
}

// A consumer asleep on an empty queue holds the semaphore's count below zero; the queue is
// still empty, never of negative size (a caller waiting for it to drain waits for zero).
TEST(BlockingQueue, AnEmptyQueueWithASleepingConsumerHasNoItems) {
    thalvix::BlockingQueue<int> queue;
    int got = 0;
    std::thread consumer([&] { ASSERT_TRUE(queue.wait_dequeue(got)); });
    // The consumer spins a moment, then sleeps for the rest of this.
    const auto until = std::chrono::steady_clock::now() + 100ms;
    // Samples the size throughout, to cover both the consumer's spinning and its sleep.
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(queue.size_approx(), 0);
        std::this_thread::sleep_for(1ms);
    }
    queue.enqueue(7);
    consumer.join();
    EXPECT_EQ(got, 7);
    EXPECT_EQ(queue.size_approx(), 0);
}

} // namespace
