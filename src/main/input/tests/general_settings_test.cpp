/*
 * Checks the general settings file against the fixture's owners object, which stands in for the
 * parts of the game that hold the values and records the setter calls. Saving writes what the
 * owners hold, without limiting it. Loading calls the setters for absent keys too, with defaults,
 * so tests first give a value other than the default and then see it replaced. Unusable values
 * print a warning and read as the default, while numbers that are merely out of range are clamped.
 */
#include "input/general_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/settings_values.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using json = nlohmann::json;

using GeneralSettingsTest = SettingsTest;

TEST_F(GeneralSettingsTest, WritesEveryKeyInByteOrder) {
    const fs::path path = program_folder() / "general.json";
    ASSERT_TRUE(plixo::save_general_config(path));
    // The owners still have their starting values here, and these must match the default file
    // text.
    EXPECT_EQ(read_file(path), kDefaultGeneralJson);

    owners.analog_cam = brumel64::AnalogCamMode::On;
    // 9 is not a value of the enum, so no word exists for it; the writer falls back to the first
    // word instead of failing.
    owners.camera_invert = static_cast<brumel64::CameraInvertMode>(9);
    owners.rumble = -7;
    owners.debug = true;
    ASSERT_TRUE(plixo::save_general_config(path));
    const json written = json::parse(read_file(path));
    EXPECT_EQ(written["analog_cam_mode"], "On");
    EXPECT_EQ(written["camera_invert_mode"], "InvertNone") << "a value outside the table writes the first word";
    EXPECT_EQ(written["rumble_strength"], -7) << "values are written as the menus hold them";
    EXPECT_EQ(written["debug_mode"], true);
}

TEST_F(GeneralSettingsTest, EverySetterRunsInTableOrderAlsoForAbsentKeys) {
    plixo::general_config_from_json(json::object());
    // Checks order and number together: an empty object must still cause these eleven calls, one
    // per setting, with nothing before, between or after them.
    EXPECT_THAT(owners.calls, ElementsAre("set_targeting_mode", "set_background_input_mode", "set_rumble_strength",
                                          "set_gyro_sensitivity", "set_mouse_sensitivity", "set_joystick_deadzone",
                                          "set_autosave_mode", "set_camera_invert_mode", "set_analog_cam_mode",
                                          "set_analog_camera_invert_mode", "set_debug_mode_enabled"));
}

TEST_F(GeneralSettingsTest, ReadsTheFileWithDefaultsForAbsentKeys) {
    const fs::path path = program_folder() / "general.json";
    write_file(path, R"({"targeting_mode": "Hold", "background_input_mode": "Off", "gyro_sensitivity": 80,
                         "camera_invert_mode": "InvertBoth", "analog_camera_invert_mode": "InvertBoth",
                         "debug_mode": true, "unknown_key": 1})");
    // Neither key is in the file, so 99 and On must be replaced by the defaults 25 and Off. Left
    // at their starting values, they could pass without being set.
    owners.rumble = 99;
    owners.analog_cam = brumel64::AnalogCamMode::On;
    ASSERT_TRUE(plixo::load_general_config(path));
    EXPECT_EQ(owners.targeting, brumel64::TargetingMode::Hold);
    EXPECT_EQ(owners.background, plixo::BackgroundInputMode::Off);
    EXPECT_EQ(owners.rumble, 25);
    EXPECT_EQ(owners.gyro, 80);
    EXPECT_EQ(owners.mouse, 0);
    EXPECT_EQ(owners.deadzone, 5);
    EXPECT_EQ(owners.autosave, brumel64::AutosaveMode::On);
    EXPECT_EQ(owners.camera_invert, brumel64::CameraInvertMode::InvertBoth);
    EXPECT_EQ(owners.analog_cam, brumel64::AnalogCamMode::Off) << "absent reads as Off";
    EXPECT_EQ(owners.analog_camera_invert, brumel64::CameraInvertMode::InvertBoth);
    EXPECT_TRUE(owners.debug);

    // An absent mode and an unknown word fall back differently: absent gives this key's default,
    // Off, while an unknown word gives the first entry of the table, On.
    write_file(path, R"({"analog_cam_mode": "Sometimes"})");
    ASSERT_TRUE(plixo::load_general_config(path));
    EXPECT_EQ(owners.analog_cam, brumel64::AnalogCamMode::On) << "a word outside the table reads as the first value";
}

TEST_F(GeneralSettingsTest, AFileThatIsNotAnObjectGivesEveryDefault) {
    const fs::path path = program_folder() / "general.json";
    // Valid JSON of the wrong shape. The load succeeds and treats the keys as absent, unlike a
    // file that cannot be read, which changes nothing.
    write_file(path, "[1, 2, 3]");
    owners.gyro = 7;
    owners.debug = true;
    ASSERT_TRUE(plixo::load_general_config(path));
    EXPECT_EQ(owners.gyro, 50);
    EXPECT_FALSE(owners.debug);
    EXPECT_EQ(read_file(path), "[1, 2, 3]") << "loading never rewrites the file";
}

