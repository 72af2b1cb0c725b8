#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "data_folder.h"
#include "platform/paths.h"
#include "platform/testing/scratch_folder.h"
#include "plixo/config_path.h"

namespace {

using ::testing::HasSubstr;

class DataFolder : public testing::Test {
protected:
    void TearDown() override { plixo::set_config_path(previous_); }

    platform::testing::ScratchFolder folder_{"app_data_folder_test"};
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

} // namespace
