/*
 * Exercises the "enabled" flag of PresetBase in both directions: an absent key reads false,
 * unrelated keys are ignored on reading and kept on writing, and a string value throws
 * PresetFormatError.
 */
#include "vaelo/preset_base.h"

#include <gtest/gtest.h>

namespace Vaelo {
namespace {

TEST(PresetBase, EnabledFlagReadsFalseWhenAbsentAndRoundTrips) {
    PresetBase preset;
    EXPECT_TRUE(preset.readJson(nlohmann::json::object()));
    EXPECT_FALSE(preset.enabled);

    EXPECT_TRUE(preset.readJson({{"enabled", true}, {"other", 1}}));
    EXPECT_TRUE(preset.enabled);
    nlohmann::json written = {{"kept", 2}};
    EXPECT_TRUE(preset.writeJson(written));
    EXPECT_EQ(written, nlohmann::json({{"enabled", true}, {"kept", 2}}));

    EXPECT_THROW(preset.readJson({{"enabled", "yes"}}), PresetFormatError);
}

} // namespace
} // namespace Vaelo
