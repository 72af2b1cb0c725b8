#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace {

TEST(ThreadName, OsKeepsAPrefixAndTheFullNameIsKept) {
    std::thread([] {
        EXPECT_STREQ(platform::current_thread_name(), "");
        const std::string full = "[Game] 3 (pri 10) with a long tail";
        platform::set_current_thread_name(full);
        EXPECT_EQ(platform::current_thread_name(), full);
        char os_name[64] = {};
        ASSERT_EQ(pthread_getname_np(pthread_self(), os_name, sizeof(os_name)), 0);
        EXPECT_EQ(std::string(os_name), full.substr(0, platform::kOsThreadNameLength));
    }).join();
}

TEST(ThreadName, NamesArePerThread) {
    platform::set_current_thread_name("Main Test");
    std::thread([] { platform::set_current_thread_name("VI Thread"); }).join();
    EXPECT_STREQ(platform::current_thread_name(), "Main Test");
}

} // namespace
