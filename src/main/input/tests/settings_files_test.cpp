#include "input/settings_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "input/controls_settings.h"
#include "platform/testing/held_file.h"
#include "settings_fixture.h"
#include "test_support/child_checks.h"
#include "thalvix/error.h"

namespace settings_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

using SettingsFilesTest = SettingsTest;

const char* const kFiles[] = {"general.json", "graphics.json", "controls.json", "sound.json"};

// Which of the four files exist in `folder`, as "1100" for general and graphics.
std::string files_present(const fs::path& folder) {
    std::string present;
    for (const char* name : kFiles) {
        present += fs::exists(folder / name) ? '1' : '0';
    }
    return present;
}

TEST_F(SettingsFilesTest, AFirstStartCreatesTheFolderAndTheFourFilesInOrder) {
    // The calls into the owners show how far the writing had got at each step.
    std::vector<std::string> seen;
    owners.on_call = [&](const std::string& call) {
        if (call == "set_targeting_mode" || call == "store_graphics_config" || call == "reset_sound_settings") {
            seen.push_back(call + " " + files_present(data_folder()));
        }
    };
    plixo::load_config();
    EXPECT_EQ(seen, (std::vector<std::string>{"set_targeting_mode 0000", "store_graphics_config 1000",
                                              "reset_sound_settings 1110"}));
    EXPECT_EQ(files_present(data_folder()), "1111");
    EXPECT_EQ(read_file(data_folder() / "general.json"), kDefaultGeneralJson);
    EXPECT_EQ(read_file(data_folder() / "graphics.json"), kDefaultGraphicsJson);
    EXPECT_EQ(read_file(data_folder() / "sound.json"), kDefaultSoundJson);
    EXPECT_EQ(plixo::get_input_binding(0, 0, plixo::InputDevice::Keyboard),
              plixo::get_default_bindings(plixo::GameInput::A, plixo::InputDevice::Keyboard)[0]);
    EXPECT_EQ(json::parse(read_file(data_folder() / "controls.json"))["keyboard"].size(), 21u);
    EXPECT_EQ(owners.graphics.api_option, thalvix::renderer::GraphicsApi::Auto);

    // The next start reads what the first one wrote and rewrites nothing.
    clear_bindings();
    const auto written = fs::last_write_time(data_folder() / "graphics.json");
    plixo::load_config();
    EXPECT_EQ(owners.graphics.api_option, thalvix::renderer::GraphicsApi::Auto) << "\"Auto\" stays Auto";
    EXPECT_EQ(fs::last_write_time(data_folder() / "graphics.json"), written);
    EXPECT_FALSE(fs::exists(data_folder() / "graphics.json.bak"));
}

TEST_F(SettingsFilesTest, AFileThatWasReadIsNotRewrittenAtStartUp) {
    fs::create_directories(data_folder());
    write_file(data_folder() / "sound.json", R"({"bgm_volume": 40})");
    plixo::load_config();
    EXPECT_EQ(owners.bgm_volume, 40);
    EXPECT_EQ(owners.main_volume, 100);
    EXPECT_EQ(read_file(data_folder() / "sound.json"), R"({"bgm_volume": 40})");
}

#ifndef _WIN32
// Windows always names a local application-data folder.
TEST_F(SettingsFilesTest, WithoutAnyDataFolderStartUpUsesTheCurrentFolderAndSavingWritesNothing) {
    ScopedEnv home("HOME", nullptr);
    xdg_.set(nullptr);
    plixo::load_config();
    EXPECT_EQ(files_present(program_folder()), "1111");

    for (const char* name : kFiles) {
        fs::remove(program_folder() / name);
    }
    plixo::save_config();
    EXPECT_EQ(files_present(program_folder()), "0000");
}
#endif

TEST_F(SettingsFilesTest, PortableModeKeepsTheFilesBesideTheProgram) {
    write_file(program_folder() / "portable.txt", "");
    plixo::load_config();
    EXPECT_EQ(files_present(program_folder()), "1111");
    EXPECT_FALSE(fs::exists(data_folder()));
}

