/*
 * Checks where settings files live, how they are read and saved, and what becomes of damaged ones,
 * using real files in the fixture's temporary folder. Each test lays out a settings file with its
 * siblings, named by suffix: ".bak" for the previous contents, ".temp" for the staged write and
 * ".bad" for a damaged file kept aside. It then calls the storage function and compares the disk
 * afterwards, as raw bytes where the exact text matters and as parsed JSON elsewhere. Failures are
 * observed through the warnings that StderrCapture collects and through the CommitFailure a save
 * fills in.
 */
#include "input/settings_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_sync.h"
#include "platform/safe_file.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

using SettingsStorageTest = SettingsTest;

TEST_F(SettingsStorageTest, PortableMarkerOfAnyKindSelectsTheCurrentFolder) {
    EXPECT_EQ(plixo::get_app_folder_path(), data_folder());

    // An empty file is enough, because the marker's presence decides and not its contents.
    write_file(program_folder() / "portable.txt", "");
    EXPECT_EQ(plixo::get_app_folder_path(), program_folder());
    EXPECT_TRUE(plixo::get_app_folder_path().is_absolute());

    // A folder of that name counts as well, so the lookup must not insist on a regular file.
    fs::remove(program_folder() / "portable.txt");
    fs::create_directory(program_folder() / "portable.txt");
    EXPECT_EQ(plixo::get_app_folder_path(), program_folder());
}

#ifndef _WIN32
// Windows always names a local application-data folder.
TEST_F(SettingsStorageTest, WithoutAnyUserFolderTheDataFolderIsEmpty) {
    // HOME points to a folder that is never created, so the expected path can only come from
    // joining names, not from probing the disk.
    ScopedEnv home("HOME", (dir_ / "home").c_str());
    xdg_.set(nullptr);
    EXPECT_EQ(plixo::get_app_folder_path(), dir_ / "home" / ".local" / "share" / "PellonaPlixoiled")
        << "HOME stands in when XDG_DATA_HOME is unset";
    home.set(nullptr);
    // With both variables unset, an empty path is the answer that stands for "no folder".
    EXPECT_EQ(plixo::get_app_folder_path(), fs::path());
    EXPECT_FALSE(fs::exists(data_folder())) << "choosing the folder does not create it";
}
#endif

