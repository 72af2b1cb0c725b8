// The renderer services' Windows ways: the program folder the shader compiler is loaded from,
// the thread priorities and the dialogs' COM apartment.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

#include <windows.h>

#include "vaelo/dynamic_libraries.h"
#include "vaelo/file_dialog.h"
#include "vaelo/thread.h"

namespace {

// Covers names with either or both separators, names at the buffer's limit, and an empty name.
TEST(ModuleFolder, IsTheNameUpToItsLastSeparatorWhenTheNameFitsTheBuffer) {
    // 3 units of drive, 508 of a and 8 of file part make 519. Dropping the last 7, vae.dll, keeps
    // the separator, so the folder is 512 units long.
    const std::wstring longest =
        L"C:\\" + std::wstring(Vaelo::kModuleFileNameCapacity - 1 - 3 - 8, L'a') + L"\\vae.dll";
    ASSERT_EQ(longest.size(), Vaelo::kModuleFileNameCapacity - 1);
    const std::wstring longestFolder = longest.substr(0, longest.size() - 7);
    const std::wstring filled = longest + L"x";
    // The names and folders are borrowed from literals and the strings above, which therefore have
    // to outlive the table.
    struct Case {
        const wchar_t* name;
        std::uint32_t length;
        std::wstring_view folder;
    };
    const Case cases[] = {
        {L"C:\\Games\\vaelo.exe", 18, L"C:\\Games\\"},
        {L"Z:\\work/bin/vaelo.exe", 21, L"Z:\\work/bin/"},
        {L"C:/Games\\sub/vaelo.exe", 22, L"C:/Games\\sub/"},
        // 519 units fit the 520-unit buffer with its terminator; 520 may have been cut short.
        {longest.c_str(), static_cast<std::uint32_t>(longest.size()), longestFolder},
        {filled.c_str(), Vaelo::kModuleFileNameCapacity, L""},
        {L"", 0, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vaelo::moduleFolderOfFileName(c.name, c.length), c.folder) << c.length;
    }
}

TEST(ThreadPriority, EachLevelIsTheWindowsPriorityOfItsName) {
    using Priority = Vaelo::Thread::Priority;
    // The last row is a value none of the rows above names; it is expected to fall back to normal.
    const std::pair<Priority, int> cases[] = {
        {Priority::Idle, THREAD_PRIORITY_IDLE},
        {Priority::Lowest, THREAD_PRIORITY_LOWEST},
        {Priority::Low, THREAD_PRIORITY_BELOW_NORMAL},
        {Priority::Normal, THREAD_PRIORITY_NORMAL},
        {Priority::High, THREAD_PRIORITY_ABOVE_NORMAL},
        {Priority::Highest, THREAD_PRIORITY_HIGHEST},
        {static_cast<Priority>(6), THREAD_PRIORITY_NORMAL},
    };
    for (const auto& [priority, level] : cases) {
        // No row expects 99, so a thread that never stored its reading fails the check.
        int seen = 99;
        // A thread of its own keeps the test runner's priority untouched, and the join makes seen
        // readable before the check.
        std::thread([&, priority = priority] {
            // From a level none of the cases sets, so every case changes it.
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            Vaelo::Thread::setCurrentThreadPriority(priority);
            seen = GetThreadPriority(GetCurrentThread());
        }).join();
        EXPECT_EQ(seen, level) << static_cast<int>(priority);
    }
}

TEST(FileDialogThread, EntersASingleThreadedApartmentAndLeavesOnlyWhatItEntered) {
    // COM apartments are entered per thread, so each half starts on a fresh one.
    std::thread([] {
        Vaelo::FileDialog::initialize();
        // A thread in a single-threaded apartment cannot become multithreaded.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        Vaelo::FileDialog::shutdown();
        // S_OK is COM's answer to a first entry; S_FALSE would mean that shutdown had left the
        // thread initialised.
        const HRESULT afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(afterwards, S_OK) << "the apartment was left";
        if (SUCCEEDED(afterwards)) {
            CoUninitialize();
        }
    }).join();
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        Vaelo::FileDialog::initialize();
        Vaelo::FileDialog::shutdown();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "the thread's own apartment stays";
        // S_FALSE still counts as an entry, so this thread owes COM two exits.
        CoUninitialize();
        CoUninitialize();
    }).join();
}

} // namespace