TEST_F(SettingsFilesTest, ACorruptFileIsKeptAsideAndReadFromItsBackup) {
    fs::create_directories(data_folder());
    const fs::path general = data_folder() / "general.json";
    const std::string good = R"({"rumble_strength": 60})";
    const std::string damaged = "{\"rumble_strength\": ";
    write_file(general, damaged);
    write_file(fs::path(general) += ".bak", good);

    StderrCapture err;
    plixo::load_config();
    EXPECT_THAT(err.take(), AllOf(StartsWith("[WARN] "), HasSubstr("general.json is not valid JSON"),
                                  HasSubstr("kept as " + platform::path_to_utf8(data_folder() / "general.json.bad")),
                                  HasSubstr("Reading " + platform::path_to_utf8(data_folder() / "general.json.bak"))));
    EXPECT_EQ(owners.rumble, 60);
    EXPECT_EQ(read_file(fs::path(general) += ".bad"), damaged);
    ASSERT_EQ(owners.messages.size(), 1u);
    EXPECT_THAT(owners.messages[0], AllOf(HasSubstr("general.json could not be read"),
                                          HasSubstr(platform::path_to_utf8(data_folder() / "general.json.bad")),
                                          HasSubstr("read from its backup")));

    // The file the backup stood in for is written again at the program's end; the backup keeps
    // the last good contents and the damaged ones stay aside.
    plixo::save_changed_config();
    EXPECT_EQ(json::parse(read_file(general))["rumble_strength"], 60);
    owners.rumble = 61;
    plixo::save_config();
    EXPECT_EQ(json::parse(read_file(general))["rumble_strength"], 61);
    EXPECT_EQ(json::parse(read_file(fs::path(general) += ".bak"))["rumble_strength"], 60);
    EXPECT_EQ(read_file(fs::path(general) += ".bad"), damaged);
    EXPECT_EQ(owners.messages.size(), 1u);
}

TEST_F(SettingsFilesTest, UnreadableFilesWithoutABackupAreKeptAsideAndThePlayerIsToldOnce) {
    fs::create_directories(data_folder());
    const fs::path general = data_folder() / "general.json";
    const fs::path graphics = data_folder() / "graphics.json";
    write_file(general, "{\"rumble_strength\": 60,}");
    write_file(graphics, "");

    StderrCapture err;
    plixo::load_config();
    const std::string log = err.take();
    EXPECT_THAT(log, AllOf(HasSubstr("general.json is not valid JSON"), HasSubstr("graphics.json is not valid JSON"),
                           HasSubstr("kept as"), Not(HasSubstr(".bak")), Not(HasSubstr("in place of"))))
        << "neither has a backup";
    EXPECT_EQ(read_file(fs::path(general) += ".bad"), "{\"rumble_strength\": 60,}");
    EXPECT_EQ(read_file(fs::path(graphics) += ".bad"), "");
    EXPECT_EQ(read_file(general), kDefaultGeneralJson);
    EXPECT_EQ(read_file(graphics), kDefaultGraphicsJson);
    ASSERT_EQ(owners.messages.size(), 1u) << "one message for both files";
    EXPECT_THAT(owners.messages[0], AllOf(HasSubstr(platform::path_to_utf8(data_folder() / "general.json.bad")),
                                          HasSubstr(platform::path_to_utf8(data_folder() / "graphics.json.bad")),
                                          HasSubstr("reset to the defaults")));

    // Saves never write over what was kept; a file damaged again is kept beside it.
    plixo::save_config();
    EXPECT_EQ(read_file(fs::path(general) += ".bad"), "{\"rumble_strength\": 60,}");
    write_file(general, "{");
    plixo::load_config();
    EXPECT_EQ(read_file(fs::path(general) += ".bad"), "{\"rumble_strength\": 60,}");
    EXPECT_EQ(read_file(fs::path(general) += ".bad.2"), "{");
    ASSERT_EQ(owners.messages.size(), 2u);
    EXPECT_THAT(owners.messages[1], AllOf(HasSubstr(platform::path_to_utf8(data_folder() / "general.json.bad.2")),
                                          HasSubstr("read from its backup")));
}

