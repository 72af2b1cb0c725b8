/*
 * Drives State the way a draw path does and reads what it leaves behind: the open draw call, the
 * closed calls, the tile records and the submitted framebuffer pairs. Most fixture tests write RDP
 * or RSP fields directly, mark the matching attribute dirty and draw through drawTriangles,
 * because a direct write alone does not tell State that the open call is out of date. The open
 * call is read from state().call, and it shows up in the workload's pair only after a flush, a
 * later change followed by a primitive, or a full sync. The combiner tests need no State object,
 * since they pass raw command words to static decoders.
 */
#include "vaelo/state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vaelo/display_list.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"

namespace {

using Vaelo::DrawCall;
using Vaelo::FixedRect;
using Vaelo::FramebufferPair;
using Vaelo::Projection;
using Vaelo::RDP;
using Vaelo::State;
using Vaelo::TileDescriptor;
using Vaelo::TileRequest;
using Vaelo::Workload;
using Vaelo::testing::RDRAMImage;

// A 320 x 240 image of 16-bit pixels takes 153600 bytes (0x25800), so images at these two
// addresses do not overlap unless a test uses one address for both roles.
constexpr std::uint32_t ColorAddress = 0x100000;
constexpr std::uint32_t DepthAddress = 0x200000;

class StateTest : public testing::Test {
protected:
    State& state() { return *harness.state; }
    RDP& rdp() { return *harness.state->rdp; }
    // A full sync hands the filled workload over and starts another one, so a reference taken
    // before fullSync() no longer names the workload being filled afterwards. Call this again
    // instead of keeping it.
    Workload& workload() { return harness.workload(); }

    // What a draw path does for one primitive batch of RDP triangles: start a pair when there is
    // none, close the call when the projection changes, refresh a dirty call, add triangles.
    void drawTriangles(std::uint32_t count = 1, std::uint32_t projectionType = Projection::Triangle) {
        Workload& w = workload();
        // Only the very first draw opens a pair. A test that wants other images, or a second pair,
        // adds it itself before drawing, and the draw then goes to the current one.
        if (w.pairCount == 0) {
            w.addFramebufferPair(ColorAddress, 0, 2, 320, DepthAddress);
        }
        FramebufferPair& pair = w.pairs[w.currentFramebufferPairIndex()];
        // The flush comes before addProjection so that the open call is stored under the
        // projection its triangles were drawn with. On the first draw there are no triangles yet,
        // and the flush then stores nothing.
        if (!pair.isLastProjection(0, projectionType)) {
            state().flush();
            pair.addProjection(0, projectionType);
        }
        // The refresh must come before the count is raised: the triangles belong to the call that
        // carries the new state. With 3 triangles open and a colour change pending, a draw of 4
        // closes a call of 3 and leaves an open one of 4.
        if (state().flushIfDirty()) {
            state().updateDrawCall();
        }
        state().call.triangleCount += count;
    }

    // Counts the current pair only and leaves out the call that is still open. Without a pair the
    // answer is 0, and no pair index is asked for.
    std::uint32_t closedCalls() {
        Workload& w = workload();
        return w.pairCount == 0 ? 0 : w.pairs[w.currentFramebufferPairIndex()].drawCallCount;
    }
    // Numbers the current pair's calls across its projections in order, by taking off each
    // projection's count until the index falls inside one. With projections of 2 and 3 calls,
    // index 3 becomes 1 in the second projection, its second call. An index past the last call
    // throws, so the test fails instead of reading beyond the array.
    const DrawCall& closedCall(std::uint32_t index) {
        Workload& w = workload();
        const FramebufferPair& pair = w.pairs[w.currentFramebufferPairIndex()];
        for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
            if (index < pair.projections[p].drawCallCount) {
                return pair.projections[p].drawCalls[index];
            }
            index -= pair.projections[p].drawCallCount;
        }
        throw std::out_of_range("no such call");
    }

    // One tile drawn with texel 0 only, through a one-cycle combiner whose RGB a input is texel 0.
    void setOneTextureCombiner() {
        // Zero selects the one-cycle type, in which the second cycle's inputs are the ones that
        // count. The combine value below holds the second command word in its upper half and the
        // first in its lower half. All ones make every input decode to zero, and replacing the
        // four bits from bit 5 with 1 gives a first word of 0x00FFFE3F.
        rdp().otherModeH = 0;
        // Second cycle: RGB a = texel 0, everything else zero.
        rdp().combineStack[0] = 0xFFFFFFFFull << 32 | ((0x00FFFFFFu & ~(0xFu << 5)) | (1u << 5));
        state().markAttributeDirty(State::CombineBit);
        state().markAttributeDirty(State::OtherModeBit);
    }

    // The harness receives the device's address, so the device has to be declared first: members
    // are built in this order and destroyed in reverse.
    Vaelo::testing::MockRenderDevice device;
    Vaelo::testing::StateHarness harness{&device};
};

// The mask has its low 28 bits set, which is why the first draw of a test needs no marks of its
// own. 0xFFFF and 0xFF in the two overrides mean that nothing is overridden, so the configuration
// decides.
TEST_F(StateTest, ConstructionLeavesAnOpenEmptyCallWithEveryAttributeDirty) {
    EXPECT_EQ(state().dirtyMask, 0x0FFFFFFFu);
    EXPECT_EQ(state().call.minModelMatrix, 0xFFFF);
    EXPECT_TRUE(state().call.rect.isNull());
    EXPECT_TRUE(state().call.scissor.isNull());
    EXPECT_EQ(state().call.rectLeftOrigin, 2048);
    EXPECT_EQ(state().call.scissorRightOrigin, 2048);
    EXPECT_TRUE(state().rdramSyncArmed);
    EXPECT_EQ(rdp().scissor(), RDP::resetScissor);
    EXPECT_EQ(state().framerateOverride, 0xFFFF);
    EXPECT_EQ(state().renderToRAMOverride, 0xFF);
}

