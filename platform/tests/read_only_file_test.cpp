#include "platform/read_only_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/system.h"

namespace fs = std::filesystem;

namespace {

class ReadOnlyFileTest : public ::testing::Test {
protected:
    ReadOnlyFileTest()
        : root_(fs::path(::testing::TempDir()) / ("platform_read_only_file_test_" + std::to_string(getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "folder");
        std::ofstream(root_ / "data.bin", std::ios::binary) << "0123456789";
        std::ofstream(root_ / "empty.bin", std::ios::binary);
#ifndef _WIN32
        fs::create_symlink("data.bin", root_ / "link.bin");
        EXPECT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
#endif
    }
    ~ReadOnlyFileTest() override {
        fs::remove_all(root_);
    }

    fs::path root_;
};

TEST_F(ReadOnlyFileTest, OpensRegularFilesOnlyAndNeverWaitsOnAPipe) {
    struct Case {
        const char* name;
        platform::FileOpenStep step;
        int error;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"data.bin", platform::FileOpenStep::None, 0, 10},
        {"empty.bin", platform::FileOpenStep::None, 0, 0},
        {"folder", platform::FileOpenStep::NotAFile, 0, 0},
        // ENOENT and Windows' ERROR_FILE_NOT_FOUND are both 2.
        {"missing", platform::FileOpenStep::Open, ENOENT, 0},
#ifdef _WIN32
        // A device opens as a file would.
        {"\\\\.\\NUL", platform::FileOpenStep::NotAFile, 0, 0},
#else
        {"link.bin", platform::FileOpenStep::None, 0, 10},
        // A FIFO without a writer would block a plain open for ever.
        {"pipe", platform::FileOpenStep::NotAFile, 0, 0},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileOpenResult result;
        const fs::path path = fs::path(c.name).is_absolute() ? fs::path(c.name) : root_ / c.name;
        const platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path, result);
        EXPECT_EQ(result.failed_step, c.step);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(file.is_open(), c.step == platform::FileOpenStep::None);
        EXPECT_EQ(file.size(), c.size);
    }
}

TEST_F(ReadOnlyFileTest, ReadsRangesOfTheOpenedSizeAndFailsOnceTheFileShrank) {
    platform::FileOpenResult result;
    platform::ReadOnlyFile file = platform::ReadOnlyFile::open(root_ / "data.bin", result);
    ASSERT_TRUE(file.is_open());
    std::vector<std::uint8_t> bytes(4);
    ASSERT_TRUE(file.read_at(6, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "6789");
    EXPECT_FALSE(file.read_at(7, bytes)); // past the end
    EXPECT_FALSE(file.read_at(~std::uint64_t{0}, bytes));
    EXPECT_TRUE(file.read_at(10, std::span<std::uint8_t>()));

    // Another program truncates the file in place: reads past the new end fail, with no signal.
    fs::resize_file(root_ / "data.bin", 3);
    int error = -1;
    EXPECT_FALSE(file.read_at(6, bytes, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(file.size(), 10u);
    ASSERT_TRUE(file.read_at(0, std::span(bytes).first(3)));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "012");

    platform::ReadOnlyFile moved = std::move(file);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(moved.is_open());
    moved.close();
    EXPECT_FALSE(moved.is_open());
    EXPECT_FALSE(moved.read_at(0, std::span(bytes).first(1)));
}

// What a file stores on disk leaves out its holes, as a whole and in any range of it; a file
// without holes stores every byte of a range.
TEST_F(ReadOnlyFileTest, StoredBytesLeaveOutTheFilesHoles) {
    platform::FileOpenResult result;
    const platform::ReadOnlyFile dense = platform::ReadOnlyFile::open(root_ / "data.bin", result);
    ASSERT_TRUE(dense.is_open());
    EXPECT_EQ(dense.stored_bytes(), 10u);
    EXPECT_EQ(dense.stored_bytes(3, 4), 4u);
    EXPECT_EQ(dense.stored_bytes(8, 100), 2u);
    EXPECT_EQ(dense.stored_bytes(10, 1), 0u);

    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::size_t written = 64 << 10;
    std::vector<std::uint8_t> bytes(8 * MiB, 0);
    std::fill_n(bytes.begin(), written, 0x5A);
    std::fill_n(bytes.begin() + 4 * MiB, written, 0x5A);
    platform::testing::write_with_holes(root_ / "sparse.bin", bytes);
    const platform::ReadOnlyFile sparse = platform::ReadOnlyFile::open(root_ / "sparse.bin", result);
    ASSERT_TRUE(sparse.is_open());
    EXPECT_EQ(sparse.size(), 8 * MiB);
    if (sparse.stored_bytes() >= sparse.size()) {
        GTEST_SKIP() << "this file system stores the holes of a file";
    }
    if (platform::testing::under_wine()) {
        // Its answer for a range is then the whole file's stored bytes at the most, as it should be
        // where the system does not tell.
        GTEST_SKIP() << "Wine tells what a file stores but not where its holes lie";
    }
    // The file system may allocate a little more around what was written, never the holes' megabytes.
    EXPECT_GE(sparse.stored_bytes(), 2 * written);
    EXPECT_LT(sparse.stored_bytes(), MiB);
    EXPECT_EQ(sparse.stored_bytes(0, written), written);
    EXPECT_EQ(sparse.stored_bytes(MiB, 2 * MiB), 0u);
    EXPECT_EQ(sparse.stored_bytes(4 * MiB - 100, 200), 100u);
    EXPECT_EQ(sparse.stored_bytes(0, 8 * MiB), sparse.stored_bytes());
    EXPECT_EQ(sparse.stored_bytes(6 * MiB, 8 * MiB), 0u);
    EXPECT_EQ(sparse.stored_bytes(9 * MiB, 1), 0u);
}

} // namespace