TEST_F(SettingsFilesTest, AFailedWriteStaysPendingAndThePlayerIsToldOnceWhileItFails) {
    plixo::load_config();
    ASSERT_TRUE(owners.messages.empty());
    const fs::path sound = data_folder() / "sound.json";
    // A folder in the staging file's place: the write cannot even begin.
    const fs::path blocker = fs::path(sound) += ".temp";
    fs::create_directories(blocker / "inside");

    StderrCapture err;
    owners.main_volume = 10;
    plixo::save_config();
    ASSERT_EQ(owners.messages.size(), 1u);
    EXPECT_THAT(owners.messages[0],
                AllOf(HasSubstr("sound.json"), Not(HasSubstr("general.json")),
                      HasSubstr(platform::path_to_utf8(data_folder())), HasSubstr("written again")));
    EXPECT_EQ(read_file(sound), kDefaultSoundJson);
    owners.main_volume = 11;
    plixo::save_config();
    EXPECT_EQ(owners.messages.size(), 1u) << "still failing: not told again";

    // Still failing at the program's end: what the player was told (written again when the
    // program closes) is no longer true, and the end says so, once, however often it tries.
    (void)thalvix::take_errors_at_end();
    plixo::save_changed_config();
    plixo::save_changed_config();
    EXPECT_EQ(owners.messages.size(), 1u);
    const std::string lost = thalvix::take_errors_at_end();
    EXPECT_THAT(lost, AllOf(StartsWith("The settings could not be saved: writing sound.json in "),
                            Not(HasSubstr("written again")), ::testing::EndsWith("The changes are lost.")));
    EXPECT_EQ(lost.find("could not be saved"), lost.rfind("could not be saved")) << lost;
    EXPECT_EQ(read_file(sound), kDefaultSoundJson);

    // Once the folder lets it, the program's end writes what was pending.
    fs::remove_all(blocker);
    plixo::save_changed_config();
    EXPECT_EQ(json::parse(read_file(sound))["main_volume"], 11);
    EXPECT_EQ(owners.messages.size(), 1u);

    // Every file was written since: a new failure is told again, at the end as the last word,
    // which the end keeps for the program's last box instead of waiting for the player.
    fs::create_directories(blocker / "inside");
    owners.main_volume = 12;
    (void)thalvix::take_errors_at_end();
    plixo::save_changed_config();
    EXPECT_EQ(owners.messages.size(), 1u);
    EXPECT_THAT(thalvix::take_errors_at_end(),
                AllOf(HasSubstr("sound.json"), HasSubstr("sound.json.temp: "), HasSubstr("lost")));
    err.take();
}

// A read-only file or a folder where a save must write refuses it for good. Windows answers both
// like a file another program holds, and each of them cost every save a wait of seconds per step
// (closing the menu froze the UI) before it failed anyway: the save fails at once, and the
// player is told once, with the reason.
TEST_F(SettingsFilesTest, AFileThatRefusesTheSaveFailsItAtOnceAndIsToldOnceWithTheReason) {
    struct Case {
        const char* name;
        bool read_only; // the row needs kReadOnlyFilesRefuseReplace
        const char* file;
        const char* refusing;
        const char* reason;
        std::function<void(const fs::path&)> lay_in_the_way;
    };
    const Case cases[] = {
        {"a read-only file", true, "general.json", "general.json", "the file is read-only",
         [](const fs::path& path) {
             fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         }},
        {"a folder in the backup's place", false, "graphics.json", "graphics.json.bak", "a folder has its name",
         [](const fs::path& path) {
             fs::remove(fs::path(path) += ".bak");
             fs::create_directories(fs::path(path) += ".bak/inside");
         }},
    };
    platform::testing::ScopedHeldFileWait long_wait(
        {std::chrono::seconds(20), std::chrono::milliseconds(5), std::chrono::milliseconds(100)});
    platform::testing::ScopedReadOnlyRefusal windows_refusal;
    for (const Case& c : cases) {
        if (c.read_only && !platform::testing::kReadOnlyFilesRefuseReplace) {
            continue;
        }
        SCOPED_TRACE(c.name);
        plixo::load_config();
        owners.messages.clear();
        const fs::path path = data_folder() / c.file;
        c.lay_in_the_way(path);
        platform::testing::ScopedFakeRetryClock clock;
        StderrCapture err;
        owners.rumble = 30;
        owners.graphics.res_option = thalvix::renderer::Resolution::Original2x;
        plixo::save_config();
        owners.rumble = 31;
        plixo::save_config();
        EXPECT_THAT(err.take(), HasSubstr(std::string(c.refusing) + ": " + c.reason));
        EXPECT_TRUE(clock.pauses().empty()) << "waited as for a held file";
        ASSERT_EQ(owners.messages.size(), 1u);
        EXPECT_THAT(owners.messages[0], AllOf(HasSubstr("writing " + std::string(c.file) + " in"),
                                              HasSubstr(std::string(c.refusing) + ": " + c.reason)));
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(fs::path(path) += ".bak");
    }
}

// The forced end (a termination signal the orderly end did not answer in time, or a fatal error)
// writes a settings change the orderly end would have written, as it writes the saves.
TEST_F(SettingsFilesTest, TheForcedEndWritesAPendingSettingsChange) {
    EXPECT_EXIT(
        {
            plixo::load_config();
            owners.rumble = 77;
            thalvix::exit_after_flushes(143);
        },
        ::testing::ExitedWithCode(143), "");
    EXPECT_EQ(json::parse(read_file(data_folder() / "general.json"))["rumble_strength"], 77);
}