TEST_F(SettingsStorageTest, ReadingFallsBackToTheBackupWhenTheFileIsUnusable) {
    const fs::path path = program_folder() / "general.json";
    struct Case {
        const char* name;
        // An empty string is not the same as nullopt: it makes a file of zero bytes, which exists
        // but does not parse.
        std::optional<std::string> file; // nullopt: no file
        std::optional<std::string> backup;
        std::optional<json> expected; // nullopt: the read fails
        const char* log;              // what the warnings say; empty: nothing is printed
        // Kept last and given a default so that rows which need no oversized file can leave it
        // out.
        std::uintmax_t grow_to = 0;   // the file is made this long (a hole after its text)
    };
    // Where both files hold an object, the text names its own source ("file" or "bak"), so the
    // value read shows which one was used. The comment row, for example, would give "file" if the
    // parser accepted comments.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, R"({"from": "bak"})", json{{"from", "bak"}}, "in place of"},
        {"empty file", "", R"({"from": "bak"})", json{{"from", "bak"}}, "in place of"},
        {"invalid file", R"({"from": )", R"({"from": "bak"})", json{{"from", "bak"}}, "it is not valid JSON"},
        {"comment is not JSON", "// note\n{\"from\": \"file\"}", R"({"from": "bak"})", json{{"from", "bak"}},
         "in place of"},
        {"trailing text is ignored", R"({"from": "file"} and then some)", R"({"from": "bak"})", json{{"from", "file"}},
         ""},
        {"a non-object value still parses", "[1, 2]", std::nullopt, json{1, 2}, ""},
        {"neither exists", std::nullopt, std::nullopt, std::nullopt, ""},
        {"invalid file without a backup", "{", std::nullopt, std::nullopt, "there is no backup to read"},
        {"backup empty", "", "", std::nullopt, "is not valid JSON either"},
        {"backup invalid", "{", "nope", std::nullopt, "is not valid JSON either"},
        // Read whole into memory: one beyond the readers' bound is not read at all.
        {"a file larger than 16 MiB", R"({"from": "file"})", R"({"from": "bak"})", json{{"from", "bak"}},
         "it is larger than 16 MiB", 16 * 1024 * 1024 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path, so leftovers of the previous row must go first; fs::remove does
        // nothing when the file is missing.
        fs::remove(path);
        // The += changes the path it is called on, hence the copy. It appends without a separator,
        // giving "general.json.bak".
        fs::remove(fs::path(path) += ".bak");
        if (c.file) {
            write_file(path, *c.file);
        }
        // Must follow the write, as resize_file fails on a missing file. The large row grows to
        // 16777217 bytes, one over the bound, and its leading text is valid, so reading "bak"
        // shows that size alone ruled the file out.
        if (c.grow_to != 0) {
            fs::resize_file(path, c.grow_to);
        }
        if (c.backup) {
            write_file(fs::path(path) += ".bak", *c.backup);
        }
        // If the assertion below leaves the test early, the destructor still ends the capture;
        // GoogleTest allows only one capture of a stream at a time.
        StderrCapture err;
        json value;
        const bool ok = plixo::read_json_file(path, value);
        ASSERT_EQ(ok, c.expected.has_value());
        if (ok) {
            EXPECT_EQ(value, *c.expected);
        }
        const std::string printed = err.take();
        // Silence needs its own branch, since HasSubstr with an empty string matches any output.
        if (*c.log == '\0') {
            EXPECT_EQ(printed, "");
        } else {
            // AllOf has no using declaration above; the compiler finds it through the namespace of
            // its arguments.
            EXPECT_THAT(printed, AllOf(StartsWith("[WARN] "), HasSubstr(c.log)));
        }
        if (!c.backup) {
            EXPECT_THAT(printed, Not(HasSubstr("in place of"))) << "no backup was read";
        }
        EXPECT_FALSE(fs::exists(fs::path(path) += ".bad")) << "reading moves nothing";
    }
}

TEST_F(SettingsStorageTest, WritesPrettySortedUtf8WithoutAFinalLineBreak) {
    const fs::path path = program_folder() / "out.json";
    json value = json::object();
    // The keys go in as zeta, alpha, Mid and must come out reversed: the order is by byte, so the
    // capital "M" (0x4D) sorts before "a" (0x61).
    value["zeta"] = -3;
    value["alpha"] = json::array({1, true});
    value["Mid"] = json::object({{"name", "Pokémon ☆"}, {"empty", json::object()}});
    ASSERT_TRUE(plixo::save_json_file(path, value));
    // The file is read in binary mode, so a carriage return, a final line break or an escaped form
    // of the non-ASCII letters would each fail the comparison.
    EXPECT_EQ(read_file(path), "{\n"
                               "    \"Mid\": {\n"
                               "        \"empty\": {},\n"
                               "        \"name\": \"Pokémon ☆\"\n"
                               "    },\n"
                               "    \"alpha\": [\n"
                               "        1,\n"
                               "        true\n"
                               "    ],\n"
                               "    \"zeta\": -3\n"
                               "}");
}

