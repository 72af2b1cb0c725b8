/*
 * Converts option enums to JSON words and back and checks both directions against tables written
 * out here. expect_table takes one table per enum and also tries values and JSON types outside it,
 * which must fall back to the first entry instead of throwing. The second test pins single cases
 * where a looser match would give a different answer.
 */
#include "input/option_enums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;
namespace r = thalvix::renderer;

// Every table, in order: each value writes its word and each word reads back as its value.
template <typename E> void expect_table(const std::vector<std::pair<std::uint32_t, std::string>>& table) {
    // Values must run from 0 without gaps and in order, because the check after this loop takes
    // table.size() as the first value that has no word.
    for (const auto& [value, word] : table) {
        SCOPED_TRACE(word);
        EXPECT_EQ(json(static_cast<E>(value)), json(word));
        EXPECT_EQ(json(word).get<E>(), static_cast<E>(value));
    }
    // One past the table writes the first word; anything that is not a word of the table
    // reads as the first value.
    EXPECT_EQ(json(static_cast<E>(table.size())), json(table.front().second));
    // The last word with a space added must not match. Using the last word matters: a loose match
    // on the first word would give the same value as the fallback and go unnoticed. json(1) is a
    // valid value in each table but is still refused, since only strings count.
    for (const json& stranger : {json("no such word"), json(1), json(true), json(nullptr), json::array(),
                                 json::object(), json(table.back().second + " ")}) {
        SCOPED_TRACE(stranger.dump());
        EXPECT_EQ(stranger.get<E>(), static_cast<E>(table.front().first));
    }
}

TEST(OptionEnums, EveryTableConvertsBothWays) {
    expect_table<r::Resolution>(
        {{0, "Original"}, {1, "Original2x"}, {2, "Auto"}, {3, "720p"}, {4, "1080p"}, {5, "1440p"}, {6, "2160p"}});
    expect_table<r::WindowMode>({{0, "Windowed"}, {1, "Fullscreen"}});
    expect_table<r::HUDRatioMode>({{0, "Original"}, {1, "Clamp16x9"}, {2, "Full"}});
    expect_table<r::GraphicsApi>({{0, "Auto"}, {1, "D3D12"}, {2, "Vulkan"}, {3, "Metal"}});
    expect_table<r::AspectRatio>({{0, "Original"}, {1, "Expand"}, {2, "Manual"}, {3, "Stretch"}});
    expect_table<r::Antialiasing>({{0, "None"}, {1, "MSAA2X"}, {2, "MSAA4X"}, {3, "MSAA8X"}});
    expect_table<r::RefreshRate>({{0, "Original"}, {1, "Display"}, {2, "Manual"}});
    // Here "On" is 1 and "Off" is 2, while the On/Off tables below start with "On" at 0, so the
    // same word has different numbers in different enums.
    expect_table<r::HighPrecisionFramebuffer>({{0, "Auto"}, {1, "On"}, {2, "Off"}});
    expect_table<r::ShaderOption>({{0, "Off"}, {1, "CrtRoyale"}, {2, "CrtRoyaleFast"}, {3, "CrtLottes"}});
    expect_table<brumel64::TargetingMode>({{0, "Switch"}, {1, "Hold"}});
    expect_table<plixo::BackgroundInputMode>({{0, "On"}, {1, "Off"}});
    expect_table<brumel64::AutosaveMode>({{0, "On"}, {1, "Off"}});
    expect_table<brumel64::CameraInvertMode>({{0, "InvertNone"}, {1, "InvertX"}, {2, "InvertY"}, {3, "InvertBoth"}});
    expect_table<brumel64::AnalogCamMode>({{0, "On"}, {1, "Off"}});
}

TEST(OptionEnums, WordsMeanWhatTheirOwnTableSays) {
    // A match that ignored case would give Auto, which is 2, not the fallback.
    EXPECT_EQ(json("auto").get<r::Resolution>(), r::Resolution::Original) << "case matters";
    // Read as a number, 1 would be Fullscreen.
    EXPECT_EQ(json(1).get<r::WindowMode>(), r::WindowMode::Windowed) << "a number is not a word";
    // Values beyond the table are written as the first word, so an out-of-range setting still
    // yields a word that can be read back.
    EXPECT_EQ(json(r::WindowMode{5}), json("Windowed"));
    EXPECT_EQ(json(r::Resolution{9}), json("Original"));
    EXPECT_EQ(json("Off").get<r::HighPrecisionFramebuffer>(), r::HighPrecisionFramebuffer::Off);
    EXPECT_EQ(static_cast<std::uint32_t>(json("Off").get<r::HighPrecisionFramebuffer>()), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(json("Off").get<plixo::BackgroundInputMode>()), 1u);
    EXPECT_EQ(json("invertboth").get<brumel64::CameraInvertMode>(), brumel64::CameraInvertMode::InvertNone);
    EXPECT_EQ(json("Sideways").get<brumel64::AnalogCamMode>(), brumel64::AnalogCamMode::On);
}

} // namespace
