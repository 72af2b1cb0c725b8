/*
 * Checks where the program finds itself and keeps its data, how names pass between UTF-8 and the
 * file system, and which names Windows would open as devices. The data folder is chosen in steps:
 * a portable.txt in the given program folder wins, otherwise the application's name is added to
 * the user's data folder, and with no such folder known the path stays empty. The POSIX tests that
 * expect a certain data folder set the environment variables it depends on.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/testing/scratch_folder.h"
#include "test_support/scoped_environment.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test_support::ScopedEnvironment;

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("platform_paths_" + std::to_string(platform::testing::test_program_id()) +
                                            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(ExecutablePath, NamesThisTestProgram) {
    const fs::path exe = platform::executable_path();
    ASSERT_TRUE(exe.is_absolute());
#ifdef _WIN32
    EXPECT_EQ(exe.filename(), "platform_tests.exe");
#else
    EXPECT_EQ(exe.filename(), "platform_tests");
#endif
}

#ifdef _WIN32
TEST(LocalAppDataFolder, IsTheUsersLocalApplicationDataFolder) {
    const auto folder = platform::local_app_data_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_EQ(folder->filename(), "Local");
    EXPECT_TRUE(fs::is_directory(*folder));
}
#else

TEST(LocalAppDataFolder, PrefersAbsoluteXdgDataHomeThenHome) {
    {
        ScopedEnvironment xdg("XDG_DATA_HOME", "/xdg/data");
        ScopedEnvironment home("HOME", "/home/player");
        EXPECT_EQ(platform::local_app_data_folder(), fs::path("/xdg/data"));
    }
    {
        // A relative value is ignored, not resolved, so the answer comes from HOME with
        // .local/share added.
        ScopedEnvironment xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnvironment home("HOME", "/home/player");
        EXPECT_EQ(platform::local_app_data_folder(), fs::path("/home/player/.local/share"));
    }
    {
        ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", nullptr);
        // With neither variable there is no guess: the caller gets no folder.
        EXPECT_EQ(platform::local_app_data_folder(), std::nullopt);
    }
}
#endif

TEST_F(PathsTest, PortableMarkerOfAnyKindSelectsTheProgramFolder) {
#ifndef _WIN32
    ScopedEnvironment xdg("XDG_DATA_HOME", "/xdg/data");
#endif
    const auto base = platform::local_app_data_folder();
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), *base / "PellonaPlixoiled");

    std::ofstream(dir_ / "portable.txt") << "";
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), dir_);

    // The file has to go first, as no folder can be made under its name. That the marker exists
    // decides, not its contents or kind.
    fs::remove(dir_ / "portable.txt");
    fs::create_directory(dir_ / "portable.txt");
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), dir_);
}

// Names that no single-byte code page holds reach the file system unchanged, both ways.
TEST_F(PathsTest, Utf8NamesRoundTripThroughTheFileSystem) {
    const std::string name = "Spielstände ✓ 日本.txt";
    const fs::path file = dir_ / platform::path_from_utf8(name);
    std::ofstream(file) << "x";
    ASSERT_TRUE(fs::exists(file));
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        listed.push_back(platform::path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});
    EXPECT_EQ(platform::choose_data_folder(dir_, "Spielstände").filename(), platform::path_from_utf8("Spielstände"));
}

// Names Windows opens as devices whatever folder they are in, and names beside them that are files.
TEST(DeviceNames, AreTheNamesWindowsOpensAsDevices) {
    // The part before the first dot or colon decides, without trailing spaces and in any letter
    // case: "lpt1.x.vlz" is judged as lpt1 and "nul .vlz" as nul, both devices. A leading space
    // counts, so " nul.vlz" is a file, and "COM10.pxm" has one digit too many.
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"NUL", true},
        {"nul.vlz", true},
        {"Con.pxm", true},
        {"prn.txt", true},
        {"aux", true},
        {"COM1.zip", true},
        {"com9", true},
        {"COM0", true},
        {"lpt1.x.vlz", true},
        {"LPT9.x.vlz", true},
        {"COM\xC2\xB9.pxm", true},
        {"lpt\xC2\xB3", true},
        {"CONIN$.pxm", true},
        {"conout$", true},
        {"nul .vlz", true},
        {"NUL  ", true},
        {"nul...", true},
        {"con. .", true},
        {"AUX:stream", true},
        {"NUL.", true},
        {"NULL.vlz", false},
        {"nul_pack.vlz", false},
        {"pack.nul", false},
        {" nul.vlz", false},
        {"COM10.pxm", false},
        {"COM", false},
        {"LPTA", false},
        {"COM\xC2\xB4", false},
        {"CONIN", false},
        {"console.pxm", false},
        {"x.NUL.vlz", false},
        {"...", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_device_name(c.name), c.device) << '"' << c.name << '"';
    }
}

#ifndef _WIN32
TEST_F(PathsTest, NoDataFolderKnownGivesTheEmptyPath) {
    ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
    ScopedEnvironment home("HOME", nullptr);
    // The bare application name must not come back: as a relative path it would land in whatever
    // folder is current.
    EXPECT_EQ(platform::choose_data_folder(dir_, "PellonaPlixoiled"), fs::path());
}

#endif

} // namespace
