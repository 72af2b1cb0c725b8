/*
 * Pins down when main-thread tasks run: one posted on the main thread runs before the call
 * returns, while those from another thread wait, in posting order, for run_main_thread_tasks.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "glue/main_thread_tasks.h"

namespace {

TEST(MainThreadTasks, RunAtOnceOnTheMainThreadAndQueuedFromOthers) {
    glue::set_main_thread();
    std::vector<int> order;
    glue::run_on_main_thread([&] { order.push_back(1); });
    EXPECT_EQ(order, std::vector<int>{1});

    std::thread other([&] {
        EXPECT_FALSE(glue::is_main_thread());
        glue::run_on_main_thread([&] { order.push_back(2); });
        // The join inside this task would hang if the drain held a lock that posting needs.
        glue::run_on_main_thread([&] {
            order.push_back(3);
            // A task may post more work; it runs in the same drain, on the main thread.
            std::thread([&] { glue::run_on_main_thread([&] { order.push_back(4); }); }).join();
        });
    });
    other.join();
    EXPECT_EQ(order, std::vector<int>{1});

    glue::run_main_thread_tasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    glue::run_main_thread_tasks();
    EXPECT_EQ(order.size(), 4u);
}

} // namespace
