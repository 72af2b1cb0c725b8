/*
 * Compares encoded commands and memory records with fixed expected words, so a field that moves,
 * changes width or loses its sign shows up as a different word. The builder tests chain calls and
 * compare the whole word list, which also fixes the order and number of words. The command cases
 * check single two-word encodings from a table, and the record test writes structures into an
 * RDRAMImage and reads them back as words.
 */
#include "vaelo/testing/display_list_builder.h"

#include <gtest/gtest.h>

#include <vector>

#include "vaelo/testing/game_list_encoders.h"
#include "vaelo/testing/rdram_image.h"
#include "vaelo/testing/rsp_records.h"

namespace Vaelo::testing {
namespace {

using Words = std::vector<std::uint32_t>;

// Expected words worked out by hand from the command formats.
TEST(DisplayListBuilderTest, EncodesCommandsInBothNumberings) {
    // The RSP numbering has the top two bits of the command byte set, so 0x3F in the raw list
    // further down appears here as 0xFF. The setConvert values are signed nine-bit fields, and the
    // third one straddles both words: -3 is 0x1FD, whose upper four bits (0xF) end 0xEC003FEF and
    // whose lower five (0x1D) begin 0xE81200FF.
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
    // The lower right corner goes in the first word (160 is 0x0A0, 88 is 0x058) and the upper left
    // in the second. The final true selects 0xE5 instead of 0xE4. Negative values are 16-bit two's
    // complement, so -32 becomes 0xFFE0 and -512 becomes 0xFE00.
    rsp.textureRectangle(1, 16, 8, 160, 88, -32, 64, 1024, -512, true);
    EXPECT_EQ(rsp.words(), (Words{0xE50A0058, 0x01010008, 0xE1000000, 0xFFE00040, 0xF1000000, 0x0400FE00}));

    DisplayListBuilder raw(RDPNumbering::Raw);
    raw.textureRectangle(1, 16, 8, 160, 88, -32, 64, 1024, -512);
    // In the raw form the continuation words follow directly, without the 0xE1 and 0xF1 command
    // words that carry them in the RSP form.
    EXPECT_EQ(raw.words(), (Words{0x240A0058, 0x01010008, 0xFFE00040, 0x0400FE00}));
}

TEST(DisplayListBuilderTest, TriangleEdgesFromThreeCorners) {
    // Top (10, 10), middle (30, 20), bottom (10, 30): a vertical major edge on the left, the
    // middle corner 20 pixels to its right.
    TriangleVertex v[3];
    // The corners are passed as middle, bottom, top, so the expected words also depend on the
    // builder sorting them by y.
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

// The words the console's own macros give for these commands, worked out by hand.
TEST(DisplayListBuilderTest, F3DEX2AndS2DEXCommands) {
    struct Case {
        const char* name;
        EncodedCommand command;
        std::uint32_t w0;
        std::uint32_t w1;
    };
    // Several arguments change form on the way into the words. Vertex indices are doubled, so slot
    // 10 becomes 0x14, and a quad is split into triangles 1, 2, 3 and 1, 3, 4. The matrix push bit
    // is inverted: asking for no push sets bit 0. Popping counts bytes, 64 per matrix. Geometry
    // mode stores the complement of the bits to clear. Other-mode commands store 32 - shift -
    // length and length - 1, so shift 20 with length 2 gives 0x0A01.
    const Case cases[] = {
        {"vertex, 4 ending at slot 10", f3dex2Vertex(0x06001000, 4, 6), 0x01004014, 0x06001000},
        {"triangle", f3dex2Triangle(1, 2, 3), 0x05020406, 0},
        {"two triangles", f3dex2Triangle2({1, 2, 3}, {4, 5, 6}), 0x06020406, 0x00080A0C},
        {"quad", f3dex2Quad(1, 2, 3, 4), 0x07020406, 0x00020608},
        {"projection load, no push", f3dex2Matrix(0x80, true, true, false), 0xDA380007, 0x80},
        {"modelview multiply, push", f3dex2Matrix(0x80, false, false, true), 0xDA380000, 0x80},
        {"pop two", f3dex2PopMatrix(2), 0xD8380002, 128},
        {"geometry mode", f3dex2GeometryMode(0x0000FFFF, 0x00220000), 0xD9FF0000, 0x00220000},
        {"texture", f3dex2Texture(0x8000, 0x4000, 1, 2, true), 0xD7000A02, 0x80004000},
        {"cycle type", f3dex2SetOtherModeH(20, 2, 0x00100000), 0xE3000A01, 0x00100000},
        {"render mode", f3dex2SetOtherModeL(3, 29, 0x00504240), 0xE200001C, 0x00504240},
        {"light 1", f3dex2MoveMem(10, 6, 0x1000), 0xDC08060A, 0x1000},
        {"viewport", f3dex2Viewport(0x2000), 0xDC080008, 0x2000},
        {"segment 6", f3dex2Segment(6, 0x100000), 0xDB060018, 0x100000},
        {"special 1", f3dex2Special1(1), 0xD5000001, 0},
        {"object load", s2dexObjectLoad(s2dex::ObjectLoadTexture, 0x3000), 0xC1000017, 0x3000},
        {"background copy", s2dexBackground(s2dex2::BackgroundCopy, 0x4000), 0x0A000000, 0x4000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.w0, c.w0) << c.name;
        EXPECT_EQ(c.command.w1, c.w1) << c.name;
    }
}

TEST(DisplayListBuilderTest, BackgroundAndObjectRecordsInConsoleOrder) {
    RDRAMImage rdram;
    N64Background bg;
    bg.imageX = 0x0102;
    bg.imageW = 1280;
    bg.frameX = -8;
    bg.imagePtr = 0x80200000;
    bg.imageFmt = 2;
    bg.imageSiz = 1;
    bg.tmemHOrScaleH = 0x0400;
    bg.imageYorig = -32;
    writeN64Background(rdram, 0x1000, bg);
    // Two 16-bit fields share a word with the first in the upper half: 0x0102 and 1280 (0x500).
    EXPECT_EQ(rdram.readWord(0x1000), 0x01020500u);
    EXPECT_EQ(rdram.readWord(0x1004), 0xFFF80000u);
    EXPECT_EQ(rdram.readWord(0x1010), 0x80200000u);
    // The upper half is a field left at its default, followed by the format and size bytes.
    EXPECT_EQ(rdram.readWord(0x1014), 0x00000201u);
    EXPECT_EQ(rdram.readWord(0x101C), 0x00000400u);
    EXPECT_EQ(rdram.readWord(0x1020), 0xFFFFFFE0u);

    N64ObjectTexture record;
    record.type = 0x00FF0033;
    record.tmem = 0x100;
    record.tsize = 0x3F;
    record.tline = 0x800;
    record.sid = 4;
    record.flag = 0x11;
    writeN64ObjectTexture(rdram, 0x2000, record);
    EXPECT_EQ(rdram.readWord(0x2000), 0x00FF0033u);
    EXPECT_EQ(rdram.readWord(0x2008), 0x0100003Fu);
    // The line value 0x800 fills the upper half and sid 4 the lower.
    EXPECT_EQ(rdram.readWord(0x200C), 0x08000004u);
    EXPECT_EQ(rdram.readWord(0x2010), 0x11u);
}

} // namespace
} // namespace Vaelo::testing
