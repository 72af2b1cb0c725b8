#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <tuple>

#include "rdp_test_support.h"
#include "test_support/exact_output.h"
#include "test_support/scoped_environment.h"

namespace Vaelo {
namespace {

using testing::DisplayListBuilder;
using testing::RDPFixture;
using testing::RDPNumbering;

// Other-mode high words: cycle types in bits 20-21.
constexpr std::uint32_t oneCycle = 0;
constexpr std::uint32_t copyCycle = 2u << 20;
constexpr std::uint32_t fillCycle = 3u << 20;

class RDPCommandsTest : public ::testing::Test, public RDPFixture {
protected:
    // A colour and depth image and the fill or copy cycle, so that rectangles draw.
    void beginFrame(std::uint32_t otherModeH, std::uint16_t width = 320) {
        DisplayListBuilder list;
        list.setColorImage(0, 2, width, 0x100000).setDepthImage(0x200000).setOtherMode(otherModeH, 0);
        run(list, RDPNumbering::RSP);
    }

    // The texture coordinates of the last rectangle's six vertices.
    std::vector<float2> lastRectangleTexcoords() {
        const std::vector<float2>& all = workload().drawData.rawTexcoords;
        return {all.end() - 6, all.end()};
    }
};

TEST_F(RDPCommandsTest, ImagesStartAFramebufferPairAtTheNextDraw) {
    beginFrame(fillCycle);
    DisplayListBuilder first;
    first.fillRectangle(0, 0, 40, 20);
    run(first, RDPNumbering::RSP);
    EXPECT_EQ(workload().pairCount, 1u);

    // The same image again starts nothing.
    DisplayListBuilder same;
    same.setColorImage(0, 2, 320, 0x100000).fillRectangle(0, 0, 40, 20);
    run(same, RDPNumbering::RSP);
    EXPECT_EQ(workload().pairCount, 1u);

    // Another width: the pair changes only when something is drawn.
    DisplayListBuilder wider;
    wider.setColorImage(0, 2, 640, 0x100000);
    run(wider, RDPNumbering::RSP);
    EXPECT_EQ(workload().pairCount, 1u);
    DisplayListBuilder draw;
    draw.fillRectangle(0, 0, 40, 20);
    run(draw, RDPNumbering::RSP);
    ASSERT_EQ(workload().pairCount, 2u);
    EXPECT_EQ(workload().pairs[0].endReason, 3u);
    EXPECT_EQ(workload().pairs[0].colorWidth, 320u);
    EXPECT_EQ(workload().pairs[1].colorWidth, 640u);
    EXPECT_EQ(workload().pairs[1].depthAddress, 0x200000u);
}

TEST_F(RDPCommandsTest, DrawsBeforeTheFirstImageAreDropped) {
    // No colour or depth image yet: a fill, a texture rectangle and a raw triangle have no pair
    // to go into.
    testing::TriangleVertex corners[3];
    for (const auto& [i, x, y] : {std::tuple{0, 10.0, 10.0}, {1, 30.0, 20.0}, {2, 10.0, 30.0}}) {
        corners[i].x = x;
        corners[i].y = y;
    }
    DisplayListBuilder early(RDPNumbering::Raw);
    early.setOtherMode(fillCycle, 0)
        .fillRectangle(0, 0, 40, 20)
        .setOtherMode(copyCycle, 0)
        .textureRectangle(0, 0, 0, 40, 40, 0, 0, 4096, 1024)
        .setOtherMode(oneCycle, 0)
        .triangle(corners, testing::TriangleOptions{});
    run(early, RDPNumbering::Raw);
    EXPECT_EQ(workload().pairCount, 0u);
    EXPECT_TRUE(workload().drawData.rawPositions.empty());
    EXPECT_EQ(state.call.triangleCount, 0u);

    // The first image's fill is the only call of the frame.
    DisplayListBuilder frame(RDPNumbering::Raw);
    frame.setColorImage(0, 2, 320, 0x100000).setOtherMode(fillCycle, 0).fillRectangle(0, 0, 40, 20).fullSync();
    run(frame, RDPNumbering::Raw);
    const Workload& committed = harness->committedWorkload();
    ASSERT_EQ(committed.pairCount, 1u);
    EXPECT_EQ(committed.drawCallCount, 1u);
    EXPECT_EQ(committed.pairs[0].drawCallCount, 1u);
    EXPECT_EQ(committed.drawData.rawPositions.size(), 6u);
}

TEST_F(RDPCommandsTest, FillRectangles) {
    beginFrame(fillCycle);
    DisplayListBuilder list;
    // In fill mode the RDP covers the whole last pixel: through 43 and 23 in 10.2.
    list.fillRectangle(0, 0, 40, 20);
    run(list, RDPNumbering::RSP);
    EXPECT_EQ(state.call.rect, FixedRect(0, 0, 43, 23));
    EXPECT_EQ(state.currentFramebufferPair().drawnRect, FixedRect(0, 0, 43, 23));
    const std::size_t vertices = workload().drawData.rawPositions.size();
    EXPECT_EQ(vertices, 6u);

    // Lower right left of upper left: nothing.
    DisplayListBuilder inverted;
    inverted.fillRectangle(40, 0, 20, 20);
    run(inverted, RDPNumbering::RSP);
    EXPECT_EQ(workload().drawData.rawPositions.size(), vertices);
}

TEST_F(RDPCommandsTest, CopyModeDividesTheHorizontalStepByFour) {
    beginFrame(copyCycle);
    for (const auto& [dsdx, expected] : {std::pair<std::int16_t, std::int16_t>{4096, 1024}, {-4096, -1024}, {-3, -1}}) {
        for (const RDPNumbering numbering : {RDPNumbering::RSP, RDPNumbering::Raw}) {
            DisplayListBuilder list(numbering);
            list.textureRectangle(2, 0, 0, 40, 40, 0, 0, dsdx, 1024);
            run(list, numbering);
            EXPECT_EQ(state.call.rectDsdx, expected) << dsdx;
            EXPECT_EQ(state.call.rectDtdy, 1024);
            // Copy mode covers the whole last pixel too.
            EXPECT_EQ(state.call.rect, FixedRect(0, 0, 43, 43));
            EXPECT_EQ(state.call.baseTile, 2);
            EXPECT_EQ(state.call.drawTileCount, 1);
        }
    }
}

TEST_F(RDPCommandsTest, TextureRectangleCoordinates) {
    beginFrame(oneCycle);
    // 8 x 8 pixels starting half a pixel down: the rows sample one texel further on.
    DisplayListBuilder fractional;
    fractional.textureRectangle(0, 0, 2, 32, 34, 0, 0, 1024, 1024);
    run(fractional, RDPNumbering::RSP);
    EXPECT_EQ(lastRectangleTexcoords(), (std::vector<float2>{{0, 1}, {8, 1}, {0, 9}, {8, 9}, {8, 1}, {0, 9}}));

    // 8 x 4 pixels flipped: s runs down the rectangle (4 texels), t across it (8 texels).
    DisplayListBuilder flipped;
    flipped.textureRectangle(0, 0, 0, 32, 16, 0, 0, 1024, 1024, true);
    run(flipped, RDPNumbering::RSP);
    EXPECT_EQ(lastRectangleTexcoords(), (std::vector<float2>{{0, 0}, {0, 8}, {4, 0}, {4, 8}, {0, 8}, {4, 0}}));

    // s and t in s10.5: (-32, 64) is texel (-1, 2).
    DisplayListBuilder offset;
    offset.textureRectangle(0, 0, 0, 32, 32, -32, 64, 512, 1024);
    run(offset, RDPNumbering::RSP);
    EXPECT_EQ(lastRectangleTexcoords(), (std::vector<float2>{{-1, 2}, {3, 2}, {-1, 10}, {3, 10}, {3, 2}, {-1, 10}}));
}

TEST(RDPTextureBoundsTest, RectangleBoundsAreClippedByTheScissor) {
    // Copy mode samples texel 0 through one tile, whose bounds the rectangle widens: the whole
    // rectangle (17 x 17 pixels once copy mode covers the last one) inside the scissor, only
    // pixels 4-12 x 2-10 with a smaller one.
    struct Case {
        std::uint16_t scissor[4];
        std::int32_t min[2];
        std::int32_t max[2];
    };
    for (const Case& c : {Case{{0, 0, 1280, 960}, {0, 0}, {17, 17}}, Case{{16, 8, 48, 40}, {4, 2}, {12, 10}}}) {
        RDPFixture f;
        DisplayListBuilder list;
        list.setColorImage(0, 2, 320, 0x100000)
            .setOtherMode(copyCycle, 0)
            .setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0)
            .setScissor(0, c.scissor[0], c.scissor[1], c.scissor[2], c.scissor[3])
            .textureRectangle(0, 0, 0, 64, 64, 0, 0, 4096, 1024);
        f.run(list, RDPNumbering::RSP);
        ASSERT_EQ(f.state.call.rdpTileCount, 1u);
        const TileRequest& tile = f.workload().drawData.tileRequests[f.state.call.rdpTileIndex];
        EXPECT_EQ(tile.minTexcoord[0], c.min[0]);
        EXPECT_EQ(tile.minTexcoord[1], c.min[1]);
        EXPECT_EQ(tile.maxTexcoord[0], c.max[0]);
        EXPECT_EQ(tile.maxTexcoord[1], c.max[1]);
    }
}

TEST_F(RDPCommandsTest, ScissorAlignmentClampsToItsBounds) {
    RDPAlignment bounds;
    bounds.minX = 0;
    bounds.minY = 0;
    bounds.maxX = 1280;
    bounds.maxY = 960;
    rdp.setScissorAligned(1, -8, -8, 2000, 2000, bounds);
    EXPECT_EQ(rdp.scissor(), FixedRect(0, 0, 1280, 960));
    EXPECT_EQ(rdp.scissorMode(), 1);

    // An origin moves x by the colour image's width times origin / 1024 (in 10.2: >> 8).
    beginFrame(oneCycle, 320);
    RDPAlignment centred;
    centred.originLeft = 512;
    centred.originRight = 512;
    rdp.setScissorAligned(0, -40, 0, 40, 80, centred);
    EXPECT_EQ(rdp.scissor(), FixedRect(600, 0, 680, 80));
    EXPECT_EQ(rdp.scissorOriginLeft, 512);
}

TEST_F(RDPCommandsTest, ExtendedStacksKeepSixteenEntries) {
    DisplayListBuilder list;
    list.setEnvColor(0xFF000080);
    run(list, RDPNumbering::RSP);
    for (int i = 0; i < 17; i++) {
        rdp.pushEnvColor();
    }
    EXPECT_EQ(rdp.depths[RDP::EnvColorStack], 16);
    EXPECT_FLOAT_EQ(rdp.envColor()[0], 1.0f);
    EXPECT_FLOAT_EQ(rdp.envColor()[3], 128.0f / 255.0f);

    // A pop marks the colour for the next call; a pop at the bottom does nothing.
    state.dirtyMask = 0;
    rdp.popEnvColor();
    EXPECT_EQ(state.dirtyMask, 1u << State::EnvColorBit);
    rdp.depths[RDP::EnvColorStack] = 1;
    state.dirtyMask = 0;
    rdp.popEnvColor();
    EXPECT_EQ(state.dirtyMask, 0u);
    EXPECT_EQ(rdp.depths[RDP::EnvColorStack], 1);

    // The primitive colour and its LOD share one depth.
    DisplayListBuilder prim;
    prim.setPrimColor(16, 128, 0x00FF0000);
    run(prim, RDPNumbering::RSP);
    rdp.pushPrimColor();
    rdp.setPrimColor(0, 0, 0);
    rdp.popPrimColor();
    EXPECT_FLOAT_EQ(rdp.primColor()[1], 1.0f);
    EXPECT_FLOAT_EQ(rdp.primLOD()[0], 0.5f);
    EXPECT_FLOAT_EQ(rdp.primLOD()[1], 0.5f);
}

TEST_F(RDPCommandsTest, RegisterCommandsDecode) {
    DisplayListBuilder list;
    list.setCombine(0x121824, 0xFF33FFFF)
        .setKeyR(0xFFF, 0x80, 0x40)
        .setKeyGB(0xFFF, 0xFFF, 0xFF, 0x33, 0x66, 0x99)
        .setConvert(1, 2, 0x17B, 4, 5, 6)
        .setPrimDepth(0xFFFF, 0x8000)
        .setFillColor(0x12345678)
        .setOtherMode(0xABCDEF, 0x01234567)
        .setTile(5, 2, 1, 4, 256, 3, 2, 5, 1, 1, 6, 2)
        .setTileSize(5, 4, 8, 124, 60)
        .setTextureImage(3, 1, 64, 0x80123456);
    run(list, RDPNumbering::RSP);
    // SETCOMBINE is kept as its 8 bytes: the first word in the low half.
    EXPECT_EQ(rdp.combine(), 0xFF33FFFF'FC121824ull);
    EXPECT_FLOAT_EQ(rdp.keyCenter[0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(rdp.keyScale[0], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(rdp.keyCenter[1], 1.0f);
    EXPECT_FLOAT_EQ(rdp.keyScale[1], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(rdp.keyCenter[2], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(rdp.keyScale[2], 0x99 / 255.0f);
    EXPECT_EQ(std::vector<std::int32_t>(rdp.convertK, rdp.convertK + 6),
              (std::vector<std::int32_t>{1, 2, 0x17B, 4, 5, 6}));
    EXPECT_FLOAT_EQ(rdp.primDepth()[0], 0x7FFF * 0.00003051851f);
    EXPECT_FLOAT_EQ(rdp.primDepth()[1], 0x8000 * 0.000015259022f);
    EXPECT_EQ(rdp.fillColor(), 0x12345678u);
    EXPECT_EQ(rdp.otherModeH, 0xABCDEFu);
    EXPECT_EQ(rdp.otherModeL, 0x01234567u);
    const TileDescriptor& t = rdp.tiles[5];
    EXPECT_EQ((std::vector<int>{t.fmt, t.siz, t.line, t.tmem, t.palette, t.cmt, t.maskt, t.shiftt, t.cms, t.masks,
                                t.shifts, t.uls, t.ult, t.lrs, t.lrt}),
              (std::vector<int>{2, 1, 4, 256, 3, 2, 5, 1, 1, 6, 2, 4, 8, 124, 60}));
    // Image addresses keep 24 bits unless direct addressing is on.
    EXPECT_EQ(rdp.textureImage, (TextureImage{0x123456, 3, 1, 64}));
    state.setDirectAddressing(true);
    rdp.setTextureImage(3, 1, 64, 0x80123456);
    EXPECT_EQ(rdp.textureImage.address, 0x00123456u);
    rdp.setTextureImage(3, 1, 64, 0x81234567);
    EXPECT_EQ(rdp.textureImage.address, 0x01234567u);
}

TEST_F(RDPCommandsTest, TextureRectangleConsumesTheNextTwoCommands) {
    beginFrame(oneCycle);
    // Whatever the two following commands are (here a full sync and a primitive colour), they
    // are the rectangle's texture words; the command after them runs.
    DisplayListBuilder list;
    list.textureRectangle(0, 0, 0, 32, 32, 0, 0, 1024, 1024, false, {0xE9, 0xFA}).setEnvColor(0xFFFFFFFF);
    EXPECT_EQ(run(list, RDPNumbering::RSP), 2u);
    EXPECT_FLOAT_EQ(rdp.envColor()[0], 1.0f);
    EXPECT_EQ(state.call.rect, FixedRect(0, 0, 32, 32));
    EXPECT_EQ(harness->miInterrupt, 0u);
}

TEST_F(RDPCommandsTest, FullSyncEndsThePairAndRaisesTheDPInterrupt) {
    beginFrame(fillCycle);
    DisplayListBuilder list(RDPNumbering::Raw);
    list.fillRectangle(0, 0, 40, 20).pipeSync().loadSync().tileSync().fullSync();
    EXPECT_EQ(run(list, RDPNumbering::Raw), 5u);
    EXPECT_EQ(harness->committedWorkload().pairs[0].endReason, 5u);
    EXPECT_EQ(harness->miInterrupt, State::miInterruptDP);
    EXPECT_EQ(harness->interruptChecks, 1u);
}

// QX_PROF is read once per process: the reports run in a process of their own, whose error
// stream the expectation reads.
TEST(RDPProfileReportDeathTest, ScreenBufferTexturesAndImagesOutsideRDRAM) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test_support::set_environment("QX_PROF", "1");
            RDPFixture f;
            // Each kind of screen-buffer texture once; a texture elsewhere is not reported.
            f.rdp.setTextureImage(0, 2, 320, 0x000400);
            f.rdp.setTextureImage(0, 2, 320, 0x000400);
            f.rdp.setTextureImage(0, 2, 320, 0x100000);
            f.rdp.setColorImage(0, 2, 320, 0x900000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        test_support::matches_whole(
            "\\[prof\\] RDP texture from screen buffer: address 0x000400 width 320 fmt 0 siz 2\n"
            "\\[prof\\] RDP color image address 00900000 \\(width 320\\) is outside RDRAM\n"));
}

} // namespace
} // namespace Vaelo
