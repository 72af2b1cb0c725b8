/*
 * Checks that the data folder is made, reports why it cannot be, and admits one holder at a time.
 * Each test points the process-wide config path into its own scratch folder, then calls the app
 * functions, which read that path themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "data_folder.h"
#include "platform/exclusive_lock_file.h"
#include "platform/paths.h"
#include "platform/testing/scratch_folder.h"
#include "plixo/config_path.h"

namespace {

using ::testing::HasSubstr;

class DataFolder : public testing::Test {
protected:
    // The config path outlives the test, so the next one must not inherit a scratch path.
    void TearDown() override { plixo::set_config_path(previous_); }

    platform::testing::ScratchFolder folder_{"app_data_folder_test"};
    // Read while the fixture is constructed, before a test body changes the path.
    std::filesystem::path previous_ = plixo::config_path();
};

TEST_F(DataFolder, IsMadeWithTheRuntimesFolders) {
    const std::filesystem::path data = folder_.path() / "user" / "PellonaPlixoiled";
    plixo::set_config_path(data);
    EXPECT_EQ(app::prepare_data_folder(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(data / "mods"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "mod_config"));
}

TEST_F(DataFolder, ThatCannotBeMadeIsNamedWithTheReason) {
    // A file where the data folder belongs.
    const std::filesystem::path data = folder_.path() / "PellonaPlixoiled";
    // With a file at this path, "mods" cannot be created beneath it, so the error names data /
    // "mods" and not data itself.
    platform::testing::write_text(data, "not a folder");
    plixo::set_config_path(data);
    const std::optional<std::string> problem = app::prepare_data_folder();
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, HasSubstr("\"" + platform::path_to_utf8(data / "mods") + "\" cannot be created: "));
    EXPECT_THAT(*problem, HasSubstr("data folder \"" + platform::path_to_utf8(data) + "\""));
#ifndef _WIN32
    EXPECT_THAT(*problem, HasSubstr(std::make_error_code(std::errc::not_a_directory).message()));
#endif
}

TEST_F(DataFolder, InUseByAnotherProgramIsNamedAndNotTaken) {
    const std::filesystem::path data = folder_.path() / "PellonaPlixoiled";
    plixo::set_config_path(data);
    // The lock file is created inside the folder, so the folder has to exist first.
    ASSERT_EQ(app::prepare_data_folder(), std::nullopt);
    platform::ExclusiveLockFile running;
    ASSERT_EQ(running.take(data / app::kDataFolderLockName).outcome, platform::LockFileOutcome::Taken);

    // A second lock object in the same process plays the other program; its take must end as
    // HeldElsewhere.
    platform::ExclusiveLockFile second;
    const std::optional<std::string> problem = app::lock_data_folder(second);
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, HasSubstr("already running with the data folder \"" + platform::path_to_utf8(data) + "\""));
    EXPECT_FALSE(second.held());

    // The refused object can be used again: once the first lets go, the same call succeeds.
    running.release();
    EXPECT_EQ(app::lock_data_folder(second), std::nullopt);
    EXPECT_TRUE(second.held());
}

// A folder where no lock file can be made is no reason to refuse the start.
TEST_F(DataFolder, ThatCannotBeLockedStillStarts) {
    // The lock file's parent folder is missing, so take ends as Failed and not as HeldElsewhere.
    plixo::set_config_path(folder_.path() / "never made");
    platform::ExclusiveLockFile lock;
    // The return value is the same as after a successful lock; the captured warning and held()
    // tell the two apart.
    testing::internal::CaptureStderr();
    EXPECT_EQ(app::lock_data_folder(lock), std::nullopt);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[WARN] The data folder \""));
    EXPECT_FALSE(lock.held());
}

} // namespace