// Until the files are read, the values are defaults, not the player's: an end in that window
// (a termination signal during start-up) writes none of them over the files. In a child, as the
// first settings call of its process.
TEST_F(SettingsFilesTest, AnEndBeforeTheFilesAreReadWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fs::create_directories(data_folder());
            for (const char* name : kFiles) {
                write_file(data_folder() / name, R"({"the player's": true})");
            }
            plixo::save_changed_config();
            test_support::ChildChecks checks;
            for (const char* name : kFiles) {
                checks.expect(read_file(data_folder() / name) == R"({"the player's": true})",
                              std::string(name) + " is as it was");
                checks.expect(!fs::exists(data_folder() / (std::string(name) + ".bak")),
                              std::string(name) + " has no backup");
            }
            // Once read, a change is written at the end as ever.
            plixo::load_config();
            owners.rumble = 77;
            plixo::save_changed_config();
            checks.expect(json::parse(read_file(data_folder() / "general.json"))["rumble_strength"] == 77,
                          "the change is written");
            checks.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsFilesTest, TheProgramsEndWritesTheFilesWhoseValuesChanged) {
    fs::create_directories(data_folder());
    write_file(data_folder() / "sound.json", R"({"bgm_volume": 40})");
    plixo::load_config();
    const std::string general = read_file(data_folder() / "general.json");

    plixo::save_changed_config();
    EXPECT_EQ(read_file(data_folder() / "sound.json"), R"({"bgm_volume": 40})")
        << "a file read with keys missing is left as it is when nothing changed";
    for (const char* name : kFiles) {
        EXPECT_FALSE(fs::exists(data_folder() / (std::string(name) + ".bak"))) << name;
    }

    // A graphics change applied since the last write, and a binding: only their files are written.
    owners.graphics.res_option = thalvix::renderer::Resolution::Original2x;
    plixo::set_input_binding(0, 1, plixo::InputDevice::Keyboard, {plixo::InputType::Keyboard, 14});
    plixo::save_changed_config();
    EXPECT_EQ(json::parse(read_file(data_folder() / "graphics.json"))["res_option"], "Original2x");
    EXPECT_EQ(json::parse(read_file(data_folder() / "controls.json"))["keyboard"]["A"][1]["input_id"], 14);
    EXPECT_EQ(read_file(data_folder() / "general.json"), general);
    EXPECT_EQ(read_file(data_folder() / "sound.json"), R"({"bgm_volume": 40})");
    EXPECT_FALSE(fs::exists(data_folder() / "general.json.bak"));
    EXPECT_TRUE(owners.messages.empty());
}

TEST_F(SettingsFilesTest, EachSaveKeepsTheFormerContentsInTheBackups) {
    plixo::load_config();
    owners.main_volume = 10;
    plixo::save_config();
    const std::string first = read_file(data_folder() / "sound.json");
    owners.main_volume = 20;
    plixo::save_config();
    EXPECT_EQ(read_file(data_folder() / "sound.json.bak"), first);
    EXPECT_EQ(json::parse(read_file(data_folder() / "sound.json"))["main_volume"], 20);
    for (const char* name : kFiles) {
        EXPECT_TRUE(fs::exists(data_folder() / (std::string(name) + ".bak"))) << name;
        EXPECT_FALSE(fs::exists(data_folder() / (std::string(name) + ".temp"))) << name;
    }
}

TEST_F(SettingsFilesTest, TheGraphicsSettingsCanBeWrittenAlone) {
    plixo::load_config();
    const std::string general = read_file(data_folder() / "general.json");
    owners.rumble = 61;
    owners.graphics.api_option = thalvix::renderer::GraphicsApi::Vulkan;
    plixo::save_graphics_settings();
    EXPECT_EQ(json::parse(read_file(data_folder() / "graphics.json"))["api_option"], "Vulkan");
    EXPECT_EQ(read_file(data_folder() / "general.json"), general);
    EXPECT_FALSE(fs::exists(data_folder() / "general.json.bak"));
}

TEST_F(SettingsFilesTest, AnUnusableDataFolderLeavesDefaultsAndRaisesNothing) {
    // The data folder is a file, so it cannot be created.
    fs::create_directories(data_folder().parent_path());
    write_file(data_folder(), "not a folder");
    owners.rumble = 3;
    StderrCapture err;
    EXPECT_NO_THROW(plixo::load_config());
    EXPECT_NO_THROW(plixo::save_config());
    EXPECT_THAT(err.take(), AllOf(StartsWith("[WARN] "), HasSubstr("Cannot create the data folder")));
    EXPECT_EQ(owners.rumble, 25);
    EXPECT_EQ(owners.graphics_stores, 1);
    EXPECT_EQ(plixo::get_input_binding(0, 0, plixo::InputDevice::Controller),
              plixo::get_default_bindings(plixo::GameInput::A, plixo::InputDevice::Controller)[0]);
}

} // namespace
} // namespace settings_test
