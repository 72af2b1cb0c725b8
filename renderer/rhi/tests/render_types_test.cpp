/*
 * Checks the plain data and the lookup functions of the render types against tables written out by
 * hand: descriptor defaults, the size and DXGI number of each format, and the sample positions. No
 * device is needed. Format codes are walked by number and not by name, so the checks also reach
 * codes without a format, which must give a fixed answer.
 */
#include "vaelo/render_device.h"
#include "vaelo/render_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vaelo;

TEST(RenderTextureDesc, DefaultsToOneSampleAndNoClearValue) {
    const RenderTextureDesc desc;
    EXPECT_EQ(desc.multisampling.sampleCount, 1u);
    EXPECT_FALSE(desc.multisampling.sampleLocationsEnabled);
    EXPECT_EQ(desc.optimizedClearValue, nullptr);
    EXPECT_EQ(desc.format, RenderFormat::UNKNOWN);
    // Sizes start at 0, depth included, so even a 2D description has to set its depth to 1.
    EXPECT_EQ(desc.width, 0u);
    EXPECT_EQ(desc.depth, 0u);
    EXPECT_EQ(desc.flags, RenderTextureFlag::NONE);
}

TEST(RenderFormatSize, GivesTexelOrBlockBytesForEveryCode) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t size;
    };
    // First and last code, both included, and the expected bytes. Codes from 74 on lie past the
    // known formats and give 1.
    const Range ranges[] = {
        {0, 0, 1},   {1, 4, 16},   {5, 8, 12},   {9, 18, 8},   {19, 35, 4}, {36, 47, 2},
        {48, 52, 1}, {53, 55, 8},  {56, 61, 16}, {62, 64, 8},  {65, 65, 1}, {66, 67, 16},
        {68, 68, 1}, {69, 70, 16}, {71, 71, 1},  {72, 73, 16}, {74, 80, 1},
    };
    std::uint32_t next = 0;
    for (const Range& range : ranges) {
        // A range must start right after the one before it, so a gap or overlap in the table stops
        // the test: after {1, 4} the next first code has to be 5.
        ASSERT_EQ(range.first, next);
        for (std::uint32_t code = range.first; code <= range.last; ++code) {
            EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(code)), range.size) << "code " << code;
        }
        next = range.last + 1;
    }
    // The fallback is 1 and not 0, so dividing by the size stays defined.
    EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(0xFFFFFFFF)), 1u);
}