// Nothing is marked here: the mask left by construction has to carry every one of these fields
// into the call. The values differ from one another so that a field copied from the wrong register
// shows. 0x00300000 is cycle type 3, fill, which is why no tile is expected at the end.
TEST_F(StateTest, FirstPrimitiveRefreshesEveryAttribute) {
    rdp().combineStack[0] = 0x00ABCDEF00123456ull;
    rdp().otherModeL = 0x11;
    rdp().otherModeH = 0x00300000;
    rdp().primColorStack[0][2] = 0.25f;
    rdp().primLODStack[0][1] = 0.5f;
    rdp().primDepthStack[0][0] = 0.75f;
    rdp().envColorStack[0][0] = 0.1f;
    rdp().fogColorStack[0][3] = 0.2f;
    rdp().fillColorStack[0] = 0xF801F801;
    rdp().blendColorStack[0][1] = 0.3f;
    rdp().convertK[5] = -7;
    rdp().keyScale[2] = 0.4f;
    rdp().scissorStack[0] = FixedRect(4, 8, 1280, 960);
    rdp().scissorOriginLeft = 512;
    rdp().extendedFlags = 0x5;
    state().rsp->geometryMode() = 0x22;
    state().rsp->objectRenderMode = 9;
    state().rsp->vertexTestMode = 1;
    state().rsp->vertexTestIndex = 77;

    drawTriangles();

    const DrawCall& c = state().call;
    // The refresh clears the whole mask, so another draw without a change would go on adding to
    // this same call.
    EXPECT_EQ(state().dirtyMask, 0u);
    EXPECT_EQ(c.combineL, 0x00123456u);
    EXPECT_EQ(c.combineH, 0x00ABCDEFu);
    EXPECT_EQ(c.otherModeL, 0x11u);
    EXPECT_EQ(c.otherModeH, 0x00300000u);
    EXPECT_EQ(c.primColor[2], 0.25f);
    EXPECT_EQ(c.primLOD[1], 0.5f);
    EXPECT_EQ(c.primDepth, 0.75f);
    EXPECT_EQ(c.envColor[0], 0.1f);
    EXPECT_EQ(c.fogColor[3], 0.2f);
    EXPECT_EQ(c.fillColor, 0xF801F801u);
    EXPECT_EQ(c.blendColor[1], 0.3f);
    EXPECT_EQ(c.convertK[5], -7);
    EXPECT_EQ(c.keyScale[2], 0.4f);
    EXPECT_EQ(c.scissor, FixedRect(4, 8, 1280, 960));
    EXPECT_EQ(c.scissorLeftOrigin, 512);
    EXPECT_EQ(c.rdpExtendedFlags, 0x5u);
    EXPECT_EQ(c.geometryMode, 0x22u);
    EXPECT_EQ(c.objectRenderMode, 9u);
    EXPECT_EQ(c.vertexTestZMode, 1);
    EXPECT_EQ(c.vertexTestZIndex, 77u);
    // Fill cycle: no tiles.
    EXPECT_EQ(c.rdpTileCount, 0u);
    // The call was dirty before the first triangle, but a call without triangles is dropped rather
    // than stored.
    EXPECT_EQ(closedCalls(), 0u);
}

// Marking an attribute does not close anything by itself; the next primitive does. That is why two
// marks in a row end one call and not two, and why a mark that no primitive follows leaves no
// trace.
TEST_F(StateTest, TwoChangesCloseOneCallCarryingBothBits) {
    drawTriangles(2);
    drawTriangles(1);
    EXPECT_EQ(closedCalls(), 0u) << "no change, no new call";

    rdp().primColorStack[0][0] = 1.0f;
    state().markAttributeDirty(State::PrimColorBit);
    rdp().envColorStack[0][0] = 0.5f;
    state().markAttributeDirty(State::EnvColorBit);
    drawTriangles(4);

    ASSERT_EQ(closedCalls(), 1u);
    const DrawCall& closed = closedCall(0);
    // The first two draws, 2 and 1 triangles, share this call. The 4 drawn after the changes are
    // in the open one.
    EXPECT_EQ(closed.triangleCount, 3u);
    // The mask says why the call ended: bit 12 is the primitive colour, bit 13 the environment
    // colour. It belongs to the closed call, although the new values appear only in the next.
    EXPECT_EQ(closed.closingMask, (1u << 12) | (1u << 13));
    EXPECT_EQ(closed.primColor[0], 0.0f) << "a closed call keeps the state of its first primitive";
    EXPECT_EQ(closed.instanceIndex, 0u);
    EXPECT_EQ(state().call.primColor[0], 1.0f);
    EXPECT_EQ(state().call.envColor[0], 0.5f);
    EXPECT_EQ(state().call.triangleCount, 4u);
    EXPECT_EQ(workload().drawCallCount, 1u);

    // The last call is closed by the end of the frame; a change without a primitive after it
    // emits nothing.
    state().flush();
    ASSERT_EQ(closedCalls(), 2u);
    EXPECT_EQ(closedCall(1).instanceIndex, 1u);
    state().markAttributeDirty(State::FogColorBit);
    state().flush();
    EXPECT_EQ(closedCalls(), 2u);
    // After a flush the open call is back to its empty state, so the next frame's first call
    // inherits neither the triangle count nor the matrix bound.
    EXPECT_EQ(state().call.minModelMatrix, 0xFFFF);
    EXPECT_EQ(state().call.triangleCount, 0u);
}

