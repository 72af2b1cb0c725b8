#pragma once

// A multi-producer queue whose consumers can wait for an item: the service threads' work
// queues, the cleanup queue and the queue of messages that host threads send to console
// threads. Every item carries one unit of the semaphore, so a consumer that took a unit
// knows an item is in the queue (it may take a moment to become visible).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <utility>

#include <concurrentqueue/concurrentqueue.h>

#include "thalvix/lightweight_semaphore.h"

namespace thalvix {

template <class T> class BlockingQueue {
public:
    static constexpr std::size_t kInitialCapacity = 192;

    explicit BlockingQueue(std::size_t capacity = kInitialCapacity) : queue_(capacity) {}

    void enqueue(T item) {
        queue_.enqueue(std::move(item));
        units_.signal();
    }

    // The dequeues return false when no item was taken: none was there in time, or the
    // consumer was woken by wake() instead.
    bool try_dequeue(T& out) { return units_.try_wait() && take(out); }
    bool wait_dequeue(T& out) {
        units_.wait();
        return take(out);
    }
    bool wait_dequeue_for(T& out, std::chrono::microseconds timeout) { return units_.wait_for(timeout) && take(out); }

    // Wakes one waiting (or the next) consumer without an item, so it can look at a flag.
    void wake() {
        wakes_.fetch_add(1, std::memory_order_relaxed);
        units_.signal();
    }

    // Items (and pending wake-ups) not yet taken, as they were a moment ago. The semaphore's
    // count goes below zero while consumers sleep on it: an empty queue then, not a debt.
    std::int64_t size_approx() const { return std::max<std::int64_t>(units_.available_approx(), 0); }

private:
    bool take(T& out) {
        int pending = wakes_.load(std::memory_order_relaxed);
        while (pending > 0) {
            if (wakes_.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) {
                return false;
            }
        }
        // The unit was signalled after the item went in, so it is there.
        while (!queue_.try_dequeue(out)) {
        }
        return true;
    }

    moodycamel::ConcurrentQueue<T> queue_;
    LightweightSemaphore units_;
    std::atomic<int> wakes_{0};
};

} // namespace thalvix
