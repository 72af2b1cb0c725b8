/*
 * Checks how the graphics settings are reset, saved and loaded. Unlike the general settings, they
 * reach their owner as one complete structure, and graphics_stores counts how often that happens:
 * once for a reset or a successful load, and not at all for a failed one. Fields that are absent
 * or unusable take defaults, so one bad field does not spoil the others. Numbers are clamped to
 * fixed limits.
 */
#include "input/graphics_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;
namespace r = thalvix::renderer;

using GraphicsSettingsTest = SettingsTest;

TEST_F(GraphicsSettingsTest, AResetStoresTheDefaultsAndWritesThemInByteOrder) {
    plixo::reset_graphics_config();
    // Exactly one store, so the owner does not see a half-reset configuration in between.
    EXPECT_EQ(owners.graphics_stores, 1);
    EXPECT_EQ(owners.graphics, plixo::default_graphics_config());
    EXPECT_EQ(owners.graphics.api_option, r::GraphicsApi::Auto);

    const fs::path path = program_folder() / "graphics.json";
    ASSERT_TRUE(plixo::save_graphics_config(path));
    EXPECT_EQ(read_file(path), kDefaultGraphicsJson);
}

TEST_F(GraphicsSettingsTest, ReadsEveryFieldAndFillsTheRestWithReadDefaults) {
    const fs::path path = program_folder() / "graphics.json";
    write_file(path, R"({"res_option": "1080p", "wm_option": "Fullscreen", "hr_option": "Full",
                         "api_option": "Vulkan", "ds_option": 4, "ar_option": "Stretch",
                         "msaa_option": "MSAA8X", "rr_option": "Manual", "hpfb_option": "Off",
                         "rr_manual_value": 144, "developer_mode": true, "shader_option": "CrtLottes"})");
    ASSERT_TRUE(plixo::load_graphics_config(path));
    const r::GraphicsConfig& c = owners.graphics;
    EXPECT_EQ(c.res_option, r::Resolution::R1080p);
    EXPECT_EQ(c.wm_option, r::WindowMode::Fullscreen);
    EXPECT_EQ(c.hr_option, r::HUDRatioMode::Full);
    EXPECT_EQ(c.api_option, r::GraphicsApi::Vulkan);
    EXPECT_EQ(c.ds_option, 4u);
    EXPECT_EQ(c.ar_option, r::AspectRatio::Stretch);
    EXPECT_EQ(c.msaa_option, r::Antialiasing::MSAA8X);
    EXPECT_EQ(c.rr_option, r::RefreshRate::Manual);
    EXPECT_EQ(c.hpfb_option, r::HighPrecisionFramebuffer::Off);
    EXPECT_EQ(c.rr_manual_value, 144u);
    EXPECT_TRUE(c.developer_mode);
    EXPECT_EQ(c.shader_option, r::ShaderOption::CrtLottes);

    ASSERT_TRUE(plixo::save_graphics_config(path));
    // Loading and saving use the same word for a resolution, so "1080p" must return unchanged.
    EXPECT_EQ(json::parse(read_file(path))["res_option"], "1080p");

    // The owner still holds the values of the full file above, so equality with the defaults shows
    // that an empty object replaces them instead of keeping them.
    write_file(path, "{}");
    ASSERT_TRUE(plixo::load_graphics_config(path));
    const r::GraphicsConfig read_defaults = plixo::default_graphics_config();
    EXPECT_EQ(owners.graphics, read_defaults);

    write_file(path, "null");
    ASSERT_TRUE(plixo::load_graphics_config(path));
    EXPECT_EQ(owners.graphics, read_defaults) << "a file that is not an object reads as all defaults";
    // Three loads make three stores; the save in between must not add one.
    EXPECT_EQ(owners.graphics_stores, 3);
}