TEST_F(GeneralSettingsTest, AnUnreadableFileTouchesNothing) {
    owners.gyro = 7;
    EXPECT_FALSE(plixo::load_general_config(program_folder() / "general.json"));
    // No setter may run at all; checking gyro alone would miss a setter that was called with the
    // value already held.
    EXPECT_THAT(owners.calls, IsEmpty());
    EXPECT_EQ(owners.gyro, 7);
}

// How one stored value reads as an integer setting (rumble_strength, default 25, 0..100).
TEST_F(GeneralSettingsTest, NumbersConvertTruncateAndClamp) {
    struct Case {
        // Raw JSON text pasted into the document, so a stored string carries its own quotes.
        const char* stored;
        int expected;
        const char* warning; // nullptr: nothing is printed
    };
    // Fractions are cut towards zero before the range check, so -0.5 becomes 0 without a warning.
    // Numbers that fit 32 bits are clamped, while those that do not are refused and give the
    // default: 4294967326 is 2^32 + 30 and would wrap to a plausible 30 if narrowed blindly, and
    // 18446744073709551615 would wrap to -1. That is why 250 gives 100 but far larger numbers give
    // 25.
    const std::vector<Case> cases = {
        {"30", 30, nullptr},
        {"30.9", 30, nullptr},
        {"-0.5", 0, nullptr},
        {"true", 1, nullptr},
        {"false", 0, nullptr},
        {"250", 100, "250 is outside 0..100; using 100"},
        {"-5", 0, "-5 is outside 0..100; using 0"},
        {"\"30\"", 25, "expected a 32-bit integer, found string"},
        {"null", 25, "found null"},
        {"[30]", 25, "found array"},
        {"1e300", 25, "found 1e+300"},
        {"-3000000000.0", 25, "found -3000000000.0"},
        {"4294967326", 25, "found 4294967326"},
        {"18446744073709551615", 25, "found 18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        StderrCapture err;
        plixo::general_config_from_json(json::parse(std::string(R"({"rumble_strength": )") + c.stored + "}"));
        EXPECT_EQ(owners.rumble, c.expected);
        const std::string printed = err.take();
        if (c.warning == nullptr) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_THAT(printed, AllOf(StartsWith("[WARN] "), HasSubstr("\"rumble_strength\""), HasSubstr(c.warning)));
            EXPECT_EQ(printed.back(), '\n');
        }
    }
}

TEST_F(GeneralSettingsTest, EachOptionHasItsRange) {
    StderrCapture err;
    // The first three options share the range 0..100, but joystick_deadzone stops at 99, so its
    // 100 is already one too many.
    plixo::general_config_from_json(json{
        {"rumble_strength", 101}, {"gyro_sensitivity", 1000}, {"mouse_sensitivity", -1}, {"joystick_deadzone", 100}});
    EXPECT_EQ(owners.rumble, 100);
    EXPECT_EQ(owners.gyro, 100);
    EXPECT_EQ(owners.mouse, 0);
    EXPECT_EQ(owners.deadzone, 99) << "a full dead zone would leave no deflection to rescale";
}

TEST_F(GeneralSettingsTest, BooleansReadOnlyFromTrueOrFalse) {
    // Starts as true so that the false below can only come from the default. The conversion works
    // one way: an integer setting accepts true as 1, but a boolean setting does not accept 1 as
    // true.
    owners.debug = true;
    StderrCapture err;
    plixo::general_config_from_json(json{{"debug_mode", 1}});
    EXPECT_FALSE(owners.debug) << "a number is not a boolean: the key counts as absent";
    EXPECT_THAT(err.take(), AllOf(StartsWith("[WARN] "), HasSubstr("\"debug_mode\""), HasSubstr("true or false")));
}

TEST(SettingValues, ValueOrDefaultOnlyReadsObjects) {
    // Null and arrays have no keys, so the fallback 7 comes back instead of an exception. Key case
    // matters too: "K" does not answer for "k".
    EXPECT_EQ(plixo::json_value_or_default(json(nullptr), "k", 7), 7);
    EXPECT_EQ(plixo::json_value_or_default(json::array({1}), "k", 7), 7);
    EXPECT_EQ(plixo::json_value_or_default(json{{"k", 3}}, "k", 7), 3);
    EXPECT_EQ(plixo::json_value_or_default(json{{"K", 3}}, "k", 7), 7);
    int applied = 0;
    // With the key absent the callback is not run, so applied keeps its 0. With 3.5 stored, it
    // receives the number cut to 3.
    plixo::apply_json_value_if_present<int>([&](int v) { applied = v; }, json{{"other", 3}}, "k");
    EXPECT_EQ(applied, 0);
    plixo::apply_json_value_if_present<int>([&](int v) { applied = v; }, json{{"k", 3.5}}, "k");
    EXPECT_EQ(applied, 3);
}

} // namespace
} // namespace settings_test
