#include "platform/open_folder.h"

#include "platform/testing/scratch_folder.h"
#include "test_support/scoped_environment.h"

#include <gtest/gtest.h>

namespace {

// Opening a folder that succeeds shows a file browser, which no test run should leave behind:
// only the refusals are checked here (the mods menu's tests check what a POSIX opener is given).
TEST(OpenFolder, ReportsWhenTheFolderCannotBeOpened) {
    platform::testing::ScratchFolder scratch("open_folder");
#ifdef _WIN32
    // The shell refuses a folder that does not exist.
    EXPECT_FALSE(platform::open_folder(scratch / "missing"));
    EXPECT_STREQ(platform::folder_opener_program(), "");
#else
    // The opener is not on the search path.
    test_support::ScopedEnvironment path("PATH", scratch.path().c_str());
    EXPECT_FALSE(platform::open_folder(scratch.path()));
    EXPECT_STREQ(platform::folder_opener_program(), "xdg-open");
#endif
}

} // namespace
