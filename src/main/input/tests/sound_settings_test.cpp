/*
 * Checks that saving writes the sound values from the fake owners as exact text, and that loading
 * resets those owners before applying the keys it finds, while a missing file leaves them alone.
 */
#include "input/sound_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using SoundSettingsTest = SettingsTest;

TEST_F(SoundSettingsTest, WritesTheThreeValuesInByteOrder) {
    const fs::path path = program_folder() / "sound.json";
    ASSERT_TRUE(plixo::save_sound_config(path));
    EXPECT_EQ(read_file(path), kDefaultSoundJson);
}

TEST_F(SoundSettingsTest, ResetsFirstThenAppliesWhatTheFileHolds) {
    const fs::path path = program_folder() / "sound.json";
    struct Case {
        const char* file;
        int main_volume;
        int bgm_volume;
        bool beeps;
    };
    // Odd values are tolerated: 55.5 loses its fraction and becomes 55, 150 and -1 are clamped to
    // 100 and 0, and a value of the wrong type, such as 0 for a boolean, leaves the reset value in
    // place.
    const std::vector<Case> cases = {
        {"{}", 100, 100, true},
        {R"({"bgm_volume": 40})", 100, 40, true},
        {R"({"main_volume": 0, "bgm_volume": 55.5, "low_health_beeps": false})", 0, 55, false},
        {"[]", 100, 100, true},
        {R"({"main_volume": 150, "bgm_volume": -1})", 100, 0, true},
        {R"({"main_volume": "loud", "low_health_beeps": 0})", 100, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // No row expects a volume of 3, so a skipped reset cannot go unnoticed.
        owners.main_volume = 3;
        owners.bgm_volume = 3;
        owners.beeps = false;
        write_file(path, c.file);
        StderrCapture err;
        ASSERT_TRUE(plixo::load_sound_config(path));
        EXPECT_EQ(owners.main_volume, c.main_volume);
        EXPECT_EQ(owners.bgm_volume, c.bgm_volume);
        EXPECT_EQ(owners.beeps, c.beeps);
    }
}

TEST_F(SoundSettingsTest, OnlyPresentKeysReachTheirSetters) {
    const fs::path path = program_folder() / "sound.json";
    write_file(path, R"({"low_health_beeps": false, "main_volume": 70})");
    ASSERT_TRUE(plixo::load_sound_config(path));
    // The file lists the beeps first, yet the volume is set first: the loader's order counts, not
    // the file's.
    EXPECT_THAT(owners.calls, ElementsAre("reset_sound_settings", "set_main_volume", "set_low_health_beeps_enabled"));

    owners.calls.clear();
    fs::remove(path);
    EXPECT_FALSE(plixo::load_sound_config(path));
    EXPECT_THAT(owners.calls, IsEmpty());
}

} // namespace
} // namespace settings_test