// Each tile gets its own TMEM word, 100 plus its number, so the word in a request tells which tile
// it came from. Tiles 6, 7 and 8 are asked for, and 8 wraps round to 0, hence 106, 107 and 100.
TEST_F(StateTest, TextureLODTakesTilesFromTheBaseTileWrappingAtEight) {
    for (std::uint8_t t = 0; t < 8; t++) {
        rdp().tiles[t].line = static_cast<std::uint16_t>(t + 1);
        rdp().tiles[t].tmem = static_cast<std::uint16_t>(100 + t);
    }
    rdp().otherModeH = 1u << 16;
    state().call.textureOn = 1;
    state().call.baseTile = 6;
    state().call.drawTileCount = 3;
    drawTriangles();

    ASSERT_EQ(state().call.rdpTileCount, 3u);
    const auto& requests = workload().drawData.tileRequests;
    // Requests and GPU tiles are parallel arrays shared by the whole workload, and a call owns the
    // stretch that starts at rdpTileIndex. The same index therefore has to be valid in both.
    const std::uint32_t first = state().call.rdpTileIndex;
    ASSERT_EQ(requests.size(), first + 3);
    ASSERT_EQ(workload().drawData.rdpTiles.size(), requests.size());
    EXPECT_EQ(requests[first].descriptor.tmem, 106);
    EXPECT_EQ(requests[first + 1].descriptor.tmem, 107);
    EXPECT_EQ(requests[first + 2].descriptor.tmem, 100);
    // Descriptors count TMEM in 64-bit words and the GPU tile in bytes: word 100 becomes byte 800.
    EXPECT_EQ(workload().drawData.rdpTiles[first + 2].address, 800);
}

TEST_F(StateTest, TileRecordsFollowTheDescriptor) {
    struct Case {
        const char* name;
        TileDescriptor tile;
        std::uint8_t valid;
        std::uint8_t exceedsTMEM;
        std::uint16_t sampleWidth;
        // The code is 1 + 3 * s + t, where each axis is 0 for wrap, 1 for mirror and 2 for clamp;
        // 0 means that no sampler reproduces the tile. Wrap in s with mirror in t gives 2. An axis
        // with mask 0 counts as clamp, which is why the first case expects 2 for t although its
        // cmt is 0.
        std::uint32_t nativeSampler;
    };
    // The upper left corner is not a parameter and stays at the descriptor's default. The lower
    // right corner is in quarter texels, so 124 is texel 31.
    const auto tile = [](std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint8_t cms, std::uint8_t cmt,
                         std::uint8_t masks, std::uint8_t maskt, std::uint16_t lrs, std::uint16_t lrt) {
        TileDescriptor d;
        d.fmt = fmt;
        d.siz = siz;
        d.line = line;
        d.cms = cms;
        d.cmt = cmt;
        d.masks = masks;
        d.maskt = maskt;
        d.lrs = lrs;
        d.lrt = lrt;
        return d;
    };
    // A mask of 5 repeats every 32 texels. An lrs of 128 clamps at (128 + 4) / 4 = 33 texels, so
    // the tile must wrap once before it clamps, which no single address mode does. For the size
    // cases, 32 rows of 16 words are 4096 bytes, and 32 rows of 8 words are 2048. A line of 0
    // gives no distance between rows, so the record is invalid.
    const Case cases[] = {
        // Clamp width (124 - 0 + 4) / 4 = 32 equals the mask width: the sampler can clamp.
        {"clamp at the mask", tile(0, 2, 8, 2, 0, 5, 0, 124, 0), 1, 0, 32, 1 + 3 * 2 + 2},
        {"clamp past the mask", tile(0, 2, 8, 2, 0, 5, 0, 128, 0), 1, 0, 32, 0},
        {"wrap and mirror", tile(0, 2, 8, 0, 1, 5, 5, 0, 0), 1, 0, 32, 1 + 3 * 0 + 1},
        {"RGBA32 32 x 32 exceeds its 2 KiB", tile(0, 3, 16, 0, 0, 5, 5, 0, 0), 1, 1, 32, 1},
        {"RGBA16 32 x 32 fits", tile(0, 2, 8, 0, 0, 5, 5, 0, 0), 1, 0, 32, 1},
        {"line 0", tile(0, 2, 0, 0, 0, 5, 5, 0, 0), 0, 0, 0, 0},
    };
    setOneTextureCombiner();
    state().call.textureOn = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdp().tiles[0] = c.tile;
        state().markAttributeDirty(State::TextureBit);
        drawTriangles();
        ASSERT_EQ(state().call.rdpTileCount, 1u);
        // Both references point into arrays that the next refresh extends, so they must not be
        // used after the second drawTriangles of this loop; the check there looks the tile up
        // again through the call's new index.
        const TileRequest& request = workload().drawData.tileRequests[state().call.rdpTileIndex];
        const Vaelo::RDPTile& gpuTile = workload().drawData.rdpTiles[state().call.rdpTileIndex];
        EXPECT_EQ(request.valid, c.valid);
        EXPECT_EQ(request.exceedsTMEM, c.exceedsTMEM);
        EXPECT_EQ(request.sampleWidth, c.sampleWidth);
        EXPECT_EQ(gpuTile.nativeSampler, c.nativeSampler);
        if (c.valid == 0) {
            static const Vaelo::RDPTile zero;
            EXPECT_EQ(std::memcmp(&gpuTile, &zero, sizeof(zero)), 0) << "an invalid tile leaves its RDPTile zero";
        } else {
            EXPECT_EQ(request.descriptor, c.tile);
            // The texture coordinate bounds start as an inverted range, the largest value as
            // minimum and the smallest as maximum, so the first coordinate added would set both.
            // They are still untouched here because drawTriangles only raises a count and supplies
            // no vertices.
            EXPECT_EQ(request.minTexcoord[0], 0x7FFFFFFF);
            EXPECT_EQ(request.maxTexcoord[1], INT32_MIN);
            EXPECT_EQ(gpuTile.stride, c.tile.line * 8);
        }
        // A device that cannot sample a run-time-indexed texture through a sampler gets no
        // sampler code: the shaders read its texels one by one.
        device.capabilities.dynamicallyIndexedSampling = false;
        // A changed capability does not make the call dirty, so without this mark the draw would
        // keep the tile record made while the sampler was allowed.
        state().markAttributeDirty(State::TextureBit);
        drawTriangles();
        EXPECT_EQ(workload().drawData.rdpTiles[state().call.rdpTileIndex].nativeSampler, 0u);
        // The device outlives the iteration, so the next case would otherwise expect a sampler
        // code and get 0.
        device.capabilities.dynamicallyIndexedSampling = true;
    }
}

