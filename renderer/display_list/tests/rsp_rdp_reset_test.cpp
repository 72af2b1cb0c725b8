/*
 * Pins which RSP and RDP fields hold fixed values after construction or reset() and which keep
 * what was written before. Both objects are built on a null pointer, so the tests stay on their
 * own members. The reset tests write other values first, call reset(), then expect either the
 * start value or the written one.
 */
#include <gtest/gtest.h>

#include "vaelo/rdp.h"
#include "vaelo/rsp.h"

namespace {

using Vaelo::MatrixGroup;
using Vaelo::RDP;
using Vaelo::RSP;

TEST(RSPReset, StartsFromTheConsoleTaskState) {
    // No reset() call follows, so construction alone has to give these values.
    RSP rsp(nullptr);
    EXPECT_EQ(rsp.geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp.otherMode().H, 0x00080CFFu);
    EXPECT_EQ(rsp.otherMode().L, 0u);
    EXPECT_EQ(rsp.lightsChanged, 0);
    EXPECT_EQ(rsp.fogChanged, 1);
    EXPECT_EQ(rsp.lookAtChanged, 1);
    EXPECT_EQ(rsp.currentProjection, -1);
    EXPECT_EQ(rsp.viewportAlignmentOrigin, RSP::noOrigin);
    EXPECT_EQ(rsp.transformGroups.entries[255], MatrixGroup());
}

TEST(RSPReset, ResetRestoresDepthsAndExtendedStateButKeepsProjectionAddresses) {
    RSP rsp(nullptr);
    rsp.modelViewDepth = 5;
    rsp.projectionDepth = 3;
    // Zero differs from the start mode, so the geometryMode() check proves that the bottom entry
    // is rewritten, not just that the depth returns to 1.
    rsp.geometryModeStack[0] = 0;
    rsp.geometryModeDepth = 2;
    rsp.segments[6] = 0x123456;
    rsp.projectionPhysicalAddresses[0] = 0x1000;
    rsp.objectRenderMode = 7;
    rsp.forceBranch = 1;
    rsp.transformGroups.count = 9;
    rsp.transformGroups.entries[0].id = 42;
    rsp.projectionGroups.changed = 1;

    rsp.reset();

    EXPECT_EQ(rsp.modelViewDepth, 1);
    EXPECT_EQ(rsp.projectionDepth, 1);
    EXPECT_EQ(rsp.geometryModeDepth, 1);
    EXPECT_EQ(rsp.geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp.segments[6], 0u);
    EXPECT_EQ(rsp.projectionPhysicalAddresses[0], 0x1000u);
    // Survives reset() like the projection address above.
    EXPECT_EQ(rsp.objectRenderMode, 7u);
    EXPECT_EQ(rsp.forceBranch, 0);
    EXPECT_EQ(rsp.transformGroups.count, 1);
    EXPECT_EQ(rsp.transformGroups.entries[0], MatrixGroup());
    EXPECT_EQ(rsp.projectionGroups.changed, 0);
}

TEST(RDPReset, CommandLengthsCutRawLists) {
    const RDP rdp(nullptr);
    // In this table 0x08 takes 4 words; opcode bit 0 adds 2 and bits 1 and 2 add 8 each, so 0x0F
    // takes 4 + 2 + 8 + 8 = 22.
    const struct {
        std::uint8_t opcode;
        std::uint8_t words;
    } cases[] = {{0x24, 2}, {0x25, 2}, {0x08, 4}, {0x09, 6}, {0x0A, 12}, {0x0C, 12}, {0x0F, 22}, {0x29, 1}, {0x00, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(rdp.commandWordCount[c.opcode], c.words) << "opcode " << int{c.opcode};
    }
}

TEST(RDPReset, ResetRestoresRegistersButKeepsImagesTilesAndTMEM) {
    RDP rdp(nullptr);
    // Construction leaves the scissor null; reset() opens it.
    EXPECT_TRUE(rdp.scissorStack[0].isNull());
    rdp.reset();
    EXPECT_EQ(rdp.scissor(), Vaelo::FixedRect(0, 0, 8192, 8192));

    rdp.TMEM[100] = 0xAB;
    rdp.tiles[3].line = 8;
    rdp.colorImage.address = 0x100000;
    // Reset brings the depth back to 1, where envColor() reads entry 0, the entry dirtied on the
    // next line.
    rdp.depths[RDP::EnvColorStack] = 4;
    rdp.envColorStack[0][1] = 0.5f;
    rdp.otherModeH = 0x300000;
    rdp.convertK[2] = 9;
    rdp.keyScale[0] = 1.0f;
    rdp.scissorStack[0] = Vaelo::FixedRect(4, 4, 8, 8);
    rdp.rectAlignment.originLeft = 512;
    rdp.extendedFlags = 0xF;

    rdp.reset();

    EXPECT_EQ(rdp.TMEM[100], 0xAB);
    EXPECT_EQ(rdp.tiles[3].line, 8);
    EXPECT_EQ(rdp.colorImage.address, 0x100000u);
    EXPECT_EQ(rdp.depths[RDP::EnvColorStack], 1);
    EXPECT_EQ(rdp.envColor()[1], 0.0f);
    EXPECT_EQ(rdp.otherModeH, 0u);
    EXPECT_EQ(rdp.convertK[2], 0);
    EXPECT_EQ(rdp.keyScale[0], 0.0f);
    EXPECT_EQ(rdp.scissor(), RDP::resetScissor);
    EXPECT_EQ(rdp.rectAlignment, Vaelo::RDPAlignment());
    EXPECT_EQ(rdp.extendedFlags, 0u);
}

} // namespace
