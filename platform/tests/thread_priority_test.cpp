/*
 * Lowers and raises the nice value of short-lived threads and reads it back after each change. A
 * higher nice value means a lower priority, so lowering must succeed, while raising may be
 * refused, depending on the rights of the process.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// Each case runs on a fresh thread: a thread that lowered its priority may not raise it again.
template <class Body> void on_fresh_thread(Body body) {
    std::thread(body).join();
}

TEST(ThreadPriority, LoweringIsAlwaysAllowedAndReadsBack) {
    on_fresh_thread([] {
        const int start = platform::current_thread_nice_value();
        // 19 is the lowest priority there is: a start of 0 gives 1, a start of 19 stays at 19.
        const int lower = std::min(start + 1, 19);
        EXPECT_TRUE(platform::set_current_thread_nice_value(lower));
        EXPECT_EQ(platform::current_thread_nice_value(), lower);
        EXPECT_TRUE(platform::set_current_thread_nice_value(19));
        EXPECT_EQ(platform::current_thread_nice_value(), 19);
    });
}

TEST(ThreadPriority, ARaiseEitherTakesEffectOrIsRefusedWithoutChange) {
    on_fresh_thread([] {
        // Starting from at least 10 keeps the raised target between -5 and 4, inside the valid
        // range.
        const int low = std::max(platform::current_thread_nice_value(), 10);
        ASSERT_TRUE(platform::set_current_thread_nice_value(low));
        if (platform::set_current_thread_nice_value(low - 15)) {
            EXPECT_EQ(platform::current_thread_nice_value(), low - 15);
        } else {
            // A refused raise must leave the earlier value in force.
            EXPECT_EQ(platform::current_thread_nice_value(), low);
        }
    });
}

TEST(ThreadPriority, ThreadsHaveTheirOwnValue) {
    const int mine = platform::current_thread_nice_value();
    on_fresh_thread([] { platform::set_current_thread_nice_value(19); });
    EXPECT_EQ(platform::current_thread_nice_value(), mine);
}

} // namespace
