/*
 * Checks where the per-user data folder lies on each platform and how the file paths follow from
 * it. Environment overrides are limited to a block, so each case sees only its own variables.
 */
#include "vaelo/application_paths.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "test_support/scoped_environment.h"

namespace {

using test_support::ScopedEnvironment;

#ifdef _WIN32
TEST(ApplicationPaths, LocalAppDataIsTheUsersLocalAppDataFolderJoinedWithTheId) {
    const auto folder = platform::local_app_data_folder();
    // Stops the test here, before an empty optional is dereferenced.
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_EQ(Vaelo::ApplicationPaths::localAppDataPath("vaelo"), *folder / "vaelo");
}
#else
TEST(ApplicationPaths, LocalAppDataIsTheUsersDataFolderJoinedWithTheId) {
    {
        const ScopedEnvironment xdg("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(Vaelo::ApplicationPaths::localAppDataPath("vaelo"), "/data/home/vaelo");
    }
    {
        // Masked because a value from the machine running the test would win over HOME.
        const ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        const ScopedEnvironment home("HOME", "/home/player");
        EXPECT_EQ(Vaelo::ApplicationPaths::localAppDataPath("vaelo"), "/home/player/.local/share/vaelo");
    }
    {
        const ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        const ScopedEnvironment home("HOME", nullptr);
        // With no folder to join, the result is empty and not the relative path "vaelo".
        EXPECT_TRUE(Vaelo::ApplicationPaths::localAppDataPath("vaelo").empty());
    }
}
#endif

TEST(ApplicationPaths, FilePathsFollowOnlyANonEmptyFolder) {
    Vaelo::ApplicationPaths paths;
    EXPECT_TRUE(paths.isEmpty());
    paths.setDataPath("/data/vaelo");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.configurationPath, "/data/vaelo/vaelo.json");
    EXPECT_EQ(paths.imguiPath, "/data/vaelo/vaelo-imgui.ini");

    // An empty folder is taken over, but the file paths of the previous call stay.
    paths.setDataPath("");
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(paths.configurationPath, "/data/vaelo/vaelo.json");
    EXPECT_EQ(paths.imguiPath, "/data/vaelo/vaelo-imgui.ini");

    Vaelo::ApplicationPaths fresh;
    // With no earlier paths to keep, both stay empty instead of becoming a bare file name.
    fresh.setDataPath("");
    EXPECT_TRUE(fresh.configurationPath.empty());
    EXPECT_TRUE(fresh.imguiPath.empty());
}

} // namespace
