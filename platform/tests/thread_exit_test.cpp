#include "platform/thread_exit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex exit_order_mutex;
std::vector<int> exit_order;

void record_exit(void* value) {
    std::lock_guard lock(exit_order_mutex);
    exit_order.push_back(*static_cast<int*>(value));
}

TEST(ThreadExit, CleanupsRunWhenTheirThreadEndsLastFirst) {
    exit_order.clear();
    static int first = 1;
    static int second = 2;
    std::thread([] {
        platform::at_thread_exit(&record_exit, &first);
        platform::at_thread_exit(&record_exit, &second);
        std::lock_guard lock(exit_order_mutex);
        EXPECT_TRUE(exit_order.empty());
    }).join();
    std::lock_guard lock(exit_order_mutex);
    EXPECT_EQ(exit_order, (std::vector<int>{2, 1}));
}

// Heap blocks, as a per-thread stack of saved registers keeps: its destructor frees them all,
// and sums what the thread wrote into them so that the test sees it read live memory.
struct ExitBlocks {
    static inline std::atomic<int> alive{0};
    static inline std::atomic<long> summed_at_end{0};
    std::vector<std::unique_ptr<long[]>> blocks;

    ExitBlocks() { alive.fetch_add(1); }
    ~ExitBlocks() {
        long sum = 0;
        for (const auto& block : blocks) {
            sum += block[0];
        }
        summed_at_end.fetch_add(sum);
        alive.fetch_sub(1);
    }
};

TEST(ThreadExit, EachThreadHasItsOwnObjectUntilItEnds) {
    ExitBlocks::summed_at_end = 0;
    constexpr int kThreads = 4;
    constexpr int kBlocks = 1000;
    std::atomic<int> made{0};
    std::mutex seen_mutex;
    std::vector<ExitBlocks*> seen;
    const auto run = [&] {
        ExitBlocks& mine = platform::thread_object<ExitBlocks>();
        EXPECT_EQ(&platform::thread_object<ExitBlocks>(), &mine);
        for (int i = 0; i < kBlocks; ++i) {
            mine.blocks.push_back(std::make_unique<long[]>(40));
            mine.blocks.back()[0] = 1;
        }
        {
            std::lock_guard lock(seen_mutex);
            seen.push_back(&mine);
        }
        // Every object is alive at once, so no address is reused. (No std::latch: the Windows
        // build's C++ library can lose its wake, see platform/atomic_wait.h.)
        made.fetch_add(1);
        while (made.load() < kThreads) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(run);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(ExitBlocks::alive.load(), 0);
    EXPECT_EQ(ExitBlocks::summed_at_end.load(), long{kThreads} * kBlocks);
}

} // namespace