TEST_F(GraphicsSettingsTest, OnlyAutoAndTheTwoBackEndsSurviveLoading) {
    const fs::path path = program_folder() / "graphics.json";
    // Anything but an explicit back end is Auto, which the renderer resolves without asking.
    const std::vector<std::pair<std::string, r::GraphicsApi>> cases = {
        {R"("D3D12")", r::GraphicsApi::D3D12}, {R"("Vulkan")", r::GraphicsApi::Vulkan},
        {R"("vulkan")", r::GraphicsApi::Auto}, {R"("Auto")", r::GraphicsApi::Auto},
        {R"("Metal")", r::GraphicsApi::Auto},  {"2", r::GraphicsApi::Auto},
        {"{}", r::GraphicsApi::Auto},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        // The stored text is pasted in as raw JSON, so quoted cases are strings, while 2 and {}
        // test other types. Words are matched by exact case: "vulkan" gives Auto, not Vulkan.
        write_file(path, R"({"api_option": )" + stored + "}");
        ASSERT_TRUE(plixo::load_graphics_config(path));
        EXPECT_EQ(owners.graphics.api_option, expected);
    }
}

TEST_F(GraphicsSettingsTest, NumbersAreLimitedToWhatTheRendererAccepts) {
    const fs::path path = program_folder() / "graphics.json";
    struct Case {
        const char* file;
        std::uint32_t ds;
        std::uint32_t rr;
    };
    // ds_option is kept within 1..32 and rr_manual_value within 10..1000. So 0 and -5 become 1 and
    // 10, and 33 and 100000 become 32 and 1000. 2.7 is cut to 2 without clamping. The last row
    // cannot be converted at all, a string and a number beyond 32 bits, so it gives the defaults 1
    // and 60 instead of a limit.
    const std::vector<Case> cases = {
        {R"({"ds_option": 0, "rr_manual_value": -5})", 1, 10},
        {R"({"ds_option": 33, "rr_manual_value": 100000})", 32, 1000},
        {R"({"ds_option": 2.7, "rr_manual_value": 75})", 2, 75},
        {R"({"ds_option": "2", "rr_manual_value": 1e40})", 1, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(path, c.file);
        StderrCapture err;
        ASSERT_TRUE(plixo::load_graphics_config(path));
        EXPECT_EQ(owners.graphics.ds_option, c.ds);
        EXPECT_EQ(owners.graphics.rr_manual_value, c.rr);
        // An expected ds of 2 marks the one row whose numbers are both acceptable; the other rows
        // must warn.
        if (c.ds != 2) {
            EXPECT_THAT(err.take(), StartsWith("[WARN] "));
        }
    }
}

TEST_F(GraphicsSettingsTest, AWrongTypeCountsAsAbsentAndTheRestStillLoads) {
    const fs::path path = program_folder() / "graphics.json";
    // The bad field comes first in the text, so a loader that gave up on it would also lose the
    // resolution.
    write_file(path, R"({"developer_mode": "yes", "res_option": "720p"})");
    StderrCapture err;
    ASSERT_TRUE(plixo::load_graphics_config(path));
    EXPECT_FALSE(owners.graphics.developer_mode);
    EXPECT_EQ(owners.graphics.res_option, r::Resolution::R720p);
    // The structure is still stored once, with the default in place of the unusable field.
    EXPECT_EQ(owners.graphics_stores, 1);
    EXPECT_THAT(err.take(), AllOf(StartsWith("[WARN] "), HasSubstr("\"developer_mode\"")));
}

TEST_F(GraphicsSettingsTest, AnUnreadableFileStoresNothing) {
    // The file exists but its JSON is cut short, so reading fails while parsing. The load must
    // then return false without storing a structure made of defaults, which is what "{}" would
    // give.
    write_file(program_folder() / "graphics.json", "{");
    StderrCapture err;
    EXPECT_FALSE(plixo::load_graphics_config(program_folder() / "graphics.json"));
    EXPECT_EQ(owners.graphics_stores, 0);
}

} // namespace
} // namespace settings_test
