#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_test_support.h"
#include "rsp_test_support.h"
#include "vaelo/rdp.h"
#include "vaelo/testing/rsp_records.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace f3dex2_frame {

using testing::DisplayListBuilder;
using testing::EncodedCommand;
namespace enc = testing;
namespace ex2 = testing::f3dex2;

// Physical addresses of the frame's pieces. Segment 1 holds the geometry and the lists it calls,
// segment 2 the images.
constexpr std::uint32_t geometryBase = 0x100000;
constexpr std::uint32_t imageBase = 0x200000;
constexpr std::uint32_t mainList = 0x010000;
constexpr std::uint32_t vertexOffset = 0x000;
constexpr std::uint32_t projectionOffset = 0x200;
constexpr std::uint32_t modelViewOffset = 0x240;
constexpr std::uint32_t viewportOffset = 0x280;
constexpr std::uint32_t calledListOffset = 0x400;
constexpr std::uint32_t branchedListOffset = 0x500;
constexpr std::uint32_t textureOffset = 0x800;
constexpr std::uint32_t depthOffset = 0x40000;

constexpr std::uint32_t seg1(std::uint32_t offset) {
    return 0x01000000 | offset;
}
constexpr std::uint32_t seg2(std::uint32_t offset) {
    return 0x02000000 | offset;
}

class F3DEX2FrameTest : public ::testing::Test, public testing::FrameFixture {
protected:
    // A perspective projection (w = -z), a modelview that moves everything 8 units away, a
    // 320 x 240 viewport and eight vertices at z = 0: each lands at clip (x, y, 6, 8) and at
    // screen (20 x + 160, 120 - 15 y, 0.75 x 511/1024 + 511/1024).
    void writeScene() {
        static constexpr testing::Rows projection = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
        static constexpr testing::Rows modelView = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -8, 1}};
        testing::writeN64Matrix(rdram(), geometryBase + projectionOffset, projection);
        testing::writeN64Matrix(rdram(), geometryBase + modelViewOffset, modelView);
        testing::writeN64Viewport(rdram(), geometryBase + viewportOffset, {640, 480, 511}, {640, 480, 511});
        std::vector<testing::N64Vertex> vertices = {
            testing::vertex(-8, -8, 0), testing::vertex(8, -8, 0), testing::vertex(-8, 8, 0), testing::vertex(8, 8, 0),
            testing::vertex(0, 0, 0),   testing::vertex(4, 0, 0),  testing::vertex(4, 4, 0),  testing::vertex(0, 4, 0),
        };
        testing::writeN64Vertices(rdram(), geometryBase + vertexOffset, vertices);
        // 16 texels of 16 bits, two rows of an 8-texel-wide image: texel i is 0x1000 + i.
        for (std::uint32_t i = 0; i < 16; i++) {
            rdram().writeHalf(geometryBase + textureOffset + 2 * i, static_cast<std::uint16_t>(0x1000 + i));
        }
    }

    void writeLists() {
        DisplayListBuilder list;
        enc::append(list, {enc::f3dex2Segment(1, geometryBase),
                           enc::f3dex2Segment(2, imageBase),
                           // SETCIMG and SETZIMG through the segments.
                           {0xFF10013F, seg2(0)},
                           {0xFE000000, seg2(depthOffset)}});
        list.setScissor(0, 0, 0, 1280, 960)
            .setCombine(0xFC121824, 0xFF33FFFF)
            // G_RDPSETOTHERMODE through the RSP: one cycle, depth compare and update.
            .setOtherMode(0x00000000, 0x00000030);
        enc::append(list, {
                              enc::f3dex2Viewport(seg1(viewportOffset)),
                              enc::f3dex2Matrix(seg1(projectionOffset), true, true, false),
                              enc::f3dex2Matrix(seg1(modelViewOffset), false, true, false),
                              enc::f3dex2GeometryMode(0xFFFFFFFF, 0),
                              enc::f3dex2Vertex(seg1(vertexOffset), 8, 0),
                              enc::f3dex2Triangle2({0, 1, 2}, {2, 1, 3}),
                              enc::f3dex2Quad(4, 5, 6, 7),
                              enc::callList(seg1(calledListOffset), ex2::DisplayList),
                              enc::f3dex2SetOtherModeH(20, 2, 3u << 20),
                          });
        list.setFillColor(0x12345678).fillRectangle(16, 16, 63, 31);
        enc::append(list,
                    {enc::f3dex2SetOtherModeH(20, 2, 0), {0xFD100007, seg1(textureOffset)}}); // SETTIMG, 16-bit, 8 wide
        list.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0)
            .loadBlock(7, 0, 0, 15, 0)
            .setTile(6, 0, 2, 1, 64, 0, 0, 0, 0, 0, 0, 0)
            .loadTile(6, 0, 0, 12, 4)
            .setTile(0, 0, 2, 1, 64, 0, 0, 0, 0, 0, 0, 0)
            .setTileSize(0, 0, 0, 12, 4)
            .textureRectangle(0, 160, 160, 176, 168, 0, 0, 1024, 1024);
        enc::append(list, {enc::endList(ex2::EndDisplayList),
                           // Never reached: the list ended.
                           enc::f3dex2Triangle(0, 1, 2)});
        write(mainList, list);

        // The called list branches away; the branched list's G_ENDDL returns to the caller.
        write(geometryBase + calledListOffset,
              {enc::f3dex2Triangle(1, 3, 2), enc::branchList(seg1(branchedListOffset), ex2::DisplayList),
               enc::f3dex2Triangle(7, 7, 7)});
        write(geometryBase + branchedListOffset, {enc::f3dex2Triangle(0, 2, 3), enc::endList(ex2::EndDisplayList)});
    }
};