// With texturing off, the lower right corner is replaced by the upper left one, 8 and 12 instead
// of 60, and the mode becomes clamp, so every coordinate ends on the first texel. The corners stay
// in the descriptor's units.
TEST_F(StateTest, TileWithoutTexturingClampsToItsFirstTexel) {
    setOneTextureCombiner();
    TileDescriptor d;
    d.line = 8;
    d.siz = 2;
    d.masks = 4;
    d.maskt = 4;
    d.shifts = 2;
    d.shiftt = 12;
    d.uls = 8;
    d.ult = 12;
    d.lrs = 60;
    d.lrt = 60;
    rdp().tiles[0] = d;
    state().call.textureOn = 0;
    drawTriangles();
    const Vaelo::RDPTile& gpuTile = workload().drawData.rdpTiles[state().call.rdpTileIndex];
    EXPECT_EQ(gpuTile.lrs, 8.0f);
    EXPECT_EQ(gpuTile.lrt, 12.0f);
    EXPECT_EQ(gpuTile.cms, 2);
    // Masks and shifts are stored ready for use: mask 4 becomes 1 << 4 = 16 texels. A shift of 2
    // divides by 4, giving 0.25, while shifts above 10 go the other way: 12 multiplies by 2 to the
    // power 16 - 12, which is 16.
    EXPECT_EQ(gpuTile.masks, 16);
    EXPECT_EQ(gpuTile.shifts, 0.25f);
    EXPECT_EQ(gpuTile.shiftt, 16.0f);
}

TEST_F(StateTest, TileSamplesAFramebufferCopyOnlyWithCopyWithGPU) {
    // TMEM words 0-63 came from a 16-texel-wide region of a 16-bit framebuffer.
    std::vector<Vaelo::TMEMFramebufferLoad*> added;
    state().framebufferManager.insertTMEMCopies(ColorAddress, 0, 64, 511, false, true, &added);
    ASSERT_EQ(added.size(), 1u);
    // The region and target id are filled in by hand, because no load command ran that would have
    // described them.
    added[0]->tileCopy = {ColorAddress, 2, 0, 0, 0, 16, 16, 16, 0};
    added[0]->copyTargetId = 7;

    setOneTextureCombiner();
    state().call.textureOn = 1;
    // The tile covers exactly the words registered above: 4 words a row are 16 texels of 16 bits,
    // and 16 rows of them are 64 words.
    TileDescriptor d;
    d.siz = 2;
    d.line = 4;
    d.masks = 4;
    d.maskt = 4;
    rdp().tiles[0] = d;
    rdp().tileTextures[0] = 0xABCD;

    for (const bool copyWithGPU : {true, false}) {
        SCOPED_TRACE(copyWithGPU ? "copy with GPU" : "without");
        harness.emulatorConfig.framebufferCopyWithGPU = copyWithGPU;
        state().markAttributeDirty(State::TextureBit);
        drawTriangles();
        const TileRequest& request = workload().drawData.tileRequests[state().call.rdpTileIndex];
        EXPECT_EQ(request.readsFramebuffer, 1);
        EXPECT_EQ(request.usesFramebufferCopy, copyWithGPU ? 1 : 0);
        // The request names the copy's target, 7, when the GPU copy is used, and otherwise the
        // texture already held for the tile. readsFramebuffer is set both ways, so it tells where
        // the texels came from and not how they are sampled.
        EXPECT_EQ(request.texture, copyWithGPU ? 7u : 0xABCDu);
        if (copyWithGPU) {
            EXPECT_EQ(request.copyWidth, 16);
            EXPECT_EQ(request.copySiz, 2);
            // The tile and the copied framebuffer have the same texel size, so the copy can be
            // sampled as it is.
            EXPECT_EQ(request.reinterpretsCopy, 0);
        }
    }
}

// A call owns the load operations added since the one before it. The list grows from 2 entries to
// 5, so the first call gets 0 to 1 and the second starts at 2 with a count of 3. The range is
// taken when the call is refreshed, so closing the first call does not extend it.
TEST_F(StateTest, TileRecordsCollectTheLoadsMadeSinceThePreviousCall) {
    setOneTextureCombiner();
    rdp().tiles[0].line = 8;
    workload().drawData.loadOperations.resize(2);
    drawTriangles();
    EXPECT_EQ(state().call.loadStart, 0u);
    EXPECT_EQ(state().call.loadCount, 2u);

    workload().drawData.loadOperations.resize(5);
    state().markAttributeDirty(State::TextureBit);
    drawTriangles();
    EXPECT_EQ(closedCall(0).loadCount, 2u);
    EXPECT_EQ(state().call.loadStart, 2u);
    EXPECT_EQ(state().call.loadCount, 3u);
}

// Combiner fields, from the decode tables: positions and widths of the eight RGB and eight alpha
// inputs. Every input not named is set to a value that decodes to zero.
struct CombinerInputs {
    // The array index is the cycle, 0 for the first and 1 for the second. The defaults are the
    // highest value of each field, so an untouched object yields 0x00FFFFFF and 0xFFFFFFFF.
    std::uint32_t rgbA[2] = {15, 15};
    std::uint32_t rgbB[2] = {15, 15};
    std::uint32_t rgbC[2] = {31, 31};
    std::uint32_t rgbD[2] = {7, 7};
    std::uint32_t alphaA[2] = {7, 7};
    std::uint32_t alphaB[2] = {7, 7};
    std::uint32_t alphaC[2] = {7, 7};
    std::uint32_t alphaD[2] = {7, 7};