TEST(RenderFormat, TranslatesToItsDXGIFormatAndUnknownOutsideTheTable) {
    const std::pair<RenderFormat, std::uint32_t> known[] = {
        {RenderFormat::R32G32B32A32_TYPELESS, 1},
        {RenderFormat::R16G16B16A16_UNORM, 11},
        {RenderFormat::R8G8B8A8_TYPELESS, 27},
        {RenderFormat::R8G8B8A8_UNORM, 28},
        {RenderFormat::R8G8B8A8_UINT, 30},
        {RenderFormat::B8G8R8A8_UNORM, 87},
        {RenderFormat::R16G16_TYPELESS, 33},
        {RenderFormat::D32_FLOAT, 40},
        {RenderFormat::R32_UINT, 42},
        {RenderFormat::D16_UNORM, 55},
        {RenderFormat::R16_UINT, 57},
        {RenderFormat::R8_UINT, 62},
        {RenderFormat::BC1_TYPELESS, 70},
        {RenderFormat::BC5_SNORM, 84},
        {RenderFormat::BC6H_TYPELESS, 94},
        {RenderFormat::BC7_UNORM_SRGB, 99},
    };
    for (const auto& [format, dxgi] : known) {
        EXPECT_EQ(renderFormatToDXGI(format), dxgi) << renderFormatName(format);
    }
    EXPECT_STREQ(renderFormatName(RenderFormat::R8G8B8A8_UNORM), "R8G8B8A8_UNORM");
    EXPECT_STREQ(renderFormatName(RenderFormat::BC7_UNORM_SRGB), "BC7_UNORM_SRGB");

    // Every code maps to its own DXGI format, and the DXGI formats without a code are exactly
    // the ones the texture loaders read as unknown.
    std::set<std::uint32_t> mapped;
    // Starts at 1 because code 0 is UNKNOWN and maps to 0, which is no format.
    for (std::uint32_t code = 1; code < RenderFormatCount; ++code) {
        // insert reports false when the number is already in the set, so two codes sharing one
        // DXGI format fail here.
        EXPECT_TRUE(mapped.insert(renderFormatToDXGI(static_cast<RenderFormat>(code))).second) << code;
    }
    std::set<std::uint32_t> expected;
    for (std::uint32_t dxgi = 1; dxgi <= 99; ++dxgi) {
        // Leaves out 26 of the 99 numbers. The 73 that remain match the codes 1 to 73 one to one.
        const bool withoutCode = (dxgi >= 19 && dxgi <= 26) || dxgi == 29 || (dxgi >= 44 && dxgi <= 47) ||
                                 (dxgi >= 65 && dxgi <= 69) || dxgi == 85 || dxgi == 86 || (dxgi >= 88 && dxgi <= 93);
        if (!withoutCode) {
            expected.insert(dxgi);
        }
    }
    EXPECT_EQ(mapped, expected);

    // 0 is UNKNOWN itself, 74 is the first code past the table, and the last value is the largest
    // a code can hold.
    for (const std::uint32_t code : {0u, 74u, 80u, 0xFFFFFFFFu}) {
        EXPECT_EQ(renderFormatToDXGI(static_cast<RenderFormat>(code)), 0u) << code;
        EXPECT_STREQ(renderFormatName(static_cast<RenderFormat>(code)), "UNKNOWN") << code;
    }
}

// Without programmable locations the count drops to 1 whatever was asked for. With them it is
// kept, and locations are enabled above 1; counts such as 3 and 16, which have no fixed positions,
// leave them at zero.
TEST(MakeRenderMultisampling, PlacesTheFixedPositionsOnlyWithProgrammableLocations) {
    using Locations = std::vector<std::pair<int, int>>;
    struct Case {
        std::uint32_t count;
        bool supported;
        std::uint32_t sampleCount;
        bool enabled;
        Locations locations;
    };
    const Case cases[] = {
        {1, false, 1, false, {}},
        {2, false, 1, false, {}},
        {4, false, 1, false, {}},
        {8, false, 1, false, {}},
        {3, false, 1, false, {}},
        {0, true, 0, false, {}},
        {1, true, 1, false, {}},
        {2, true, 2, true, {{2, 2}, {6, 6}}},
        {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
        {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
        {3, true, 3, true, {}},
        {16, true, 16, true, {}},
    };
    for (const Case& c : cases) {
        const RenderMultisampling ms = makeRenderMultisampling(c.count, c.supported);
        SCOPED_TRACE(std::to_string(c.count) + (c.supported ? " with" : " without") + " locations");
        EXPECT_EQ(ms.sampleCount, c.sampleCount);
        EXPECT_EQ(ms.sampleLocationsEnabled, c.enabled);
        for (std::uint32_t i = 0; i < RenderMultisampling::MaxLocations; ++i) {
            // Slots past the listed positions must be zero: for a count of 2, slots 0 and 1 hold
            // {2, 2} and {6, 6} and the rest {0, 0}.
            const std::pair<int, int> expected = i < c.locations.size() ? c.locations[i] : std::pair{0, 0};
            EXPECT_EQ((std::pair<int, int>{ms.sampleLocations[i].x, ms.sampleLocations[i].y}), expected) << i;
        }
    }
}

// Only the Windows build has Direct3D 12; there the factory's answer is the system's (under
// Wine with a display it makes a device).
#ifndef _WIN32
TEST(RenderInterfaceFactories, Direct3D12IsUnavailableHere) {
    // The factory exists on this platform too and answers null, so a caller can try it and fall
    // back without a platform check.
    EXPECT_EQ(createD3D12Interface(), nullptr);
}
#endif

} // namespace