TEST_F(F3DEX2FrameTest, OneListBecomesWorkloadData) {
    startTask("F3DEX2.fifo 2.08");
    ASSERT_NE(interpreter.currentGBI, nullptr);
    EXPECT_EQ(interpreter.currentGBI->type, GBIUCode::F3DEX2);
    writeScene();
    writeLists();
    EXPECT_EQ(runCapturingErrors(mainList), "");
    state.flush();

    const DrawData& d = data();
    // Positions as loaded, then their clip and screen positions.
    ASSERT_EQ(d.positions.size(), 8u);
    EXPECT_EQ((std::vector<int>{d.positions[5][0], d.positions[5][1], d.positions[5][2]}), (std::vector<int>{4, 0, 0}));
    const float z = 0.873291015625f;
    struct Expected {
        std::uint32_t index;
        float clip[4];
        float screen[3];
    };
    const Expected expected[] = {
        {0, {-8, -8, 6, 8}, {0, 240, z}},
        {3, {8, 8, 6, 8}, {320, 0, z}},
        {6, {4, 4, 6, 8}, {240, 60, z}},
    };
    for (const Expected& e : expected) {
        const float4& clip = d.clipPositions[e.index];
        const float4& screen = d.screenPositions[e.index];
        EXPECT_EQ((std::vector<float>{clip.x, clip.y, clip.z, clip.w}),
                  (std::vector<float>{e.clip[0], e.clip[1], e.clip[2], e.clip[3]}))
            << e.index;
        EXPECT_EQ((std::vector<float>{screen.x, screen.y, screen.z}),
                  (std::vector<float>{e.screen[0], e.screen[1], e.screen[2]}))
            << e.index;
    }
    // TRI2, QUAD, the called list's triangle, the branched list's; nothing after the branch
    // or after the main list's end.
    EXPECT_EQ(d.faceIndices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 4, 6, 7, 1, 3, 2, 0, 2, 3}));

    // One framebuffer pair on the segmented images, a perspective projection with the triangles
    // and a rectangle projection with the fill and the texture rectangle.
    const Workload& w = workload();
    ASSERT_EQ(w.pairCount, 1u);
    const FramebufferPair& pair = w.pairs[0];
    EXPECT_EQ(pair.colorAddress, imageBase);
    EXPECT_EQ(pair.colorWidth, 320);
    EXPECT_EQ(pair.colorSize, 2);
    EXPECT_EQ(pair.depthAddress, imageBase + depthOffset);
    ASSERT_EQ(pair.projectionCount, 2u);
    const Projection& triangles = pair.projections[0];
    const Projection& rectangles = pair.projections[1];
    EXPECT_EQ(triangles.type, Projection::Perspective);
    EXPECT_EQ(rectangles.type, Projection::Rectangle);
    ASSERT_EQ(triangles.drawCallCount, 1u);
    ASSERT_EQ(rectangles.drawCallCount, 2u);

    const DrawCall& geometry = triangles.drawCalls[0];
    EXPECT_EQ(geometry.triangleCount, 6u);
    EXPECT_EQ(geometry.combineL, 0xFC121824u);
    EXPECT_EQ(geometry.combineH, 0xFF33FFFFu);
    EXPECT_EQ(geometry.otherModeL, 0x30u);
    EXPECT_EQ(geometry.scissor, FixedRect(0, 0, 1280, 960));
    // Closed by the fill rectangle: its cycle type and fill colour changed since.
    EXPECT_EQ(geometry.closingMask, 1u << State::OtherModeBit | 1u << State::FillColorBit);

    const DrawCall& fill = rectangles.drawCalls[0];
    EXPECT_EQ(fill.cycleType(), DrawCall::cycleFill);
    EXPECT_EQ(fill.fillColor, 0x12345678u);
    // Fill cycles cover the last pixel: the lower right edge gains its fraction.
    EXPECT_EQ(fill.rect, FixedRect(16, 16, 63, 31));
    EXPECT_EQ(fill.closingMask, 1u << State::OtherModeBit | 1u << State::TextureBit);

    const DrawCall& texture = rectangles.drawCalls[1];
    EXPECT_EQ(texture.rect, FixedRect(160, 160, 176, 168));
    EXPECT_EQ(texture.rectDsdx, 1024);
    EXPECT_EQ(texture.baseTile, 0);
    EXPECT_EQ(texture.closingMask, 0u);
    // Both loads belong to the texture rectangle, and its tile is tile 0 as set.
    EXPECT_EQ(texture.loadStart, 0u);
    EXPECT_EQ(texture.loadCount, 2u);
    ASSERT_GE(texture.rdpTileCount, 1u);
    const RDPTile& tile = d.rdpTiles[texture.rdpTileIndex];
    EXPECT_EQ((std::vector<int>{tile.fmt, tile.siz, tile.stride, tile.address}), (std::vector<int>{0, 2, 8, 512}));

    // The load records, replayed into an empty TMEM, give the texels byte for byte: the block's
    // 16 texels from byte 0, the tile's two rows of four from byte 512, the second row with its
    // 32-bit halves swapped as the RDP stores odd rows.
    ASSERT_EQ(d.loadOperations.size(), 2u);
    EXPECT_EQ(d.loadOperations[0].type, LoadOperation::Type::Block);
    EXPECT_EQ(d.loadOperations[1].type, LoadOperation::Type::Tile);
    EXPECT_EQ(d.loadOperations[1].texture, (TextureImage{geometryBase + textureOffset, 0, 2, 8}));
    RDP& rdp = *state.rdp;
    std::memset(rdp.TMEM, 0, sizeof(rdp.TMEM));
    rdp.applyLoadBlock(d.loadOperations[0].tile, d.loadOperations[0].texture, false);
    rdp.applyLoadTile(d.loadOperations[1].tile, d.loadOperations[1].texture, false);
    std::vector<std::uint8_t> expectedTMEM(RDP::tmemBytes, 0);
    const auto texel = [&](std::uint32_t byte, std::uint32_t i) {
        expectedTMEM[byte] = 0x10;
        expectedTMEM[byte + 1] = static_cast<std::uint8_t>(i);
    };
    for (std::uint32_t i = 0; i < 16; i++) {
        texel(2 * i, i);
    }
    const std::uint32_t tileRows[8] = {0, 1, 2, 3, 10, 11, 8, 9};
    for (std::uint32_t k = 0; k < 8; k++) {
        texel(512 + 2 * k, tileRows[k]);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(rdp.TMEM, rdp.TMEM + RDP::tmemBytes), expectedTMEM);
}

} // namespace f3dex2_frame
} // namespace
} // namespace Vaelo
