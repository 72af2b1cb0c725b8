/*
 * Maps and locks scratch files and compares the view with what was written, then checks that
 * unlocking empties the view and that a failed attempt reports its step and leaves the view empty.
 */
#include "platform/locked_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/scratch_folder.h"

namespace {

using platform::testing::ScratchFolder;
using platform::testing::write_text;

TEST(LockedFile, MapsTheWholeFileAndUnmapsIt) {
    ScratchFolder folder;
    const auto path = folder.path() / "image.bin";
    // 12305 bytes, 17 past three blocks of 4096, so a size rounded up to whole blocks would not
    // match.
    std::string contents(3 * 4096 + 17, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>(i * 13);
    }
    write_text(path, contents);

    platform::LockedFileView view;
    const platform::FileLockResult result = platform::map_and_lock_file(path, view);
    ASSERT_EQ(result.failed_step, platform::FileLockStep::None) << "system error " << result.error;
    // Descriptor 0 is valid; -1 marks a view without a file.
    EXPECT_GE(view.file, 0);
    ASSERT_EQ(view.size, static_cast<std::int64_t>(contents.size()));
    ASSERT_NE(view.view, nullptr);
    EXPECT_EQ(std::memcmp(view.view, contents.data(), contents.size()), 0);

    platform::unlock_and_unmap_file(view);
    EXPECT_EQ(view.view, nullptr);
    EXPECT_EQ(view.file, -1);
    EXPECT_EQ(view.size, 0);
    platform::unlock_and_unmap_file(view); // an empty view is left alone
}

TEST(LockedFile, NamesTheStepThatFailedAndLeavesTheViewEmpty) {
    ScratchFolder folder;
    write_text(folder.path() / "empty.bin", "");
    const struct {
        const char* name;
        platform::FileLockStep step;
    } cases[] = {
        {"missing.bin", platform::FileLockStep::Open}, {"empty.bin", platform::FileLockStep::Map}, // nothing to map
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LockedFileView view;
        const platform::FileLockResult result = platform::map_and_lock_file(folder.path() / c.name, view);
        EXPECT_EQ(result.failed_step, c.step);
        EXPECT_NE(result.error, 0);
        EXPECT_EQ(view.view, nullptr);
        // An empty file fails only after it was opened, so -1 also shows that the view keeps no
        // descriptor of a half-done attempt.
        EXPECT_EQ(view.file, -1);
    }
}

} // namespace