    // SETCOMBINE's two words.
    std::uint32_t w0() const {
        // The fields of the two cycles are spread over both words: this one holds a and c of the
        // first cycle, for colour and alpha, but only the colour a and c of the second. The second
        // cycle's alpha a and c are in the other word.
        return rgbA[0] << 20 | rgbC[0] << 15 | alphaA[0] << 12 | alphaC[0] << 9 | rgbA[1] << 5 | rgbC[1];
    }
    std::uint32_t w1() const {
        return rgbB[0] << 28 | rgbB[1] << 24 | alphaA[1] << 21 | alphaC[1] << 18 | rgbD[0] << 15 | alphaB[0] << 12 |
               alphaD[0] << 9 | rgbD[1] << 6 | alphaB[1] << 3 | alphaD[1];
    }
};

TEST(StateCombiner, DecodeTablesMapEveryInput) {
    struct Case {
        std::uint32_t input;
        std::uint32_t raw;
        std::uint32_t color;
    };
    // The same raw number can mean different things by position: raw 6 decodes to 19 in a and d,
    // to 6 in b and to 7 in c. Code 20 is the colour zero.
    const Case colorCases[] = {{0, 5, 5},   {0, 6, 19},  {0, 7, 16}, {0, 8, 20}, {1, 6, 6},
                               {1, 7, 17},  {1, 9, 20},  {2, 5, 5},  {2, 6, 7},  {2, 14, 15},
                               {2, 15, 18}, {2, 16, 20}, {3, 5, 5},  {3, 6, 19}, {3, 7, 20}};
    for (const Case& c : colorCases) {
        for (std::uint32_t cycle = 0; cycle < 2; cycle++) {
            CombinerInputs inputs;
            // The order of this array is the input numbering that the decoder takes: 0 to 3 for a,
            // b, c and d. Only one field of one cycle is changed, so a decoder that reads the
            // other cycle's bits finds a field that decodes to zero.
            std::uint32_t* fields[] = {inputs.rgbA, inputs.rgbB, inputs.rgbC, inputs.rgbD};
            fields[c.input][cycle] = c.raw;
            EXPECT_EQ(State::decodeColorInput(inputs.w0(), inputs.w1(), c.input, cycle), c.color)
                << "input " << c.input << " raw " << c.raw << " cycle " << cycle;
        }
    }
    // Alpha has its own codes, with 9 as zero. Here c differs most from the others: raw 0 is code
    // 6 in c but code 0 in d.
    const Case alphaCases[] = {{0, 5, 5}, {0, 6, 8}, {0, 7, 9}, {1, 6, 8}, {2, 0, 6},
                               {2, 3, 3}, {2, 6, 7}, {2, 7, 9}, {3, 0, 0}, {3, 6, 8}};
    for (const Case& c : alphaCases) {
        for (std::uint32_t cycle = 0; cycle < 2; cycle++) {
            CombinerInputs inputs;
            std::uint32_t* fields[] = {inputs.alphaA, inputs.alphaB, inputs.alphaC, inputs.alphaD};
            fields[c.input][cycle] = c.raw;
            EXPECT_EQ(State::decodeAlphaInput(inputs.w0(), inputs.w1(), c.input, cycle), c.color)
                << "alpha input " << c.input << " raw " << c.raw << " cycle " << cycle;
        }
    }
    // An input number past d decodes to zero instead of reading some other field.
    EXPECT_EQ(State::decodeColorInput(0, 0, 4, 0), 20u);
    EXPECT_EQ(State::decodeAlphaInput(0, 0, 4, 0), 9u);
}

TEST(StateCombiner, UsesTexelPerCycleType) {
    // The cycle type is the two-bit field at bit 20 of the high other-mode word.
    constexpr std::uint32_t oneCycle = 0, twoCycle = 1u << 20, copy = 2u << 20, fill = 3u << 20;
    CombinerInputs none;
    CombinerInputs secondA1; // second cycle RGB a = texel 0
    secondA1.rgbA[1] = 1;
    CombinerInputs secondB2; // second cycle RGB b = texel 1
    secondB2.rgbB[1] = 2;
    CombinerInputs secondC9; // second cycle RGB c = texel 1 alpha
    secondC9.rgbC[1] = 9;
    CombinerInputs firstA1; // first cycle RGB a = texel 0
    firstA1.rgbA[0] = 1;
    CombinerInputs secondAlphaA2; // second cycle alpha a = texel 1 alpha
    secondAlphaA2.alphaA[1] = 2;
    CombinerInputs firstD2; // first cycle RGB d = texel 1
    firstD2.rgbD[0] = 2;

    struct Case {
        const char* name;
        CombinerInputs combine;
        std::uint32_t otherModeH;
        bool force;
        bool texel0;
        bool texel1;
    };
    const Case cases[] = {
        // Copy always samples texel 0 and never texel 1, whatever the combiner.
        {"copy, none", none, copy, false, true, false},
        {"copy, texel 1 named", secondB2, copy, true, true, false},
        {"fill", secondA1, fill, true, false, false},
        // One cycle: any texel input of the second cycle means texel 0 only.
        {"one cycle, none", none, oneCycle, false, false, false},
        {"one cycle, texel 0", secondA1, oneCycle, false, true, false},
        {"one cycle, texel 1", secondB2, oneCycle, false, true, false},
        {"one cycle, texel 1 alpha in c", secondC9, oneCycle, false, true, false},
        {"one cycle ignores the first cycle", firstA1, oneCycle, false, false, false},
        // Forced: the second cycle as the hardware reads it.
        {"forced one cycle, texel 1", secondB2, oneCycle, true, false, true},
        {"forced one cycle, texel 1 alpha in c", secondC9, oneCycle, true, false, true},
        {"forced one cycle, texel 0", secondA1, oneCycle, true, true, false},
        // Two cycles: the second cycle's texel 0 input reads texel 1, and the other way round.
        {"two cycles, first texel 0", firstA1, twoCycle, false, true, false},
        {"two cycles, first texel 1", firstD2, twoCycle, false, false, true},
        {"two cycles, second texel 0 input", secondA1, twoCycle, false, false, true},
        {"two cycles, second texel 1 input", secondB2, twoCycle, false, true, false},
        {"two cycles, second alpha texel 1", secondAlphaA2, twoCycle, false, true, false},
    };
    // The same combiner gives different answers by mode. With texel 1 in the second cycle's b, one
    // cycle reports texel 0, forced one cycle reports texel 1, and two cycles report texel 0
    // because the second cycle sees the texels swapped. Each case asks about both texels, so a
    // wrong swap fails twice.
    for (const Case& c : cases) {
        EXPECT_EQ(State::combinerUsesTexel(c.combine.w0(), c.combine.w1(), c.otherModeH, 0, c.force), c.texel0)
            << c.name;
        EXPECT_EQ(State::combinerUsesTexel(c.combine.w0(), c.combine.w1(), c.otherModeH, 1, c.force), c.texel1)
            << c.name;
    }
}

