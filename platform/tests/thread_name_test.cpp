/*
 * Sets thread names through the platform layer and reads them back two ways: from the layer
 * itself, which returns the name in full, and from the operating system, which holds at most a
 * fixed-length prefix. A second case names two threads in turn to show that one name does not
 * replace the other.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf_conversion.h"
#else
#include <pthread.h>
#endif

#include <string>
#include <thread>

namespace {

TEST(ThreadName, OsKeepsAPrefixAndTheFullNameIsKept) {
    std::thread([] {
        EXPECT_STREQ(platform::current_thread_name(), "");
        const std::string full = "[Game] 3 (pri 10) with a long tail";
        platform::set_current_thread_name(full);
        EXPECT_EQ(platform::current_thread_name(), full);
#ifdef _WIN32
        // Declared by no mingw-w64 header yet.
        using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
        const auto get_description = reinterpret_cast<GetThreadDescriptionFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
        ASSERT_NE(get_description, nullptr);
        PWSTR description = nullptr;
        ASSERT_TRUE(SUCCEEDED(get_description(GetCurrentThread(), &description)));
        const std::string os_name = win32::utf16ToUtf8(reinterpret_cast<const char16_t*>(description),
                                                       std::char_traits<wchar_t>::length(description));
        // The system allocated this string for the caller, so it is freed here, after its text was
        // copied into os_name.
        LocalFree(description);
#else
        char os_name[64] = {};
        ASSERT_EQ(pthread_getname_np(pthread_self(), os_name, sizeof(os_name)), 0);
#endif
        // substr returns the whole name where the limit exceeds its 34 characters. With a limit of
        // 15 the expected text is "[Game] 3 (pri 1".
        EXPECT_EQ(std::string(os_name), full.substr(0, platform::kOsThreadNameLength));
    }).join();
}

TEST(ThreadName, NamesArePerThread) {
    platform::set_current_thread_name("Main Test");
    std::thread([] { platform::set_current_thread_name("VI Thread"); }).join();
    EXPECT_STREQ(platform::current_thread_name(), "Main Test");
}

} // namespace
