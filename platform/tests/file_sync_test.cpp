#include "platform/file_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/process_exit.h"
#include "platform/testing/held_file.h"
#include "platform/testing/scratch_folder.h"

namespace {

using platform::testing::read_text;
using platform::testing::ScratchFolder;
using platform::testing::write_text;

class FileSyncTest : public ::testing::Test {
protected:
    ScratchFolder folder_{"platform_file_sync"};
};

TEST_F(FileSyncTest, FlushesFilesAndFoldersAndReportsWhatCannotBeOpened) {
    std::ofstream(folder_ / "data.bin") << "contents";
    EXPECT_FALSE(platform::sync_file(folder_ / "data.bin"));
    EXPECT_FALSE(platform::sync_folder(folder_.path()));
    EXPECT_EQ(platform::sync_file(folder_ / "missing.bin"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::sync_folder(folder_ / "data.bin"), std::errc::not_a_directory);
}

TEST(HeldFileWaitTest, TriesAgainWhileTheFileIsHeldWithGrowingPausesUntilTheLimit) {
    using namespace std::chrono_literals;
    using Pauses = std::vector<std::chrono::milliseconds>;
    const std::error_code held = std::make_error_code(std::errc::device_or_resource_busy);
    const std::error_code denied = std::make_error_code(std::errc::read_only_file_system);
    const auto is_held = [&](const std::error_code& error) { return error == held; };
    struct Case {
        const char* name;
        int failures; // tries that fail before one succeeds (-1: never)
        std::error_code error;
        std::error_code result;
        int tries;
        Pauses pauses;
    };
    const Case cases[] = {
        {"free at once", 0, held, {}, 1, {}},
        {"let go after three tries", 3, held, {}, 4, {5ms, 10ms, 20ms}},
        // The last pause is cut to end at the limit, and the final try is made there.
        {"held beyond the limit", -1, held, held, 6, {5ms, 10ms, 20ms, 40ms, 25ms}},
        {"another failure", -1, denied, denied, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::FakeRetryClock clock;
        int tries = 0;
        const auto attempt = [&]() -> std::error_code {
            tries++;
            const bool fails = c.failures < 0 || tries <= c.failures;
            return fails ? c.error : std::error_code();
        };
        const std::error_code result = platform::retry_while_held(attempt, {100ms, 5ms, 40ms}, is_held, clock.clock());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(clock.pauses(), c.pauses);
    }
}

TEST(HeldFileWaitTest, OnlyTheErrorsOfAnotherOpenersHoldCount) {
#ifdef _WIN32
    // ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED; not ERROR_FILE_NOT_FOUND.
    for (const int code : {32, 33, 5}) {
        EXPECT_TRUE(platform::is_held_file_error({code, std::system_category()})) << code;
    }
    EXPECT_FALSE(platform::is_held_file_error({2, std::system_category()}));
#else
    // Open files never stand in the way of a rename here.
    for (const std::errc code : {std::errc::device_or_resource_busy, std::errc::permission_denied}) {
        EXPECT_FALSE(platform::is_held_file_error(std::make_error_code(code)));
    }
#endif
    EXPECT_FALSE(platform::is_held_file_error({}));
    // What lies in the way for good is never waited for.
    for (const platform::FileRefusal refusal : {platform::FileRefusal::ReadOnly, platform::FileRefusal::Folder}) {
        EXPECT_FALSE(platform::is_held_file_error(refusal));
    }
}

TEST(ChildProcessTest, ReportsExitAndKill) {
    auto finished = platform::ChildProcess::start([] {});
    EXPECT_EQ(finished.wait(), 0);

    auto endless = platform::ChildProcess::start([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    endless.kill();
    EXPECT_EQ(endless.wait(), -9);
}

// The child sees what the test prepared before starting it, in the same folder, and the
// test sees what the child left there and the status it ended with.
TEST(ChildProcessTest, SharesTheTestsFolderAndReportsItsStatus) {
    ScratchFolder folder("platform_child_process");
    write_text(folder / "question", "6 * 7");
    auto child = platform::ChildProcess::start([&] {
        write_text(folder / "answer", read_text(folder / "question") + " = 42");
        platform::quick_exit(7);
    });
    EXPECT_EQ(child.wait(), 7);
    EXPECT_EQ(read_text(folder / "answer"), "6 * 7 = 42");
}

#ifdef _WIN32
// A child runs the test again up to its call: one that leaves the test on another way says so
// instead of passing for a body that returned.
TEST(ChildProcessTest, ChildThatDoesNotReachItsCallEndsWith125) {
    if (platform::ChildProcess::parent_id() != 0) {
        return;
    }
    EXPECT_EQ(platform::ChildProcess::start([] {}).wait(), 125);
}
#endif

} // namespace