TEST_F(StateTest, CallGroupsRecordTheirCallsOnce) {
    // Only the addresses of these two variables are used, as owners to tell groups apart.
    int background = 0;
    int rectangle = 0;
    drawTriangles();
    state().beginCallGroup(&background);
    EXPECT_EQ(closedCalls(), 1u) << "opening a group closes the call before it";

    drawTriangles();
    state().markAttributeDirty(State::FillColorBit);
    drawTriangles();
    // Opening the group again for the same owner, with no call drawn in between, must not leave a
    // second record. By now the fill colour change has closed one call and this sequence closes
    // the other, which makes the count of 2. The first call is number 1 because call 0 was drawn
    // before the group opened.
    state().beginCallGroup(&background);
    state().endCallGroup();
    ASSERT_EQ(workload().callGroups.size(), 1u);
    const Vaelo::CallGroup& group = workload().callGroups[0];
    EXPECT_EQ(group.firstPair, 0u);
    EXPECT_EQ(group.firstProjection, 0u);
    EXPECT_EQ(group.firstCall, 1u);
    EXPECT_EQ(group.count, 2u);
    EXPECT_EQ(group.owner, &background);
    EXPECT_EQ(state().callGroup.owner, nullptr);

    // A group without calls is not recorded; ending without a group does nothing.
    state().beginCallGroup(&rectangle);
    state().endCallGroup();
    state().endCallGroup();
    EXPECT_EQ(workload().callGroups.size(), 1u);
}

TEST_F(StateTest, ReturnStackIsBoundedAndEmptyPopsNull) {
    EXPECT_EQ(state().popReturnAddress(), nullptr);
    // One element more than the stack can hold, so that the refused push also passes a real
    // address. The vector is not resized afterwards, which keeps the pushed pointers valid.
    std::vector<Vaelo::DisplayList> commands(State::returnStackLimit + 1);
    for (std::size_t i = 0; i < State::returnStackLimit; i++) {
        EXPECT_TRUE(state().pushReturnAddress(&commands[i]));
    }
    EXPECT_FALSE(state().pushReturnAddress(&commands.back())) << "a push past the bound is refused";
    EXPECT_EQ(state().returnStack.size(), State::returnStackLimit);
    // The refused push left the stack as it was: the top is still the last address that was
    // accepted.
    EXPECT_EQ(state().popReturnAddress(), &commands[State::returnStackLimit - 1]);
    EXPECT_EQ(state().popReturnAddress(), &commands[State::returnStackLimit - 2]);
}

TEST_F(StateTest, InterruptsSetTheirMIBitAndTellTheHost) {
    state().raiseSPInterrupt();
    EXPECT_EQ(harness.miInterrupt, 0x01u);
    EXPECT_EQ(harness.interruptChecks, 1u);
    state().raiseDPInterrupt();
    // Bits accumulate: the DP interrupt adds 0x20 to the pending SP bit 0x01, giving 0x21, and the
    // host is told once for each raise.
    EXPECT_EQ(harness.miInterrupt, 0x21u);
    EXPECT_EQ(harness.interruptChecks, 2u);
}

// Every field is first moved away from its default, so that a field the reset leaves alone shows.
// The opcode is kept by the interpreter and not by the State, and is cleared through its own call
// here.
TEST_F(StateTest, ExtendedOverridesReturnToTheirDefaultsAfterReset) {
    state().setFramerateOverride(30);
    state().setRenderToRAM(0);
    state().setExtendedScale(2.0f);
    state().setDirectAddressing(true);
    state().vertexTestActive = 1;
    state().setExtendedOpcode(0x7A);
    EXPECT_EQ(harness.interpreter.extendedOpcode, 0x7A);
    state().rsp->forceBranch = 1;
    state().rsp->viewportAlignmentOrigin = 512;
    rdp().extendedFlags = 0xF;
    rdp().scissorAlignment.originLeft = 0;

    state().clearExtendedOpcode();
    state().reset();

    EXPECT_EQ(harness.interpreter.extendedOpcode, 0);
    EXPECT_EQ(state().framerateOverride, 0xFFFF);
    EXPECT_EQ(state().renderToRAMOverride, 0xFF);
    EXPECT_EQ(state().extendedScale, 1.0f);
    EXPECT_EQ(state().directAddressing, 0);
    EXPECT_EQ(state().vertexTestActive, 0);
    EXPECT_EQ(state().rsp->forceBranch, 0);
    EXPECT_EQ(state().rsp->viewportAlignmentOrigin, 0x800);
    EXPECT_EQ(rdp().extendedFlags, 0u);
    EXPECT_EQ(rdp().scissorAlignment, Vaelo::RDPAlignment());
}

