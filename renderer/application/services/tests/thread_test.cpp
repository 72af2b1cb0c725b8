#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <string>
#include <thread>

#include "platform/thread_name.h"
#include "platform/thread_priority.h"
#include "vaelo/thread.h"

namespace {

using Vaelo::Thread;

template <class Body> void onFreshThread(Body body) {
    std::thread(body).join();
}

TEST(Thread, NamesKeepTheirFullTextAndTheOsItsPrefix) {
    onFreshThread([] {
        Thread::setCurrentThreadName("Vaelo Stream Worker");
        EXPECT_STREQ(platform::current_thread_name(), "Vaelo Stream Worker");
#ifndef _WIN32
        char osName[64] = {};
        ASSERT_EQ(pthread_getname_np(pthread_self(), osName, sizeof(osName)), 0);
        EXPECT_STREQ(osName, "Vaelo Stream Wo");
#endif
    });
}

TEST(Thread, PrioritiesBecomeNiceValuesAndRefusedRaisesChangeNothing) {
    // Every case starts from a nice value between Lowest and Low (or the process's own value
    // when that is higher), so Idle and Lowest lower the priority, which is always allowed,
    // and the rest raise it, which needs a privilege.
    const int kStart = std::max(platform::current_thread_nice_value(), 7);
    struct Case {
        Thread::Priority priority;
        int nice;
    };
    const Case cases[] = {
        {Thread::Priority::Idle, 19},          {Thread::Priority::Lowest, 10}, {Thread::Priority::Low, 5},
        {Thread::Priority::Normal, 0},         {Thread::Priority::High, -5},   {Thread::Priority::Highest, -10},
        {static_cast<Thread::Priority>(6), 0},
    };
    for (const Case& c : cases) {
        bool permitted = false;
        onFreshThread([&] {
            ASSERT_TRUE(platform::set_current_thread_nice_value(kStart));
            permitted = platform::set_current_thread_nice_value(c.nice);
        });
        onFreshThread([&] {
            ASSERT_TRUE(platform::set_current_thread_nice_value(kStart));
            Thread::setCurrentThreadPriority(c.priority);
            EXPECT_EQ(platform::current_thread_nice_value(), permitted ? c.nice : kStart)
                << "priority " << static_cast<int>(c.priority);
        });
        if (c.nice >= kStart) {
            EXPECT_TRUE(permitted) << "lowering the priority is always allowed";
        }
    }
}

} // namespace
