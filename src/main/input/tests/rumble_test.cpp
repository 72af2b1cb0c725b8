/*
 * Drives the rumble code tick by tick and checks the motor values it posts. RumbleRamp moves its
 * level up while rumble is on and down while it is off, and turns level and strength into a motor
 * value. A tick returns a value only when there is something to post: a change, or a repeat after
 * 60 ticks without one.
 */
#include "input/rumble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace plixo;

namespace {

TEST(Rumble, MotorValueForLevelAndStrength) {
    // The nonzero values expected here all have their low eleven bits set. For level 0.17 the
    // curve gives 0.0769, about 5039 of 65535 or 0x13AF, and the expected 6143 is 0x17FF. A level
    // or strength of zero stays at 0 and does not get the floor.
    const struct {
        float level;
        int strength;
        std::uint16_t value;
    } cases[] = {
        {1.0f, 0, 0},       {0.5f, 0, 0},        {1.0f, 25, 16383},   {1.0f, 100, 65535},
        {0.17f, 100, 6143}, {0.0f, 100, 0},      {0.01f, 100, 0x7FF}, // any motion is at least 2047
        {1.0f, 150, 65535}, {1.0f, 1000, 65535}, {1.0f, -40, 0},      // clamped, never wrapped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rumble_motor_value(c.level, c.strength), c.value) << c.level << " at " << c.strength << "%";
    }
    EXPECT_NEAR(rumble_curve(0.17f), 0.0769f, 1e-4);
    EXPECT_EQ(rumble_curve(0.0f), 0.0f);
    EXPECT_EQ(rumble_curve(1.0f), 1.0f);
}

TEST(RumbleRamp, RisesInSixTicksAndFallsInTwentySeven) {
    RumbleRamp ramp;
    int ticks = 0;
    // Ends only if the level reaches 1 in full. The second loop starts from that level, so it
    // measures a complete fall.
    while (ramp.level() < 1.0f) {
        ramp.tick(true, 100);
        ++ticks;
    }
    EXPECT_EQ(ticks, 6);
    ticks = 0;
    while (ramp.level() > 0.0f) {
        ramp.tick(false, 100);
        ++ticks;
    }
    EXPECT_EQ(ticks, 27);
}

TEST(RumbleRamp, ShortPulsePostsEveryChange) {
    RumbleRamp ramp;
    const auto first = ramp.tick(true, 100);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 6143);
    std::vector<std::uint16_t> posted;
    // Twelve ticks let the level fall to 0 but stay well short of the 60-tick repeat, so each
    // posted value here is a real change.
    for (int i = 0; i < 12; ++i) {
        // Tests whether a value is present, not whether it is nonzero, so the final 0 is collected
        // too.
        if (auto value = ramp.tick(false, 100)) {
            posted.push_back(*value);
        }
    }
    EXPECT_EQ(ramp.level(), 0.0f);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), 0);
    // Weak levels all drive the motor at its floor of 2047, which is posted once.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), 2047), 1);
    for (std::size_t i = 1; i < posted.size(); ++i) {
        EXPECT_LT(posted[i], posted[i - 1]);
    }
}

TEST(RumbleRamp, UnchangedValueIsRepostedEverySixtiethTick) {
    RumbleRamp ramp;
    int tick = 0;
    // A tick that posts nothing also differs from 16383, so the loop runs on until the tick that
    // posts it. The count below starts from that post.
    while (ramp.tick(true, 25) != std::optional<std::uint16_t>(16383)) {
        ++tick;
    }
    std::vector<int> posted_at;
    for (int later = 1; later <= 180; ++later) {
        if (auto value = ramp.tick(true, 25)) {
            EXPECT_EQ(*value, 16383);
            posted_at.push_back(later);
        }
    }
    EXPECT_EQ(posted_at, (std::vector<int>{60, 120, 180}));
}

TEST(RumbleRamp, SilenceIsAlsoRepostedOnceASecond) {
    RumbleRamp ramp;
    int posts = 0;
    for (int tick = 0; tick < 120; ++tick) {
        // A posted 0 counts, because the optional holds a value. 120 ticks span two repeat
        // periods.
        if (ramp.tick(false, 25)) {
            ++posts;
        }
    }
    EXPECT_EQ(posts, 2);
}

} // namespace