TEST_F(StateTest, FullSyncClosesTheFrameAndItsOverrides) {
    // A frame without draws: nothing to close, nothing to submit.
    state().fullSync();
    // An empty frame is still committed and counted; it simply has no pairs.
    EXPECT_EQ(harness.committedWorkload().pairCount, 0u);
    EXPECT_EQ(harness.committedWorkload().submittedPairCount, 0u);
    EXPECT_EQ(state().fullSyncCount, 1u);

    drawTriangles(2);
    state().setRenderToRAM(0);
    state().setFramerateOverride(30);
    state().fullSync();
    // Fetched after the second full sync, since each sync commits a different workload. The sync
    // itself closed the open call and submitted the pair, with 5 as the reason, so nothing here
    // flushes beforehand.
    const Workload& committed = harness.committedWorkload();
    EXPECT_EQ(committed.pairs[0].drawCallCount, 1u);
    EXPECT_EQ(committed.submittedPairCount, 1u);
    EXPECT_EQ(committed.pairs[0].endReason, 5u);
    EXPECT_EQ(workload().pairCount, 0u) << "the next frame starts empty";
    EXPECT_EQ(state().renderToRAMOverride, 0xFF) << "the next frame follows the configuration again";
    EXPECT_EQ(state().framerateOverride, 0xFFFF);
    EXPECT_EQ(state().fullSyncCount, 2u);
}

// Mode 1 opens the test, 2 ends it, and 0 is an ordinary call. The calls carrying modes 1 and 2
// are not counted themselves, nor are the triangle before and the 7 after. Only the 5 between
// remain, and 5 * 3 = 15 indices.
TEST_F(StateTest, VertexTestCountsTheIndicesDrawnInsideIt) {
    drawTriangles();
    state().rsp->vertexTestMode = 1;
    state().markAttributeDirty(State::VertexTestBit);
    drawTriangles(1);
    state().rsp->vertexTestMode = 0;
    state().markAttributeDirty(State::VertexTestBit);
    drawTriangles(5);
    state().rsp->vertexTestMode = 2;
    state().markAttributeDirty(State::VertexTestBit);
    drawTriangles(1);
    state().rsp->vertexTestMode = 0;
    state().markAttributeDirty(State::VertexTestBit);
    drawTriangles(7);
    state().flush();
    EXPECT_EQ(workload().testedIndexCount, 15u) << "the five triangles between begin and end";
    EXPECT_EQ(state().vertexTestActive, 0);
}

TEST_F(StateTest, SubmittingAPairRecordsWhatItWroteOnce) {
    Workload& w = workload();
    // Pair 0: fill rectangles into the next pair's depth image as 16-bit colour.
    w.addFramebufferPair(DepthAddress, 0, 2, 320, DepthAddress);
    state().rdp->otherModeH = 3u << 20;
    state().markAttributeDirty(State::OtherModeBit);
    drawTriangles(2, Projection::Rectangle);
    // drawTriangles does not track the covered area, so the test sets it before submitting.
    // Rectangles are in quarter pixels, hence the factor 4.
    w.pairs[0].drawnRect = FixedRect(0, 0, 320 * 4, 240 * 4);
    // Submission looks at the pair's stored calls, so the open one has to be closed first.
    state().flush();
    state().submitFramebufferPair(3);
    EXPECT_EQ(w.submittedPairCount, 1u);
    EXPECT_EQ(w.pairs[0].endReason, 3u);
    EXPECT_TRUE(w.pairs[0].onlyFillRectangles);

    // Pair 1 draws one row 40 pixels wide and tests depth.
    w.addFramebufferPair(ColorAddress, 0, 2, 320, DepthAddress);
    state().rdp->otherModeH = 0;
    state().rdp->otherModeL = 0x10;
    state().markAttributeDirty(State::OtherModeBit);
    drawTriangles(1);
    state().flush();
    w.pairs[1].drawnRect = FixedRect(0, 0, 40 * 4, 4);
    // This state is gathered on the State between submissions. Submitting moves it into the pair,
    // and the pending lists must be empty afterwards so that the next pair does not carry it a
    // second time.
    state().displayListAddress = 0x123400;
    state().displayListCount = 9;
    state().pendingFramebufferOperations.resize(2);
    state().discardedFramebufferAddresses.push_back(0x300000);
    EXPECT_TRUE(state().hasPendingFramebufferOperations());
    state().submitFramebufferPair(5);

    EXPECT_EQ(w.submittedPairCount, 2u);
    // The flag lands on the earlier pair only now: pair 0 drew nothing but fills, and its colour
    // address turns out to be pair 1's depth image.
    EXPECT_EQ(w.pairs[0].flags & FramebufferPair::depthOnlyFlag, FramebufferPair::depthOnlyFlag)
        << "the fill pair cleared this pair's depth image";
    const Vaelo::Framebuffer* color = state().framebufferManager.findFramebuffer(ColorAddress);
    ASSERT_NE(color, nullptr);
    // One row of 40 pixels at 2 bytes is 80 bytes, not the 640 of a full row.
    EXPECT_EQ(color->rdramByteSize, 80u) << "a one-row pair writes only its drawn columns";
    EXPECT_EQ(color->lastFormat, 0);
    EXPECT_EQ(w.pairs[1].displayListAddress, 0x123400u);
    EXPECT_EQ(w.pairs[1].displayListCount, 9u);
    EXPECT_EQ(w.pairs[1].fbOperations[FramebufferPair::operationsBeforeDraws].size(), 2u);
    EXPECT_EQ(w.pairs[1].discardedAddresses, std::vector<std::uint32_t>{0x300000});
    EXPECT_FALSE(state().hasPendingFramebufferOperations());
    EXPECT_EQ(rdp().colorImageChanged, 1);
    EXPECT_EQ(rdp().depthImageChanged, 1);

    // Nothing left to submit.
    state().submitFramebufferPair(5);
    // A submission with no new pair changes nothing, neither the count nor the reason already
    // recorded.
    EXPECT_EQ(w.submittedPairCount, 2u);
    EXPECT_EQ(w.pairs[1].endReason, 5u);
}

