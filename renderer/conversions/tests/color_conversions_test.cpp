#include "vaelo/color_conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Vaelo {
namespace {

struct PackCase {
    std::array<float, 4> color;
    std::uint32_t rgba8;
    std::uint16_t rgba5551;
};

TEST(ColorConversions, PacksWithClampAndUpperHalfRounding) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const PackCase cases[] = {
        {{1.0f, 0.0f, 0.0f, 1.0f}, 0xFF0000FF, 0xF801},
        // Out of range clamps; 127.5 stays 127 (exactly one half does not round up).
        {{2.0f, -1.0f, 0.5f, 0.0f}, 0xFF007F00, 0xF81E},
        // 63.75 becomes 64.
        {{0.25f, 0.25f, 0.25f, 0.25f}, 0x40404040, 0x4211},
        // The alpha bit is set by any alpha that does not quantise to 0: 0.255 -> 0, 0.765 -> 1.
        {{1.0f, 1.0f, 1.0f, 0.001f}, 0xFFFFFF00, 0xFFFE},
        {{1.0f, 1.0f, 1.0f, 0.003f}, 0xFFFFFF01, 0xFFFF},
        // NaN and infinities clamp like any other value out of range; NaN to the lower bound.
        {{nan, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), nan},
         0x00FF0000,
         0x07C0},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.rgba8);
        EXPECT_EQ(packRGBA8(c.color), c.rgba8);
        EXPECT_EQ(packRGBA5551(c.color), c.rgba5551);
    }
}

TEST(ColorConversions, UnpacksPackedFormats) {
    EXPECT_EQ(unpackRGBA5551(0xFFFF), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    // Each colour field 1, alpha clear: 5-bit 1 widens to 8 (1 << 3 | 1 >> 2).
    const std::uint16_t ones = 1 << 11 | 1 << 6 | 1 << 1;
    const float eight = 8.0f / 255.0f;
    EXPECT_EQ(unpackRGBA5551(ones), (std::array<float, 4>{eight, eight, eight, 0.0f}));
    EXPECT_EQ(unpackRGBA8(0xFF804000), (std::array<float, 4>{1.0f, 128.0f / 255.0f, 64.0f / 255.0f, 0.0f}));
}

TEST(ColorConversions, EveryChannelValueSurvivesUnpackThenPack) {
    for (std::uint32_t byte = 0; byte < 256; byte++) {
        for (int channel = 0; channel < 4; channel++) {
            // The byte in one channel, its complement in the others, so neighbours cannot mask a slip.
            const std::uint32_t mask = 0xFFu << (channel * 8);
            const std::uint32_t value = (byte * 0x01010101u & mask) | ((255 - byte) * 0x01010101u & ~mask);
            ASSERT_EQ(packRGBA8(unpackRGBA8(value)), value) << std::hex << value;
        }
    }
    for (std::uint32_t value = 0; value < 0x10000; value++) {
        const auto color = static_cast<std::uint16_t>(value);
        ASSERT_EQ(packRGBA5551(unpackRGBA5551(color)), color) << std::hex << value;
    }
}

TEST(ColorConversions, DepthDecodeFollowsTheExponentOffsets) {
    EXPECT_EQ(decodeDepthValue(0), 0.0f);
    // Exponent 7, mantissa 0x7FF: 0x3F800 + 0x7FF = 2^18 - 1.
    EXPECT_EQ(decodeDepthValue(0xFFFC), 1.0f);
    EXPECT_EQ(decodeDepthValue(0xFFFF), 1.0f);

    constexpr std::uint32_t offsets[8] = {0, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
    float previous = -1.0f;
    // Bits 15-2 in order are (exponent, mantissa) in order.
    for (std::uint32_t value = 0; value < 0x10000; value++) {
        const std::uint32_t exponent = value >> 13;
        const std::uint32_t mantissa = (value >> 2) & 0x7FF;
        const std::uint32_t shift = exponent == 7 ? 0 : 6 - exponent;
        const float decoded = decodeDepthValue(static_cast<std::uint16_t>(value));
        ASSERT_EQ(decoded, static_cast<float>((mantissa << shift) + offsets[exponent]) / 262143.0f) << value;
        ASSERT_GE(decoded, previous) << value;
        ASSERT_LE(decoded, 1.0f);
        previous = decoded;
    }
}

} // namespace
} // namespace Vaelo
