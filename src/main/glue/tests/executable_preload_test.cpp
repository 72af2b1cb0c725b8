/*
 * Checks that a preloaded file appears in memory byte for byte, and that a preload record reads as
 * empty (null view, file -1) after a release or a failed load. The inputs are real files in a
 * folder that SetUp makes and TearDown removes. Stderr is captured around each load because the
 * exact failure text, or its absence, is part of what is checked.
 */
#include "glue/executable_preload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class PreloadTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the cases ctest runs side by side out of each other's folder.
        folder_ = fs::path(testing::TempDir()) / ("executable_preload_test_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the caller opens the returned path.
    fs::path write_file(const char* name, const std::vector<char>& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path folder_;
};

TEST_F(PreloadTest, SmallFileIsMappedLockedAndReleased) {
    std::vector<char> bytes(8192);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Seven is odd, so the values run through all 256 bytes before repeating; byte 37 holds
        // 259 - 256 = 3, for example.
        bytes[i] = static_cast<char>(i * 7);
    }
    glue::ExecutablePreload preload;
    CaptureStderr();
    ASSERT_TRUE(glue::preload_file(write_file("image.bin", bytes), preload));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(preload.size, 8192);
    ASSERT_NE(preload.view, nullptr);
    EXPECT_EQ(std::memcmp(preload.view, bytes.data(), bytes.size()), 0);
    glue::release_preloaded_executable(preload);
    EXPECT_EQ(preload.view, nullptr);
    EXPECT_EQ(preload.size, 0);
    EXPECT_EQ(preload.file, -1);
}

TEST_F(PreloadTest, FailuresSayWhichStepFailedAndLeaveTheRecordEmpty) {
    struct Case {
        fs::path path;
        const char* message;
    };
    // The list is built after SetUp, so the folder already exists. The first path is never created
    // and fails at loading; the second exists with zero bytes, gets past that step and fails at
    // mapping.
    const Case cases[] = {
        {folder_ / "absent.bin", "Failed to load executable into memory!"},
        {write_file("empty.bin", {}), "Failed to map view of of executable!"},
    };
    for (const Case& c : cases) {
        glue::ExecutablePreload preload;
        CaptureStderr();
        EXPECT_FALSE(glue::preload_file(c.path, preload));
        // An exact comparison: one message per failure, with no line break after it.
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(preload.view, nullptr);
        EXPECT_EQ(preload.file, -1);
    }
}

TEST_F(PreloadTest, ReleasingAnEmptyRecordDoesNothing) {
    glue::ExecutablePreload preload;
    glue::release_preloaded_executable(preload);
    EXPECT_EQ(preload.file, -1);
}

} // namespace
