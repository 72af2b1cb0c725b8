/*
 * Tests how saves are named, sized and placed: the buffer size for a save type, the names accepted
 * for mods and save files, and the paths under the data folder. The fixture points the
 * process-wide data path at a scratch folder and clears it afterwards. The last test lets a child
 * process exit fatally with a change pending and reads its file from the parent.
 */
#include "plixo/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "plixo/config_path.h"
#include "scratch_folder.h"
#include "thalvix/error.h"

namespace plixo {
namespace {

using plixo_test::read_text;

TEST(SaveBufferSize, FollowsTheSaveType) {
    // Values outside the known types, such as 6 and 0xFFFFFFFF, give size 0 like type 0.
    const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 0},      {1, 512},    {2, 2048}, {3, 32768},
                                                           {4, 131072}, {5, 131072}, {6, 0},    {0xFFFFFFFF, 0}};
    for (const auto& [type, size] : cases) {
        EXPECT_EQ(save_buffer_size(static_cast<SaveType>(type)), size) << type;
    }
}

TEST(SaveNames, OnlyPlainNamesAreAccepted) {
    for (const char* name : {"qx.n64.us", "slot_2", "A-b.c", "x"}) {
        EXPECT_TRUE(is_plain_save_name(name)) << name;
    }
    // Single dots are accepted inside a name, two in a row are not, even without a separator as in
    // a..b.
    for (const char* name : {"", "..", "a..b", "../x", "a/b", "a\\b", "/abs", "C:x", "a b", "new\nline", "é"}) {
        EXPECT_FALSE(is_plain_save_name(name)) << name;
    }
}

class SaveFilesTest : public testing::Test {
protected:
    void SetUp() override {
        // The child of a death test starts the program again and repeats this set-up, so the
        // parent finds the child's file only if both get the same scratch folder.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        set_config_path(data_.path());
    }
    void TearDown() override { set_config_path({}); }

    plixo_test::ScratchFolder data_;
};

TEST_F(SaveFilesTest, SavePathsLieUnderTheSavesFolder) {
    EXPECT_EQ(save_path_for("", "qx.n64.us"), data_ / "saves" / "qx.n64.us.bin");
    EXPECT_EQ(save_file_path(), data_ / "saves" / "qx.n64.us.bin");
    EXPECT_EQ(save_path_for("some.mod", "slot"), data_ / "saves" / "some.mod" / "slot.bin");
}

TEST_F(SaveFilesTest, ModNamesThatAreNotPlainAreRejectedAndTheFileStays) {
    const auto current = save_path_for("", "qx.n64.us");
    struct Case {
        const char* mod;
        const char* name;
    };
    // CON, nul and LPT1 name devices on Windows in either case and with an extension, so nul.x is
    // refused like CON.
    const Case cases[] = {{"mod", "../../escape"}, {"..", "x"},      {"mod", "/etc/passwd"}, {"a/b", "x"}, {"mod", ""},
                          {"mod", "CON"},          {"mod", "nul.x"}, {"LPT1", "x"}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(switch_save_file(c.mod, c.name));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("[WARN] Rejected save file \""));
        EXPECT_EQ(save_file_path(), current);
    }
    EXPECT_FALSE(std::filesystem::exists(data_.path().parent_path() / "escape.bin"));

    // The newline is printed as \x0A, so a name cannot break the message into two lines.
    testing::internal::CaptureStderr();
    switch_save_file("mod", "a\nb");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] Rejected save file \"a\\x0Ab\" of mod \"mod\": names may hold only letters, digits, '.', '_' and "
              "'-'\n");
    testing::internal::CaptureStderr();
    switch_save_file("mod", "aux");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] Rejected save file \"aux\" of mod \"mod\": Windows reserves the name for a device\n");
}

TEST_F(SaveFilesTest, AFatalExitWritesPendingSaves) {
    const auto path = data_ / "saves" / "qx.n64.us.bin";
    const auto write_then_crash = [] {
        set_save_type(SaveType::Eep16k);
        init_saves("qx.n64.us");
        const std::string bytes = "saved";
        save_write_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), 40, 5);
        thalvix::fatal_exit("test", 1, "crash", 3);
    };
    // 3 is the last argument of fatal_exit, and the empty pattern accepts any output on stderr.
    EXPECT_EXIT(write_then_crash(), testing::ExitedWithCode(3), "");
    const std::string file = read_text(path);
    ASSERT_EQ(file.size(), 2048u);
    EXPECT_EQ(file.substr(40, 5), "saved");
}

} // namespace
} // namespace plixo
