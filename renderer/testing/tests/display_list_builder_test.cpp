#include "vaelo/testing/display_list_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace Vaelo::testing {
namespace {

using Words = std::vector<std::uint32_t>;

// Expected words worked out by hand from the command formats.
TEST(DisplayListBuilderTest, EncodesCommandsInBothNumberings) {
    DisplayListBuilder rsp(RDPNumbering::RSP);
    rsp.setColorImage(0, 2, 320, 0x100000)
        .setTile(7, 2, 1, 4, 256, 3, 2, 5, 1, 1, 6, 2)
        .loadBlock(7, 0, 0, 255, 0x800)
        .setPrimColor(0x1F, 0x80, 0x11223344)
        .setConvert(1, -2, -3, 4, -256, 255)
        .setScissor(2, 8, 4, 1280, 960)
        .fullSync();
    EXPECT_EQ(rsp.words(), (Words{0xFF10013F, 0x00100000, 0xF5480900, 0x07394562, 0xF3000000, 0x070FF800, 0xFA001F80,
                                  0x11223344, 0xEC003FEF, 0xE81200FF, 0xED008004, 0x025003C0, 0xE9000000, 0}));

    DisplayListBuilder raw(RDPNumbering::Raw);
    raw.setColorImage(0, 2, 320, 0x100000).setKeyGB(0xABC, 0x123, 1, 2, 3, 4);
    EXPECT_EQ(raw.words(), (Words{0x3F10013F, 0x00100000, 0x2AABC123, 0x01020304}));
}

TEST(DisplayListBuilderTest, TextureRectangleCarriesTwoContinuationWords) {
    DisplayListBuilder rsp(RDPNumbering::RSP);
    rsp.textureRectangle(1, 16, 8, 160, 88, -32, 64, 1024, -512, true);
    EXPECT_EQ(rsp.words(), (Words{0xE50A0058, 0x01010008, 0xE1000000, 0xFFE00040, 0xF1000000, 0x0400FE00}));

    DisplayListBuilder raw(RDPNumbering::Raw);
    raw.textureRectangle(1, 16, 8, 160, 88, -32, 64, 1024, -512);
    EXPECT_EQ(raw.words(), (Words{0x240A0058, 0x01010008, 0xFFE00040, 0x0400FE00}));
}

TEST(DisplayListBuilderTest, TriangleEdgesFromThreeCorners) {
    // Top (10, 10), middle (30, 20), bottom (10, 30): a vertical major edge on the left, the
    // middle corner 20 pixels to its right.
    TriangleVertex v[3];
    v[0].x = 30, v[0].y = 20;
    v[1].x = 10, v[1].y = 30;
    v[2].x = 10, v[2].y = 10;
    v[2].z = 0.5;
    v[0].z = 0.5;
    v[1].z = 0.25;
    DisplayListBuilder raw(RDPNumbering::Raw);
    raw.triangle(v, TriangleOptions{.depth = true, .tile = 2, .levels = 1});
    // Depth 0.5 at the top and middle, 0.25 at the bottom: -1/80 per scanline along the edge,
    // +1/160 per pixel across, -1/80 - 0 straight down.
    EXPECT_EQ(raw.words(), (Words{0x098A0078, 0x00500028, 0x001E0000, 0xFFFE0000, 0x000A0000, 0, 0x000A0000, 0x00020000,
                                  0x40000000, 0x00CCCCCD, 0xFE666666, 0xFE666666}));
}

} // namespace
} // namespace Vaelo::testing
