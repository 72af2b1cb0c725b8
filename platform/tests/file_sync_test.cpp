#include "platform/file_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "platform/child_process.h"

namespace fs = std::filesystem;

namespace {

class FileSyncTest : public ::testing::Test {
protected:
    // The process id keeps the cases ctest runs side by side out of each other's folder.
    FileSyncTest()
        : folder_(fs::path(::testing::TempDir()) / ("platform_file_sync_test_" + std::to_string(::getpid()))) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~FileSyncTest() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(FileSyncTest, FlushesFilesAndFoldersAndReportsWhatCannotBeOpened) {
    std::ofstream(folder_ / "data.bin") << "contents";
    EXPECT_FALSE(platform::sync_file(folder_ / "data.bin"));
    EXPECT_FALSE(platform::sync_folder(folder_));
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

} // namespace