TEST_F(SettingsStorageTest, SavingKeepsThePreviousContentsInTheBackup) {
    const fs::path path = program_folder() / "sound.json";
    const fs::path bak = fs::path(path) += ".bak";
    const fs::path temp = fs::path(path) += ".temp";

    ASSERT_TRUE(plixo::save_json_file(path, json{{"v", 1}}));
    EXPECT_FALSE(fs::exists(bak)) << "nothing to back up on the first save";
    EXPECT_FALSE(fs::exists(temp));

    // Far longer than the new text: if the save did not truncate the old staging file, a tail of
    // "x" would remain and the parse below would throw.
    write_file(temp, std::string(4096, 'x')); // left over from an interrupted save
    ASSERT_TRUE(plixo::save_json_file(path, json{{"v", 2}}));
    // The parentheses around the braces keep the preprocessor from splitting the macro's arguments
    // at the inner comma.
    EXPECT_EQ(json::parse(read_file(path)), json({{"v", 2}}));
    EXPECT_EQ(json::parse(read_file(bak)), json({{"v", 1}}));
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(SettingsStorageTest, ADamagedFileIsKeptAsideNeverOverAGoodBackup) {
    const fs::path path = program_folder() / "general.json";
    const fs::path bak = fs::path(path) += ".bak";
    // The missing brace makes this invalid. The values 4, 40 and 41 differ so that each text can
    // be followed to the file it ends up in.
    write_file(path, "{\"rumble_strength\": 4");
    write_file(bak, R"({"rumble_strength": 40})");

    StderrCapture err;
    ASSERT_TRUE(plixo::save_json_file(path, json{{"rumble_strength", 41}}));
    EXPECT_THAT(err.take(), HasSubstr("kept as " + platform::path_to_utf8(fs::path(path) += ".bad")));
    EXPECT_EQ(json::parse(read_file(path)), json({{"rumble_strength", 41}}));
    // Compared as text rather than as JSON, so even a rewrite of the backup with equal values
    // would show.
    EXPECT_EQ(read_file(bak), R"({"rumble_strength": 40})");
    EXPECT_EQ(read_file(fs::path(path) += ".bad"), "{\"rumble_strength\": 4");
}

// A damaged file that cannot be set aside is not written over, and the failure says why in the
// system's words: here every ".bad" name is taken and the last is a folder that holds a file.
TEST_F(SettingsStorageTest, ADamagedFileThatCannotBeSetAsideFailsTheSaveWithTheReason) {
    const fs::path path = program_folder() / "general.json";
    write_file(path, "{\"rumble_strength\": 4");
    // Number 1 makes ".bad" and numbers 2 to 8 make ".bad.2" to ".bad.8", which leaves only the
    // ninth name.
    for (int number = 1; number < 9; ++number) {
        write_file(fs::path(path) += (number == 1 ? std::string(".bad") : ".bad." + std::to_string(number)), "older");
    }
    // This creates the ninth name as a folder with another folder inside, so a plain remove cannot
    // clear it and a file cannot be renamed over it.
    fs::create_directories(fs::path(path) += ".bad.9/inside");

    StderrCapture err;
    platform::CommitFailure failure;
    EXPECT_FALSE(plixo::save_json_file(path, json{{"rumble_strength", 41}}, &failure));
    EXPECT_THAT(err.take(), AllOf(HasSubstr("cannot be kept aside (a folder has its name)"),
                                  HasSubstr("Not saving over the damaged")));
    // The failure names the settings file the player knows, not the ".bad.9" entry that blocked
    // the move.
    EXPECT_EQ(failure.file, path);
    EXPECT_EQ(failure.error, platform::FileRefusal::Folder) << failure.error.message();
    EXPECT_EQ(platform::commit_failure_text(failure), "general.json: a folder has its name");
    EXPECT_EQ(read_file(path), "{\"rumble_strength\": 4");
    EXPECT_FALSE(fs::exists(fs::path(path) += ".temp"));
}

TEST_F(SettingsStorageTest, SettingAsideTakesTheFirstFreeNameAndOnlyDamagedFiles) {
    const fs::path path = program_folder() / "sound.json";
    EXPECT_FALSE(plixo::set_aside_damaged_json(path)) << "no file";
    write_file(path, R"({"ok": true})");
    EXPECT_FALSE(plixo::set_aside_damaged_json(path)) << "a file that parses";
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_FALSE(plixo::set_aside_damaged_json(path)) << "not a file";
    // Works because the folder is empty, and frees the name for the files written in the loop.
    fs::remove(path);

    StderrCapture err;
    // Ten rounds meet nine names: round 1 takes ".bad", rounds 2 to 8 take ".bad.2" to ".bad.8",
    // and rounds 9 and 10 both take ".bad.9", so "damaged 9" is the text that gets lost.
    for (int round = 1; round <= 10; ++round) {
        write_file(path, "damaged " + std::to_string(round));
        const auto aside = plixo::set_aside_damaged_json(path);
        ASSERT_TRUE(aside);
        EXPECT_EQ(aside->filename().string(), round == 1  ? std::string("sound.json.bad")
                                              : round < 9 ? "sound.json.bad." + std::to_string(round)
                                                          : std::string("sound.json.bad.9"));
        // The file was moved and not copied, so the next round starts with a free path.
        EXPECT_FALSE(fs::exists(path));
    }
    err.take();
    EXPECT_EQ(read_file(fs::path(path) += ".bad"), "damaged 1");
    EXPECT_EQ(read_file(fs::path(path) += ".bad.8"), "damaged 8");
    EXPECT_EQ(read_file(fs::path(path) += ".bad.9"), "damaged 10") << "with all names taken the last is replaced";
}

TEST_F(SettingsStorageTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
    const fs::path path = program_folder() / "graphics.json";
    write_file(path, R"({"old": true})");

    // The staging file cannot be created at all.
    {
        StderrCapture err;
        platform::CommitFailure failure;
        EXPECT_FALSE(
            plixo::save_json_file(program_folder() / "no_such_folder" / "graphics.json", json{{"a", 1}}, &failure));
        EXPECT_THAT(err.take(), AllOf(StartsWith("[WARN] "), HasSubstr("Cannot write"),
                                      HasSubstr("(" + failure.error.message() + ")")));
        // Comparing with std::errc goes through the portable error condition, so the check holds
        // for both POSIX and Windows error codes.
        EXPECT_EQ(failure.error, std::errc::no_such_file_or_directory) << failure.error.message();
    }
    // The staging file opens but the data never reaches the disk (a full device; Windows has no
    // device on which every write fails): the player reads the system's reason.
#ifndef _WIN32
    {
        // The link stands where the save opens its staging file, so the open succeeds and the data
        // goes to a device that refuses it.
        fs::create_symlink("/dev/full", fs::path(path) += ".temp");
        StderrCapture err;
        platform::CommitFailure failure;
        EXPECT_FALSE(plixo::save_json_file(path, json{{"new", true}}, &failure));
        EXPECT_THAT(err.take(),
                    AllOf(StartsWith("[WARN] "), HasSubstr("Cannot write"), HasSubstr("(No space left on device)")));
        // Here the staging file is named, since that is the file whose write failed.
        EXPECT_EQ(platform::commit_failure_text(failure), "graphics.json.temp: No space left on device");
        EXPECT_EQ(read_file(path), R"({"old": true})");
        // No backup means that the save stopped before it touched the old file.
        EXPECT_FALSE(fs::exists(fs::path(path) += ".bak"));
        // symlink_status looks at the link itself instead of following it to the device, so this
        // checks that the save removed its staging entry.
        EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(path) += ".temp")));
    }
#endif
    // The commit cannot replace what stands at the path.
    {
        // Staging succeeds beside this folder and only the last step fails, which is why the
        // warning says "Cannot replace" and not "Cannot write".
        const fs::path folder_path = program_folder() / "taken.json";
        fs::create_directories(folder_path / "inside");
        StderrCapture err;
        EXPECT_FALSE(plixo::save_json_file(folder_path, json{{"a", 1}}));
        EXPECT_THAT(err.take(), AllOf(StartsWith("[WARN] "), HasSubstr("Cannot replace")));
        EXPECT_TRUE(fs::is_directory(folder_path / "inside"));
    }
}

} // namespace
} // namespace settings_test
