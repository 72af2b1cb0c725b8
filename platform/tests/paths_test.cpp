#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("platform_paths_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(ExecutablePath, NamesThisTestProgram) {
    const fs::path exe = platform::executable_path();
    ASSERT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.filename(), "platform_tests");
}

TEST(LocalAppDataFolder, PrefersAbsoluteXdgDataHomeThenHome) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
        ScopedEnv home("HOME", "/home/player");
        EXPECT_EQ(platform::local_app_data_folder(), fs::path("/xdg/data"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/player");
        EXPECT_EQ(platform::local_app_data_folder(), fs::path("/home/player/.local/share"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(platform::local_app_data_folder(), std::nullopt);
    }
}

TEST_F(PathsTest, PortableMarkerOfAnyKindSelectsTheProgramFolder) {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), fs::path("/xdg/data/PellonaPlixoiled"));

    std::ofstream(dir_ / "portable.txt") << "";
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), dir_);

    fs::remove(dir_ / "portable.txt");
    fs::create_directory(dir_ / "portable.txt");
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), dir_);
}

TEST_F(PathsTest, NoDataFolderKnownGivesTheEmptyPath) {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), fs::path());
}

} // namespace
