#include "platform/file_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/process_exit.h"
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