// From two rows on, the columns between the rows lie inside the written span, so the full width
// counts: 320 pixels * 2 bytes * 2 rows = 1280 bytes, even though only 40 columns were drawn.
TEST_F(StateTest, FullRowsWriteTheWholeWidth) {
    Workload& w = workload();
    drawTriangles();
    state().flush();
    w.pairs[0].drawnRect = FixedRect(0, 0, 40 * 4, 2 * 4);
    state().submitFramebufferPair(5);
    const Vaelo::Framebuffer* color = state().framebufferManager.findFramebuffer(ColorAddress);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->rdramByteSize, 320u * 2 * 2);
}

TEST_F(StateTest, WritesPastTheAddressSpaceSaturateInsteadOfWrapping) {
    Workload& w = workload();
    drawTriangles();
    state().flush();
    // 640 bytes a row over half a billion rows: far more than 32 bits hold.
    w.pairs[0].drawnRect = FixedRect(0, 0, 320 * 4, 0x7FFFFFF0);
    state().submitFramebufferPair(5);
    const Vaelo::Framebuffer* color = state().framebufferManager.findFramebuffer(ColorAddress);
    ASSERT_NE(color, nullptr);
    // The bottom edge is 536870908 rows, about 3.4 * 10^11 bytes. The size stops at the distance
    // from the image to the last 32-bit address, so address plus size still fits in 32 bits.
    EXPECT_EQ(color->rdramByteSize, 0xFFFFFFFFu - ColorAddress);
}

TEST_F(StateTest, RDRAMSyncRunsOnceUntilRearmed) {
    Vaelo::Framebuffer& framebuffer = state().framebufferManager.updateFramebuffer(ColorAddress, 2, 16, 4);
    framebuffer.rdramByteSize = 16 * 4 * 2;
    // The stored hash is made to match memory as it is, so the first sync finds no difference and
    // the later write of one halfword is the only change to detect.
    framebuffer.rdramHash =
        state().framebufferManager.hashSpan(harness.rdram.data(), ColorAddress, framebuffer.rdramByteSize);

    state().syncFramebuffersFromRDRAM();
    EXPECT_FALSE(state().rdramSyncArmed);
    EXPECT_EQ(workload().rdramSnapshot.snapshots().size(), 1u);
    EXPECT_TRUE(state().cpuChangedFramebuffers.empty());

    harness.rdram.writeHalf(ColorAddress + 2, 0xFFFF);
    state().syncFramebuffersFromRDRAM();
    EXPECT_EQ(workload().rdramSnapshot.snapshots().size(), 1u) << "not armed: nothing is looked at";
    EXPECT_TRUE(state().cpuChangedFramebuffers.empty());

    // Arming again is what lets the earlier write be noticed. It was not lost, because the
    // comparison is against the stored hash and not against a record of writes.
    state().rdramSyncArmed = true;
    state().syncFramebuffersFromRDRAM();
    EXPECT_EQ(workload().rdramSnapshot.snapshots().size(), 2u);
    ASSERT_EQ(state().cpuChangedFramebuffers.size(), 1u);
    EXPECT_EQ(state().cpuChangedFramebuffers[0], &framebuffer);
    EXPECT_TRUE(state().hasPendingFramebufferOperations()) << "the next pair carries the CPU's change";
}

// The end of a span may equal the size of memory but not pass it: 16 bytes at Size - 16 are
// accepted and 17 are refused.
TEST_F(StateTest, FromRDRAMChecksTheWholeSpan) {
    EXPECT_EQ(state().fromRDRAM(0, 16), harness.rdram.data());
    EXPECT_EQ(state().fromRDRAM(RDRAMImage::Size - 16, 16), harness.rdram.data() + RDRAMImage::Size - 16);
    EXPECT_EQ(state().fromRDRAM(RDRAMImage::Size - 16, 17), nullptr);
    EXPECT_EQ(state().fromRDRAM(RDRAMImage::Size, 1), nullptr);
    // A direct address with the top bit set is far outside, and a length that wraps is too.
    EXPECT_EQ(state().fromRDRAM(0x80001000, 4), nullptr);
    // In 32 bits, 16 + 0xFFFFFFFF wraps to 15, which would look like a small span inside memory.
    EXPECT_EQ(state().fromRDRAM(16, 0xFFFFFFFF), nullptr);
}

TEST_F(StateTest, AccessesOutsideRDRAMAreReportedOncePerDisplayList) {
    testing::internal::CaptureStderr();
    state().warnOutsideRDRAM("texture load", 0x80001000, 64);
    state().warnOutsideRDRAM("texture load", 0x80002000, 64);
    // The count of display lists is what allows the next report. The second access above fell in
    // the same list as the first and is dropped, even though its address differs.
    state().displayListCount++;
    state().warnOutsideRDRAM("light", 0x01000000, 16);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.find("[WARN] "), 0u);
    EXPECT_NE(output.find("texture load of 64 bytes at 0x80001000"), std::string::npos);
    EXPECT_EQ(output.find("0x80002000"), std::string::npos);
    EXPECT_NE(output.find("light of 16 bytes at 0x01000000"), std::string::npos);
}

TEST_F(StateTest, MultisamplingFollowsTheUserConfiguration) {
    EXPECT_EQ(state().sampleCountIndex, 0);
    device.capabilities.sampleLocations = true;
    harness.userConfig.antialiasing = Vaelo::UserConfiguration::Antialiasing::MSAA4X;
    // This target is built without multisampling, so it no longer fits once the sample count
    // changes. The update has to drop it, which the null check at the end confirms.
    state().dummyRenderTarget =
        std::make_unique<Vaelo::RenderTarget>(0, Vaelo::RenderTarget::DepthType, Vaelo::RenderMultisampling(), false);
    state().updateMultisampling();
    EXPECT_EQ(state().renderTargetManager.getMultisampling().sampleCount, 4u);
    // The index is the base-two logarithm of the sample count: 0 for one sample, 2 for four.
    EXPECT_EQ(state().sampleCountIndex, 2);
    EXPECT_EQ(state().dummyRenderTarget, nullptr);
}

} // namespace
