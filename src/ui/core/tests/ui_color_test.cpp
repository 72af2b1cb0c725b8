/*
 * Checks colour arithmetic by exact channel values: a pulsing colour that depends on the host
 * clock, and pure functions that blend colours and convert between RGB and HSV. The pulse test
 * installs a settable clock, and its helper sets the time before asking for the colour. The
 * expected values also fix how results are rounded, which differs: blending truncates, while the
 * float conversion rounds.
 */
#include "plixoui/ui_color.h"

#include "thalvix/count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {
// Names that other tests of this program also define.
namespace ui_color {

using namespace plixoui;

// A host clock that reads a set time since the time base.
class SetClock : public thalvix::HostClock {
public:
    thalvix::SteadyTime now() override { return thalvix::time_base() + elapsed; }
    void sleep_for(std::chrono::nanoseconds) override {}
    std::chrono::nanoseconds elapsed{0};
};

class PulseColor : public ::testing::Test {
protected:
    void SetUp() override { thalvix::set_host_clock(&clock); }
    // The clock is a member of the fixture, so its address must be withdrawn before the fixture is
    // destroyed.
    void TearDown() override { thalvix::set_host_clock(nullptr); }
    Color at(std::chrono::nanoseconds elapsed, std::uint32_t period) {
        clock.elapsed = elapsed;
        return pulse_color(period);
    }
    SetClock clock;
};

TEST_F(PulseColor, FollowsATriangleWaveBetweenThePaleAndTheDeepColour) {
    using std::chrono::milliseconds;
    const Color pale{162, 239, 246, 255};
    const Color deep{23, 214, 232, 255};
    EXPECT_EQ(at(milliseconds(0), 750), pale);
    EXPECT_EQ(at(milliseconds(375), 750), deep);
    // At 749 ms the wave is 374/375 of the way back to pale: red is 23 + 139 * 374/375 = 161.6,
    // truncated to 161.
    EXPECT_EQ(at(milliseconds(749), 750), (Color{161, 238, 245, 255}));
    EXPECT_EQ(at(milliseconds(750), 750), pale);
    EXPECT_EQ(at(milliseconds(375) + std::chrono::microseconds(999), 750), deep) << "whole milliseconds";
    EXPECT_EQ(at(milliseconds(750 * 1000 + 375), 750), deep);
    EXPECT_EQ(at(milliseconds(12345), 0), pale) << "a period of 0 is taken as 1";
}

TEST(ColorFunctions, LerpTruncatesEachChannelAndClampsBeyondTheEnds) {
    const Color a{23, 214, 0, 255};
    const Color b{162, 239, 255, 0};
    EXPECT_EQ(lerp_color(a, b, 0.0f), a);
    EXPECT_EQ(lerp_color(a, b, 1.0f), b);
    EXPECT_EQ(lerp_color(a, b, 0.5f), (Color{92, 226, 127, 127}));
    // The factor is not clamped, only the result: red is 23 + 2 * 139 = 301, held at 255, and
    // alpha is 255 - 510, held at 0.
    EXPECT_EQ(lerp_color(a, b, 2.0f), (Color{255, 255, 255, 0}));
    EXPECT_EQ(lerp_color(a, b, -1.0f), (Color{0, 189, 0, 255}));
}

TEST(ColorFunctions, ConvertsBetweenRgbAndByteHsv) {
    struct Case {
        RgbColor rgb;
        HsvColor hsv;
    };
    // Hue goes round the circle in one byte: (10, 20, 30) gives 171 + 43 * (10 - 20) / 20 = 150
    // with the quotient truncated, and (255, 0, 10) falls just below 0 and wraps to 255.
    const Case to_hsv[] = {
        {{0, 0, 255}, {171, 255, 255}},  {{128, 128, 128}, {0, 0, 128}}, {{0, 0, 0}, {0, 0, 0}},
        {{255, 0, 0}, {0, 255, 255}},    {{0, 255, 0}, {85, 255, 255}},  {{255, 0, 10}, {255, 255, 255}},
        {{255, 255, 0}, {43, 255, 255}}, {{10, 20, 30}, {150, 170, 30}},
    };
    for (const Case& c : to_hsv) {
        EXPECT_EQ(rgb_to_hsv(c.rgb), c.hsv) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
    }

    // The way back is not exact, hence a second table: blue has hue 171, but hue 171 gives (0, 3,
    // 255). With saturation 0 the hue does not matter.
    const Case to_rgb[] = {
        {{77, 77, 77}, {0, 0, 77}},      {{77, 77, 77}, {200, 0, 77}},    {{255, 0, 0}, {0, 255, 255}},
        {{0, 3, 255}, {171, 255, 255}},  {{255, 252, 0}, {42, 255, 255}}, {{0, 255, 252}, {128, 255, 255}},
        {{255, 0, 15}, {255, 255, 255}}, {{99, 61, 24}, {21, 192, 99}},
    };
    for (const Case& c : to_rgb) {
        EXPECT_EQ(hsv_to_rgb(c.hsv), c.rgb) << int(c.hsv.h) << "," << int(c.hsv.s) << "," << int(c.hsv.v);
    }
}

TEST(ColorFunctions, ConvertsFloatHsvAndRoundsChannelsHalfAwayFromZero) {
    EXPECT_EQ(float_to_channel(127.5f), 128);
    EXPECT_EQ(float_to_channel(127.4f), 127);
    EXPECT_EQ(float_to_channel(-3.0f), 0);
    EXPECT_EQ(float_to_channel(300.0f), 255);
    // Converting a float outside the integer type's range is undefined in C++, so infinity and NaN
    // need a defined result before any cast.
    EXPECT_EQ(float_to_channel(std::numeric_limits<float>::infinity()), 255);
    EXPECT_EQ(float_to_channel(std::numeric_limits<float>::quiet_NaN()), 0);

    struct Case {
        HsvColorF hsv;
        RgbColor rgb;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A negative hue does not wrap: -90 gives (255, 0, 255), while 270 degrees would be (128, 0,
    // 255). Huge and NaN hues must still yield a colour.
    const Case cases[] = {
        {{0.0f, 0.0f, 0.5f}, {128, 128, 128}}, {{0.0f, 1.0f, 1.0f}, {255, 0, 0}},
        {{120.0f, 1.0f, 1.0f}, {0, 255, 0}},   {{240.0f, 1.0f, 1.0f}, {0, 0, 255}},
        {{30.0f, 1.0f, 1.0f}, {255, 128, 0}},  {{300.0f, 0.5f, 1.0f}, {255, 128, 255}},
        {{360.0f, 1.0f, 1.0f}, {255, 0, 0}},   {{-90.0f, 1.0f, 1.0f}, {255, 0, 255}},
        {{1e30f, 1.0f, 1.0f}, {255, 0, 0}},    {{-1e30f, 1.0f, 1.0f}, {255, 0, 255}},
        {{nan, 1.0f, 1.0f}, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hsv_to_rgb_float(c.hsv), c.rgb) << c.hsv.h << "," << c.hsv.s << "," << c.hsv.v;
    }
}

} // namespace ui_color
} // namespace
