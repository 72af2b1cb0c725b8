// The full sync and the screen update through the State harness on the recording device: what a
// committed workload carries, how each call's shader description is formed, the texture replay,
// materials, and when a VI update queues a present request.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "vaelo/full_sync_phases.h"
#include "vaelo/full_sync_progress.h"
#include "vaelo/present_queue.h"
#include "vaelo/raster_shader.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/texture_cache.h"
#include "vaelo/time_source.h"
#include "vaelo/tmem_hash.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace state_full_sync {

// Drives `State::fullSync` and `State::updateScreen` against a harness with a recording device,
// then checks what they leave behind. Full sync tests append calls to the open workload with
// `addCall`, commit it with `sync()` and read it back through `committed()`; screen tests change
// the VI registers or RDRAM and inspect the requests in the present queue. `sync()` pairs each
// commit with releasing the queues, so several frames can run in one test. A few tests need no
// frame and call one function or timer directly with values worked out by hand.
constexpr std::uint32_t ColorAddress = 0x100000;
constexpr std::uint32_t DepthAddress = 0x200000;
// The cycle type is a two-bit field at bits 20-21 of `otherModeH`: 0 is one cycle, 1 two cycles, 3
// fill. The LOD bit below belongs to the same word, while `ForceBlend` is a bit of `otherModeL`,
// so the two groups must not be mixed in one word.
constexpr std::uint32_t TwoCycle = 1u << 20;
constexpr std::uint32_t FillCycle = 3u << 20;
constexpr std::uint32_t TextureLOD = 1u << 16;
constexpr std::uint32_t ForceBlend = 1u << 14;

// A 320 x 240 16-bit picture of the framebuffer at `ColorAddress`.
VI standardVI() {
    return testing::picture320x240(ColorAddress);
}

// Appends a closed call with the given tiles to the current pair's projection of `type`.
DrawCall& addCallTo(testing::StateHarness& harness, std::uint32_t type, DrawCall call = {},
                    std::initializer_list<TileRequest> tiles = {}, std::initializer_list<RDPTile> gpuTiles = {}) {
    Workload& w = harness.workload();
    // A pair is made only when the workload has none, so a test that needs another width or
    // address adds its own pair first and the call then lands in that one.
    if (w.pairCount == 0) {
        w.addFramebufferPair(ColorAddress, 0, 2, 320, DepthAddress);
    }
    FramebufferPair& pair = w.pairs[w.currentFramebufferPairIndex()];
    // Consecutive calls of one type share a projection; a change of type opens a new one. Two
    // perspective calls followed by a rectangle give projection 0 with two calls and projection 1
    // with one.
    if (!pair.isLastProjection(0, type)) {
        pair.addProjection(0, type);
    }
    DrawData& data = w.drawData;
    // Must be read before the insert below: the size at this moment is the index of the call's
    // first tile.
    call.rdpTileIndex = static_cast<std::uint32_t>(data.tileRequests.size());
    call.rdpTileCount = static_cast<std::uint32_t>(tiles.size());
    data.tileRequests.insert(data.tileRequests.end(), tiles);
    data.rdpTiles.insert(data.rdpTiles.end(), gpuTiles);
    // Keeps `rdpTiles` parallel to `tileRequests`, since one index addresses both. Requests given
    // without a GPU tile get a default one, and GPU tiles beyond the number of requests are cut
    // off.
    data.rdpTiles.resize(data.tileRequests.size());
    // A default call has zero triangles; it gets one so that it counts as a drawing call.
    if (call.triangleCount == 0) {
        call.triangleCount = 1;
    }
    pair.addDrawCall(call);
    // The returned reference is to the call stored in the projection, not to the by-value
    // parameter, which is gone once the function returns.
    Projection& projection = pair.projections[pair.projectionCount - 1];
    return projection.drawCalls[projection.drawCallCount - 1];
}

// Owns the device and the harness for one test. `workload()` is the slot being filled and
// `committed()` the one handed over last, so expectations about a frame go through `committed()`
// once `sync()` has run.
class StateFullSyncTest : public ::testing::Test {
protected:
    State& state() { return *harness.state; }
    Workload& workload() { return harness.workload(); }
    Workload& committed() { return harness.committedWorkload(); }

    DrawCall& addCall(std::uint32_t type, DrawCall call = {}, std::initializer_list<TileRequest> tiles = {},
                      std::initializer_list<RDPTile> gpuTiles = {}) {
        return addCallTo(harness, type, call, tiles, gpuTiles);
    }

    void SetUp() override {
        // The texture path without the GPU render of the frame; render to RDRAM has tests of
        // its own.
        harness.emulatorConfig.framebufferRenderToRAM = false;
    }

    // Full sync, then the queue threads' part, so that the next frame can be committed too.
    void sync() {
        state().fullSync();
        harness.releaseQueues();
    }

    // Declared before the harness, which holds its address: the device is built first and
    // destroyed last.
    testing::MockRenderDevice device;
    testing::StateHarness harness{&device};
};

// A 16 x 16 tile whose line of 4 TMEM words is 32 bytes, exactly one row of 16 texels at 16 bits.
// Callers that need another size, format or an oversized tile change the returned copy.
TileRequest validTile(std::uint8_t cms = 0, std::uint8_t cmt = 0) {
    TileRequest tile;
    tile.valid = 1;
    tile.descriptor.cms = cms;
    tile.descriptor.cmt = cmt;
    tile.descriptor.line = 4;
    tile.sampleWidth = 16;
    tile.sampleHeight = 16;
    return tile;
}

// The first commit of a fresh state: the identifiers start at 1 for the workload, and the present
// identifier stays 0 because no screen update has queued anything yet. The debugger's view
// settings travel in the workload's `partial` part.
TEST_F(StateFullSyncTest, FrameWithoutDrawsIsCommittedWithItsHeaderAndFrameRate) {
    state().debugger.viewFramebuffer = 2;
    state().debugger.interpolationWeight = 0.5f;
    state().fullSync();
    EXPECT_EQ(harness.workloadQueue->writeCursor, 1u);
    EXPECT_EQ(committed().pairCount, 0u);
    EXPECT_EQ(committed().workloadId, 1u);
    EXPECT_EQ(committed().presentId, 0u);
    EXPECT_FALSE(committed().repeat);
    EXPECT_EQ(committed().partial.lastPairIndex, 2);
    EXPECT_EQ(committed().partial.repeatWeight, 0.5f);
    EXPECT_EQ(workload().frameNumber, 1u) << "the next slot takes the frame its full sync counts textures in";
    EXPECT_EQ(state().fullSyncCount, 1u);

    struct Case {
        const char* name;
        std::uint16_t override;
        std::uint32_t counts[3];
        std::uint32_t rate;
    };
    const Case cases[] = {
        {"override wins over the history", 30, {1, 1, 1}, 30},
        {"three equal VI counts", State::noFramerateOverride, {2, 2, 2}, 30},
        {"counts that differ", State::noFramerateOverride, {2, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        // Three counts are pushed per case, so the most recent three are the case's own. Counts of
        // 2 give 60 / 2 = 30; counts of 1 would mean 60, so the 30 of the first case can only come
        // from the override. Uneven counts give 0, no known rate.
        for (const std::uint32_t count : c.counts) {
            state().viHistory.pushVICount(count);
        }
        // Set in every pass, because the override of the first case would otherwise stay in the
        // state and decide the later ones.
        state().setFramerateOverride(c.override);
        sync();
        EXPECT_EQ(committed().gameFrameRate, c.rate) << c.name;
    }
}

// Framebuffer operations are stored per pair, so a frame with pending operations but no draws
// needs a pair to carry them. It is built from the RDP's current colour and depth images, given
// here values unlike those `addCallTo` uses.
TEST_F(StateFullSyncTest, PendingOperationsWithoutAPairGetOneFromTheCurrentImages) {
    state().rdp->colorImage = {0x300000, 0, 3, 256};
    state().rdp->depthImageAddress = 0x380000;
    FramebufferOperation operation;
    operation.type = FramebufferOperation::ChangeDraw;
    state().pendingFramebufferOperations.push_back(operation);
    state().discardedFramebufferAddresses.push_back(0x123400);
    sync();
    ASSERT_EQ(committed().pairCount, 1u);
    const FramebufferPair& pair = committed().pairs[0];
    EXPECT_EQ(pair.colorAddress, 0x300000u);
    EXPECT_EQ(pair.colorSize, 3);
    EXPECT_EQ(pair.colorWidth, 256);
    EXPECT_EQ(pair.depthAddress, 0x380000u);
    // The operation goes into the list run before the pair's draws, and the discarded address
    // moves to the same pair.
    EXPECT_EQ(pair.fbOperations[FramebufferPair::operationsBeforeDraws].size(), 1u);
    EXPECT_EQ(pair.discardedAddresses, std::vector<std::uint32_t>{0x123400});
    // The pending list must be empty after the move, or the next frame would carry the operation a
    // second time.
    EXPECT_FALSE(state().hasPendingFramebufferOperations());
}

// `analyzeBlender` sees only the two mode words. Modes 1 and 2 need two cycles, FORCE_BL and
// memory in both M fields; they differ in the first P, which is 0 for mode 1 and 2 (blend colour)
// for mode 2. The warning marks P = 1 with B = 1, memory weighted by memory alpha, in a cycle that
// really blends: without FORCE_BL the first of two cycles still does, a single cycle does not.
TEST_F(StateFullSyncTest, BlenderAnalysisPicksTheFastPathOrWarns) {
    struct Case {
        const char* name;
        std::uint32_t otherModeL;
        std::uint32_t otherModeH;
        std::uint32_t mode;
        bool warning;
    };
    // Blender fields: first cycle P 30-31, A 26-27, M 22-23, B 18-19; second P 28-29, A 24-25,
    // M 20-21, B 16-17. M = 1 and P = 1 read memory.
    const Case cases[] = {
        {"one cycle without FORCE_BL blends nothing", 1u << 30 | 1u << 18, 0, 0, false},
        {"one cycle, FORCE_BL, memory with memory alpha", 1u << 14 | 1u << 30 | 1u << 18, 0, 0, true},
        {"one cycle, FORCE_BL, standard blend", 1u << 14 | 1u << 22, 0, 0, false},
        {"two cycles without FORCE_BL blend once", 1u << 30 | 1u << 18, TwoCycle, 0, true},
        {"two cycles, memory in both M, rest zero", ForceBlend | 1u << 22 | 1u << 20, TwoCycle, 1, false},
        {"two cycles, blend colour first, memory in both M", ForceBlend | 2u << 30 | 1u << 22 | 1u << 20, TwoCycle, 2,
         false},
        {"two cycles, memory P with memory alpha", ForceBlend | 1u << 30 | 1u << 18, TwoCycle, 0, true},
        {"two cycles, memory only in the second cycle, standard", ForceBlend | 1u << 20 | 2u << 28, TwoCycle, 0, false},
        {"two cycles, no memory read", ForceBlend | 2u << 30 | 3u << 18, TwoCycle, 0, false},
        {"fill cycle never blends", 1u << 14 | 1u << 30 | 1u << 18, FillCycle, 0, false},
    };
    for (const Case& c : cases) {
        const BlenderAnalysis result = analyzeBlender(c.otherModeL, c.otherModeH);
        EXPECT_EQ(result.mode, c.mode) << c.name;
        EXPECT_EQ(result.warning, c.warning) << c.name;
    }
}

// Each case commits one call and compares only the bits under its mask, so a case says nothing
// about the remaining flags. From the table: bit 4 is hardware filtering, 5-6 the blender mode, 7
// LOD, 27 upscaling, 28 scaled LOD, 29 HDR, and 30-31 the sample count index.
TEST_F(StateFullSyncTest, ShaderFlagsFollowTheCallTilesAndConfiguration) {
    struct Case {
        const char* name;
        // Runs before the call is added and may change both the call and the harness
        // configuration.
        std::function<void(testing::StateHarness&, DrawCall&)> setUp;
        std::uint32_t projectionType;
        // Adds the prepared call, with whatever tiles the case needs. It has to put exactly one
        // call into the workload, since the loop expects one description.
        std::function<void(testing::StateHarness&, const DrawCall&)> addTiles;
        std::uint32_t mask;
        std::uint32_t expected;
    };
    auto none = [](testing::StateHarness&, DrawCall&) {};
    auto noTiles = [](testing::StateHarness& t, const DrawCall& call) { addCallTo(t, Projection::Rectangle, call); };
    const Case cases[] = {
        {"three-point filtering off: hardware filtering",
         [](testing::StateHarness& t, DrawCall&) { t.userConfig.threePointFiltering = false; }, Projection::Rectangle,
         noTiles, 1u << 4, 1u << 4},
        {"three-point filtering on", none, Projection::Rectangle, noTiles, 1u << 4, 0},
        {"filter override 2", [](testing::StateHarness&, DrawCall& c) { c.rdpExtendedFlags = 2u << 1; },
         Projection::Rectangle, noTiles, 1u << 4, 1u << 4},
        {"filter override 1 with a bilinear filter",
         [](testing::StateHarness&, DrawCall& c) {
             c.rdpExtendedFlags = 1u << 1;
             // The texture filter field is at bits 12-13 of `otherModeH`, and 2 means bilinear.
             // Override 1 follows this field, so the next case, which leaves it at 0 for point
             // sampling, ends without bit 4.
             c.otherModeH = 2u << 12;
         },
         Projection::Rectangle, noTiles, 1u << 4, 1u << 4},
        {"filter override 1 with a point filter",
         [](testing::StateHarness&, DrawCall& c) { c.rdpExtendedFlags = 1u << 1; }, Projection::Rectangle, noTiles,
         1u << 4, 0},
        {"blender mode 1",
         [](testing::StateHarness&, DrawCall& c) {
             // FORCE_BL with M = 1 in both cycles, the combination that the blender analysis
             // reports as mode 1; it appears here shifted to bit 5.
             c.otherModeL = ForceBlend | 1u << 22 | 1u << 20;
             c.otherModeH = TwoCycle;
         },
         Projection::Rectangle, noTiles, 3u << 5, 1u << 5},
        {"blender mode 2",
         [](testing::StateHarness&, DrawCall& c) {
             c.otherModeL = ForceBlend | 2u << 30 | 1u << 22 | 1u << 20;
             c.otherModeH = TwoCycle;
         },
         Projection::Rectangle, noTiles, 3u << 5, 2u << 5},
        {"rectangle projection, no screen-space rules", none, Projection::Rectangle, noTiles, 0xF, 0b1011},
        {"transformed projection: NoN, cull and smooth from the call",
         [](testing::StateHarness&, DrawCall& c) {
             // For a transformed projection the low bits come from the call instead of being fixed
             // as for rectangles. Of the cull mask 0x3000 only 0x1000 is set in the geometry mode,
             // and the smooth shading bit 0x200000 is not.
             c.noNFlag = 0;
             c.cullBothMask = 0x3000;
             c.smoothShadingMask = 0x200000;
             c.geometryMode = 0x1000;
         },
         Projection::Perspective,
         [](testing::StateHarness& t, const DrawCall& call) { addCallTo(t, Projection::Perspective, call); }, 0xF,
         0b0100},
        {"LOD tiles that differ clear the tile fields",
         [](testing::StateHarness&, DrawCall& c) { c.otherModeH = TextureLOD; }, Projection::Rectangle,
         [](testing::StateHarness& t, const DrawCall& call) {
             // Under LOD one set of tile fields has to serve the whole tile range. The two tiles
             // differ in `cms`, 1 against 2, so the address modes and sampler codes stay 0
             // although both tiles have sampler 5, and only the LOD bit remains.
             RDPTile sampler;
             sampler.nativeSampler = 5;
             addCallTo(t, Projection::Rectangle, call, {validTile(1, 0), validTile(2, 0)}, {sampler, sampler});
         },
         0x7F9FF80u, 1u << 7},
        {"two tiles without LOD: modes and sampling codes of both", none, Projection::Rectangle,
         [](testing::StateHarness& t, const DrawCall& call) {
             // The first tile's `cms` 1 and `cmt` 2 land at bits 9 and 11, the second tile's 2 and
             // 3 at bits 13 and 15, and the sampler codes 5 and 7 at bits 19 and 23. Different
             // values in each field show up any swap between the tiles.
             RDPTile first;
             first.nativeSampler = 5;
             RDPTile second;
             second.nativeSampler = 7;
             TileRequest exceeding = validTile(2, 3);
             exceeding.exceedsTMEM = 1;
             addCallTo(t, Projection::Rectangle, call, {validTile(1, 2), exceeding}, {first, second});
         },
         0x7F9FF80u, 1u << 8 | 1u << 9 | 2u << 11 | 2u << 13 | 3u << 15 | 5u << 19 | 7u << 23},
        {"one tile: the second fields repeat the first", none, Projection::Rectangle,
         [](testing::StateHarness& t, const DrawCall& call) {
             // With one tile, its modes 1 and 2 appear at bits 9 and 11 and again at 13 and 15,
             // and sampler 4 at both 19 and 23, so the fields of the second tile are filled even
             // though no such tile exists.
             RDPTile first;
             first.nativeSampler = 4;
             addCallTo(t, Projection::Rectangle, call, {validTile(1, 2)}, {first});
         },
         0x7F9FF80u, 1u << 9 | 2u << 11 | 1u << 13 | 2u << 15 | 4u << 19 | 4u << 23},
        {"unscaled rectangle under Scaled Only is not upscaled",
         [](testing::StateHarness&, DrawCall& c) {
             // Texture steps have 10 fraction bits, so 1024 is one texel per pixel. The negative
             // step is a flipped rectangle, which still counts as unscaled.
             c.rectDsdx = 1024;
             c.rectDtdy = -1024;
         },
         Projection::Rectangle, noTiles, 1u << 27, 0},
        {"scaled rectangle under Scaled Only",
         [](testing::StateHarness&, DrawCall& c) {
             // 2048 is two texels per pixel. One scaled axis is enough, as the vertical step stays
             // at 1024.
             c.rectDsdx = 2048;
             c.rectDtdy = 1024;
         },
         Projection::Rectangle, noTiles, 1u << 27, 1u << 27},
        {"Upscale All",
         [](testing::StateHarness& t, DrawCall& c) {
             t.userConfig.upscale2D = UserConfiguration::Upscale2D::All;
             // The same one-to-one steps that Scaled Only leaves alone, so here the bit comes from
             // the setting and not from the rectangle.
             c.rectDsdx = c.rectDtdy = 1024;
         },
         Projection::Rectangle, noTiles, 1u << 27, 1u << 27},
        {"scaled LOD",
         [](testing::StateHarness& t, DrawCall& c) {
             t.enhancementConfig.texturesScaleLOD = true;
             c.otherModeH = TextureLOD;
         },
         Projection::Rectangle, noTiles, 1u << 28, 1u << 28},
        {"HDR and sample count",
         [](testing::StateHarness& t, DrawCall&) {
             t.shaderLibrary->usesHDR = true;
             t.state->sampleCountIndex = 2;
         },
         Projection::Rectangle, noTiles, 7u << 29, 1u << 29 | 2u << 30},
    };
    for (const Case& c : cases) {
        // The cases write to the harness's shared configuration and state, so each pass starts by
        // restoring what an earlier case may have changed.
        harness.userConfig = {};
        harness.enhancementConfig = {};
        harness.emulatorConfig.framebufferRenderToRAM = false;
        harness.shaderLibrary->usesHDR = false;
        state().sampleCountIndex = 0;
        DrawCall call;
        // Has to come before `addTiles`: the call is copied into the workload there, and later
        // changes to this local would not reach it.
        c.setUp(harness, call);
        c.addTiles(harness, call);
        sync();
        const std::vector<RenderParams>& descriptions = committed().drawData.renderParams;
        ASSERT_EQ(descriptions.size(), 1u) << c.name;
        EXPECT_EQ(descriptions[0].flags & c.mask, c.expected)
            << c.name << std::hex << ": flags 0x" << descriptions[0].flags;
    }
}

// The per-call arrays are filled in the order the calls were added, so index 0 is `decal`, 1 is
// `depthless` and 2 is `lit`, across both projections. Developer mode is on because the blender
// warning is checked too.
TEST_F(StateFullSyncTest, EveryCallGetsItsParametersDescriptionAndMaterial) {
    harness.userConfig.developerMode = true;
    DrawCall decal;
    // Decal depth mode (3 in bits 10-11) plus the depth compare and depth update bits, 0x30.
    decal.otherModeL = 3u << 10 | 0x30;
    decal.primColor[1] = 0.25f;
    decal.convertK[5] = -3;
    DrawCall depthless;
    depthless.otherModeL = 1u << 14 | 1u << 30 | 1u << 18; // warns: memory with memory alpha
    DrawCall lit;
    lit.otherModeL = 0x30;
    lit.otherModeH = FillCycle;
    addCall(Projection::Perspective, decal);
    addCall(Projection::Perspective, depthless);
    addCall(Projection::Rectangle, lit);
    sync();

    const DrawData& data = committed().drawData;
    ASSERT_EQ(data.rdpParams.size(), 3u);
    ASSERT_EQ(data.renderParams.size(), 3u);
    ASSERT_EQ(data.materials.size(), 3u);
    EXPECT_EQ(data.rdpParams[0].primColor[1], 0.25f);
    EXPECT_EQ(data.rdpParams[0].convertK[5], -3);
    EXPECT_EQ(data.renderParams[1].omL, depthless.otherModeL);
    // The description is also written back to the call itself, so the call and `renderParams` must
    // agree.
    const DrawCall& firstCall = committed().pairs[0].projections[0].drawCalls[0];
    EXPECT_EQ(firstCall.shaderDescription, data.renderParams[0]);
    EXPECT_EQ(firstCall.interpolationEnabled, 1);

    EXPECT_EQ(data.materials[0].uvDetailScale, 1.0f);
    EXPECT_EQ(data.materials[0].specularExponent, 5.0f);
    // Only the decal call gets the depth biases; the third call compares depth too but has no
    // decal mode, and its order bias stays 0.
    EXPECT_EQ(data.materials[0].depthOrderBias, 0.02f);
    EXPECT_EQ(data.materials[0].depthDecalBias, 0.02f);
    EXPECT_EQ(data.materials[0].lightGroupMaskBits, 0xFFFFFFFFu);
    // Without the depth bits a call is made to light itself fully and is taken out of the light
    // groups (mask 0). The calls with depth keep the full mask.
    EXPECT_EQ(data.materials[1].selfLight[0], 1.0f);
    EXPECT_EQ(data.materials[1].selfLight[2], 1.0f);
    EXPECT_EQ(data.materials[1].lightGroupMaskBits, 0u);
    EXPECT_EQ(data.materials[2].depthOrderBias, 0.0f);
    EXPECT_EQ(data.materials[2].selfLight[0], 0.0f);
    EXPECT_EQ(data.materials[2].lightGroupMaskBits, 0xFFFFFFFFu);

    // Only `depthless` trips the blender analysis: the decal call is one cycle without FORCE_BL,
    // and the last call is a fill.
    ASSERT_EQ(committed().tileWarnings.size(), 1u);
    EXPECT_EQ(committed().tileWarnings[0].kind, 2u);
    EXPECT_EQ(committed().tileWarnings[0].value, 1u) << "projection 0, call 1";
}

// Five calls over two frames hold two distinct descriptions besides the fill, so exactly two
// builds are expected: repeats are dropped within a frame and again in the next one.
TEST_F(StateFullSyncTest, OneShaderRequestPerDistinctDescriptionAndNoneForFills) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ShaderDescription> built;
    // The builder runs on the cache's compile thread, hence the mutex around `built`. The cache is
    // declared after the mutex, the condition variable and the vector, so it is destroyed before
    // the things its thread uses.
    ShaderCache cache(1, 1, [&](const ShaderDescription& description) {
        std::lock_guard lock(mutex);
        built.push_back(description);
        changed.notify_all();
        // No real shader is needed: the test counts requests, and an empty pointer ends the build
        // at once.
        return std::unique_ptr<RasterShader>();
    });
    state().setupInfo.shaderCache = &cache;
    DrawCall fill;
    fill.otherModeH = FillCycle;
    DrawCall first;
    first.combineL = 0x11;
    DrawCall second;
    second.combineL = 0x22;
    // The fill comes first: had it been requested, the single compile thread would build it
    // before the others.
    addCall(Projection::Rectangle, fill);
    addCall(Projection::Rectangle, first);
    addCall(Projection::Rectangle, first);
    addCall(Projection::Rectangle, second);
    sync();
    // The same description in a new frame, to show that the cache and not just the frame remembers
    // it.
    addCall(Projection::Rectangle, first);
    sync();

    std::unique_lock lock(mutex);
    // The timeout only bounds a failing run. The predicate is checked under the lock, so builds
    // that finished before the wait began are counted as well.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return built.size() >= 2; }));
    // Released before waiting on the cache: a build still running needs this mutex to record
    // itself, and holding it here would block both threads.
    lock.unlock();
    cache.discardAndWait();
    lock.lock();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].ccL, 0x11u);
    EXPECT_EQ(built[1].ccL, 0x22u);
}

// The same two tiles are committed once without and once with developer mode. Warnings come out in
// tile order, horizontal before vertical, giving two for the first tile and one for the second.
TEST_F(StateFullSyncTest, TileChecksWarnOnlyInDeveloperMode) {
    for (const bool developer : {false, true}) {
        harness.userConfig.developerMode = developer;
        TileRequest backwards = validTile(2, 2);
        // Coordinates have two fraction bits, so the tile runs from 10 back to 2 on both axes. The
        // check applies because `validTile(2, 2)` sets the clamp bit for S and T.
        backwards.descriptor.uls = 40;
        backwards.descriptor.lrs = 8;
        backwards.descriptor.ult = 40;
        backwards.descriptor.lrt = 8;
        TileRequest big = validTile();
        big.exceedsTMEM = 1;
        // A mask of 10 wraps only after 1024 texels. Default clamp modes keep this tile out of the
        // two coordinate checks.
        big.descriptor.masks = 10;
        addCall(Projection::Rectangle, {}, {backwards, big});
        sync();
        const std::vector<WorkloadWarning>& warnings = committed().tileWarnings;
        if (!developer) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 3u);
        EXPECT_EQ(warnings[0].message,
                  "Texture tile #0: The tile uses horizontal clamp, but the left coordinate is a "
                  "higher value than the right coordinate. Only one column of pixels can be used.");
        EXPECT_EQ(warnings[1].message, "Texture tile #0: The tile uses vertical clamp, but the top coordinate is a "
                                       "higher value than the bottom coordinate. Only one row of pixels can be used.");
        EXPECT_EQ(warnings[2].message, "Texture tile #1: The tile can sample more bytes than what TMEM can hold due to "
                                       "using a big mask or big clamp coordinates. Unable to provide a fast path for "
                                       "texture sampling.");
        EXPECT_EQ(warnings[2].index, 1u);
    }
}

// The load is first run directly to learn the bytes it gives, then TMEM is cleared and the same
// load goes into the workload. Matching bytes after the sync can therefore only come from the
// replay.
TEST_F(StateFullSyncTest, TextureUploadsReplayLoadsAndClipTheLastPalette) {
    // A tile load of four 16-bit texels from RDRAM into TMEM word 0.
    LoadOperation load;
    load.type = LoadOperation::Type::Tile;
    load.tile.siz = 2;
    load.tile.line = 1;
    // The right edge is inclusive with two fraction bits: 3 << 2 covers texels 0 to 3. At two
    // bytes each that is 8 bytes, one TMEM word, which is why `line` is 1.
    load.tile.lrs = 3 << 2;
    load.texture = {0x1000, 0, 2, 4};
    for (std::uint32_t i = 0; i < 8; i++) {
        harness.rdram.writeByte(0x1000 + i, static_cast<std::uint8_t>(0xA0 + i));
    }
    RDP& rdp = *state().rdp;
    rdp.applyLoadTile(load.tile, load.texture, false);
    std::vector<std::uint8_t> expectedTMEM(rdp.TMEM, rdp.TMEM + 2048);
    // Guards the comparison after the sync: had the load left only zeros, the cleared TMEM would
    // match without any replay.
    ASSERT_NE(std::count(expectedTMEM.begin(), expectedTMEM.end(), 0), 2048) << "the load wrote nothing";
    std::memset(rdp.TMEM, 0, sizeof(rdp.TMEM));
    // The palette area the reinterpretation reads.
    for (std::uint32_t i = 2048; i < RDP::tmemBytes; i++) {
        // Gives the upper half varied bytes, so that the palette hash depends on which range is
        // read.
        rdp.TMEM[i] = static_cast<std::uint8_t>(i * 7);
    }
    workload().drawData.loadOperations.push_back(load);

    // A 4-bit colour-indexed tile reading a framebuffer copy through the last palette.
    TileRequest tile = validTile();
    tile.descriptor.fmt = 2;
    // With a colour-indexed format, size 0 is 4 bits per texel, which makes the `palette` field
    // choose one of 16 palettes; 15 is the last.
    tile.descriptor.siz = 0;
    tile.descriptor.palette = 15;
    tile.tlutMode = 2u << 14;
    tile.usesFramebufferCopy = 1;
    tile.reinterpretsCopy = 1;
    // The copy holds 16-bit pixels while the tile wants 4-bit indices, so its pixels have to be
    // reinterpreted before they can be sampled.
    tile.copySiz = 2;
    tile.copyWidth = 64;
    tile.copyHeight = 64;
    tile.texture = 77;
    DrawCall call;
    // Ties the load to the call: the replay applies as many queued loads as the call claims.
    call.loadCount = 1;
    addCall(Projection::Rectangle, call, {tile});
    sync();

    // Compares the lower half only, as the upper half was filled with the palette bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(rdp.TMEM, rdp.TMEM + 2048), expectedTMEM);
    EXPECT_EQ(rdp.loadOperations[0], load);
    const auto& operations = committed().pairs[0].fbOperations[FramebufferPair::reinterpretations];
    ASSERT_EQ(operations.size(), 1u);
    const FramebufferReinterpretation& reinterpretation = operations[0].reinterpretation;
    // The source is the texture identifier that the tile carried into the sync.
    EXPECT_EQ(reinterpretation.sourceId, 77u);
    EXPECT_EQ(reinterpretation.paletteFormat, 2u << 14);
    // The last palette slot reads to the end of TMEM and no further (the sanitizers watch).
    const std::uint64_t lastPalette =
        state().textureManager.uploadTMEM(state(), tile.descriptor, nullptr, 0, 3968, 256, 0, 0, tile.tlutMode);
    // Palette 15 starts at 2048 + 15 * 128 = 3968. The 256 bytes asked for would end at 4224, past
    // the 4096 of TMEM, so only 128 bytes are there to hash.
    EXPECT_EQ(reinterpretation.paletteHash, lastPalette);
    // The tile must now name the reinterpreted texture in place of 77, or the draw would sample
    // the raw copy.
    EXPECT_EQ(committed().drawData.tileRequests[0].texture, reinterpretation.destinationId);
}

// Three ways a tile gets its texture: `rows` is hashed by the rows it covers, `whole` exceeds TMEM
// and is hashed over all 4096 bytes, and `known` arrives with an identifier that the sync leaves
// alone.
TEST_F(StateFullSyncTest, TileTexturesReachTheTextureCacheAndEvictedOnesQueueAgain) {
    RDP& rdp = *state().rdp;
    for (std::uint32_t i = 0; i < RDP::tmemBytes; i++) {
        rdp.TMEM[i] = static_cast<std::uint8_t>(i * 29 + 5);
    }
    TileRequest rows = validTile();
    rows.descriptor.siz = 2;
    TileRequest whole = validTile();
    whole.exceedsTMEM = 1;
    TileRequest known = validTile();
    known.texture = 0x1234;
    addCall(Projection::Rectangle, {}, {rows, whole, known});
    sync();

    const std::vector<TileRequest>& tiles = committed().drawData.tileRequests;
    ASSERT_EQ(tiles.size(), 3u);
    const std::uint64_t rowsHash =
        computeTMEMHash(std::span<const std::uint8_t, 4096>(rdp.TMEM, 4096), rows.descriptor, 16, 16, 0, 5);
    EXPECT_EQ(tiles[0].texture, rowsHash);
    // The hash is a function of the TMEM bytes and the parameters, so asking the manager again
    // with the same arguments yields the same identifier.
    EXPECT_EQ(tiles[1].texture,
              state().textureManager.uploadTMEM(state(), whole.descriptor, nullptr, 0, 0, 4096, 16, 16, 0));
    EXPECT_EQ(tiles[2].texture, 0x1234u);
    // The full sync waited for the uploads: each hash has its slot.
    std::uint32_t index = 0;
    for (const TileRequest& tile : tiles) {
        EXPECT_TRUE(harness.textureCache->useTextureIndex(tile.texture, state().fullSyncCount, index));
    }

    // Frames later the cache evicts the textures and the manager forgets them, so the same TMEM
    // is queued again.
    state().fullSyncCount += 1000;
    // An empty frame is enough to run the eviction, because the counter has moved 1000 syncs past
    // the last use.
    sync();
    // The manager has to forget the hash along with the cache. If it still listed the hash as
    // uploaded, the next request would be skipped and the tile would have no texture.
    EXPECT_FALSE(state().textureManager.uploadedHashes.contains(rowsHash));
    // TMEM has not changed since, so this tile produces the same `rowsHash`.
    addCall(Projection::Rectangle, {}, {rows});
    sync();
    EXPECT_TRUE(state().textureManager.uploadedHashes.contains(rowsHash));
    EXPECT_TRUE(harness.textureCache->useTextureIndex(rowsHash, state().fullSyncCount, index));
}

TEST(PresetLightTest, CallWithoutItsWorldTransformKeepsThePresetPosition) {
    DrawData data;
    float4x4 moved = float4x4::identity();
    // Row 3 of the matrix holds the translation, here 100 along X and -50 along Z.
    moved(3, 0) = 100.0f;
    moved(3, 2) = -50.0f;
    data.worldTransforms = {float4x4::identity(), moved};
    PresetMaterial material;
    material.lightScale = 2.0f;
    material.lightPrimColorTint = 1.0f;
    LightDesc light;
    light.position[0] = 1.0f;
    light.attenuationRadius = 10.0f;
    light.diffuseColor[1] = 1.0f;
    DrawCall call;
    call.primColor[1] = 0.5f;

    // Index 1 selects `moved`. The position is scaled first and then moved: 1 * 2 + 100 = 102 on X
    // and 0 * 2 - 50 = -50 on Z. The radius doubles to 20, and a full tint multiplies green by the
    // primitive colour, 1 * 0.5.
    call.maxModelMatrix = 1;
    LightDesc placed = adjustPresetLight(light, material, call, data);
    EXPECT_EQ(placed.position[0], 102.0f);
    EXPECT_EQ(placed.position[2], -50.0f);
    EXPECT_EQ(placed.attenuationRadius, 20.0f);
    EXPECT_EQ(placed.diffuseColor[1], 0.5f);

    // Only two transforms exist, so index 7 has none. The translation is skipped while the scale
    // still applies, leaving 1 * 2 = 2 on X.
    call.maxModelMatrix = 7;
    placed = adjustPresetLight(light, material, call, data);
    EXPECT_EQ(placed.position[0], 2.0f);
    EXPECT_EQ(placed.position[2], 0.0f);
}

// Time moves only when a test adds to `now` or something sleeps on the clock, so measured
// durations are exact and the test never waits.
class ScriptedClock final : public TimeSource {
public:
    std::int64_t nowNanoseconds() override { return now; }
    void sleepForNanoseconds(std::int64_t nanoseconds) override { now += nanoseconds; }
    std::int64_t now = 1'000'000;
};

// The time since the previous mark is charged to the phase being marked. The first sync takes 150
// + 60 = 210 ms and gets its own line. The window line then sums three syncs: flush 150 + 2 = 152,
// uploads 60, 212 ms in total. Phases that took no time are not listed.
TEST(PhaseTimerTest, ReportsWindowsAndSlowFullSyncs) {
    ScriptedClock clock;
    // Shared by the timers, since the window adds up over several full syncs and outlives each
    // timer.
    PhaseTotals totals;
    ::testing::internal::CaptureStderr();
    {
        PhaseTimer timer(true, clock, totals);
        clock.now += 150'000'000;
        timer.mark(FullSyncPhase::flush);
        clock.now += 60'000'000;
        timer.mark(FullSyncPhase::uploads);
        timer.mark(FullSyncPhase::end);
    }
    {
        // Fast, and the window has not run for five seconds: no report.
        PhaseTimer timer(true, clock, totals);
        clock.now += 2'000'000;
        timer.mark(FullSyncPhase::flush);
        timer.mark(FullSyncPhase::end);
    }
    // Pushes the clock past the five second window, so the next sync reports it even though that
    // sync itself takes no time.
    clock.now += 5'000'000'000;
    {
        PhaseTimer timer(true, clock, totals);
        timer.mark(FullSyncPhase::end);
    }
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "[prof] Vaelo fullSync phases: flush 150 ms; uploads 60 ms;\n"
                      "[prof] Vaelo 5s window: 3 full syncs, 212 ms total; flush 152; uploads 60;\n");
    // Reporting starts a new window, so the totals are back at zero.
    EXPECT_EQ(totals.fullSyncs, 0u);
    EXPECT_STREQ(lastFinishedStep.load(), "end");

    ::testing::internal::CaptureStderr();
    // A disabled timer prints nothing even for 900 ms, yet it still records the last finished
    // step.
    PhaseTimer quiet(false, clock, totals);
    clock.now += 900'000'000;
    quiet.mark(FullSyncPhase::snapshot);
    quiet.mark(FullSyncPhase::end);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lastFinishedStep.load(), FullSyncPhase::end);
}

// Screen update.

class ScreenUpdateTest : public StateFullSyncTest {
protected:
    PresentQueue& presents() { return *harness.presentQueue; }
    // The write cursor starts at 0 and moves by one per request, so it serves as a count for the
    // few requests these tests queue.
    std::uint32_t queuedRequests() { return presents().writeCursor; }
    void fillPicture(std::uint8_t value) { std::memset(harness.rdram.data() + ColorAddress, value, 320 * 240 * 2); }
};

// A request is queued when the VI or the picture's bytes change. The VI updates between two
// requests are counted, and the count is pushed into the history when the next picture appears.
TEST_F(ScreenUpdateTest, UnchangedVIAndPictureQueueNothingButCountTheVI) {
    const VI vi = standardVI();
    state().updateScreen(vi, false);
    ASSERT_EQ(queuedRequests(), 1u);
    const PresentRequest& first = presents().requests[0];
    EXPECT_EQ(first.vi, vi);
    EXPECT_EQ(first.presentId, 1u);
    // Width times height times two bytes per pixel, 153600 in all.
    EXPECT_EQ(first.rdramCopy.size(), 320u * 240 * 2);
    EXPECT_EQ(state().viChangeCount, 0);

    state().updateScreen(vi, false);
    EXPECT_EQ(queuedRequests(), 1u);
    EXPECT_EQ(state().viChangeCount, 1);

    // The game redrew the picture without touching the VI: presented, and the count pushed.
    fillPicture(0x55);
    state().updateScreen(vi, false);
    EXPECT_EQ(queuedRequests(), 2u);
    EXPECT_EQ(state().viChangeCount, 0);
    // Two updates since the first request: the unchanged one and the one that brought the new
    // picture.
    EXPECT_EQ(state().viHistory.viCounts[state().viHistory.countIndex], 2u);
}

TEST_F(ScreenUpdateTest, CPUDrawingInTheDisplayedFramebufferIsUploadedWithThePresent) {
    const VI vi = standardVI();
    FramebufferManager& manager = state().framebufferManager;
    Framebuffer& framebuffer = manager.updateFramebuffer(ColorAddress, 2, 320, 240);
    framebuffer.rdramByteSize = 320 * 240 * 2;
    // Records the current RDRAM contents as already known, so the first update finds no CPU
    // drawing and its request carries no operations.
    framebuffer.rdramHash = manager.hashSpan(harness.rdram.data(), ColorAddress, framebuffer.rdramByteSize);
    state().updateScreen(vi, false);
    harness.releaseQueues();
    ASSERT_EQ(queuedRequests(), 1u);
    EXPECT_TRUE(presents().requests[0].operations.empty());

    // The CPU draws one row.
    std::memset(harness.rdram.data() + ColorAddress + 640 * 10, 0x7F, 640);
    // The VI is the same, so it is the changed row, found through the hash, that causes this
    // request.
    state().updateScreen(vi, false);
    ASSERT_EQ(queuedRequests(), 2u);
    const PresentRequest& request = presents().requests[1];
    ASSERT_FALSE(request.operations.empty());
    EXPECT_EQ(request.operations.front().type, FramebufferOperation::ChangeDraw);
    // The stored hash must follow the upload, or the same row would count as new drawing at the
    // next update.
    EXPECT_EQ(framebuffer.rdramHash, manager.hashSpan(harness.rdram.data(), ColorAddress, framebuffer.rdramByteSize));
}

TEST_F(ScreenUpdateTest, WithoutTheWriteBackEveryFrameDrawnIntoTheShownFramebufferIsPresented) {
    // The fixture renders nothing to RDRAM: the picture's RDRAM stays as the CPU left it.
    const VI vi = standardVI();
    const auto drawFrame = [&] {
        addCall(Projection::Rectangle);
        // The rectangle has two fraction bits, hence the factor 4. It is set after `addCall`,
        // which may have to create the pair, and before `sync()` commits it.
        workload().pairs[workload().currentFramebufferPairIndex()].drawnRect = FixedRect(0, 0, 320 * 4, 240 * 4);
        sync();
    };
    drawFrame();
    state().updateScreen(vi, false);
    harness.releaseQueues();
    ASSERT_EQ(queuedRequests(), 1u);
    EXPECT_TRUE(presents().requests[0].operations.empty()) << "RDRAM the GPU never wrote is no drawing of the CPU";
    // No new frame and no new bytes, so nothing is queued, but the update still adds one to the VI
    // count.
    state().updateScreen(vi, false);
    EXPECT_EQ(queuedRequests(), 1u);

    // The game draws the next frame into the same framebuffer and leaves the VI alone.
    drawFrame();
    state().updateScreen(vi, false);
    harness.releaseQueues();
    ASSERT_EQ(queuedRequests(), 2u);
    // RDRAM did not change, so the request is due to the new workload, and it names that workload
    // to show its result.
    EXPECT_EQ(presents().requests[1].workloadId, state().workloadId);
    EXPECT_TRUE(presents().requests[1].operations.empty());
    EXPECT_EQ(state().viHistory.viCounts[state().viHistory.countIndex], 2u) << "a frame of the game, counted";
    state().updateScreen(vi, false);
    EXPECT_EQ(queuedRequests(), 2u);

    // What the CPU then draws into it is still found and uploaded.
    std::memset(harness.rdram.data() + ColorAddress + 640 * 10, 0x7F, 640);
    state().updateScreen(vi, false);
    ASSERT_EQ(queuedRequests(), 3u);
    ASSERT_FALSE(presents().requests[2].operations.empty());
    EXPECT_EQ(presents().requests[2].operations.front().type, FramebufferOperation::ChangeDraw);
}

// In this mode a screen update queues nothing, even after a change of origin that would otherwise
// present. It only records the VI, which the full sync later compares with what it drew.
TEST_F(ScreenUpdateTest, PresentEarlyLeavesVIUpdatesToTheHistory) {
    harness.enhancementConfig.presentationMode = EnhancementConfiguration::PresentationMode::PresentEarly;
    VI vi = standardVI();
    state().updateScreen(vi, false);
    vi.origin += 0x40000;
    state().updateScreen(vi, false);
    EXPECT_EQ(queuedRequests(), 0u);
    EXPECT_EQ(state().viHistory.latest().vi, vi);
    EXPECT_EQ(state().lastVI, vi);
}

TEST_F(ScreenUpdateTest, PresentEarlyComparesOnlyTheLastPairOfAnAddress) {
    harness.enhancementConfig.presentationMode = EnhancementConfiguration::PresentationMode::PresentEarly;
    VI wide = standardVI();
    wide.width = 640;
    // 1280 bytes is one line of 640 pixels at two bytes, so the picture still belongs to the
    // framebuffer at `ColorAddress`.
    wide.origin = ColorAddress + 1280;
    state().viHistory.pushVI(wide, 640);
    // Two pairs draw the address; the first has the VI's width, the last does not.
    workload().addFramebufferPair(ColorAddress, 0, 2, 640, DepthAddress);
    addCall(Projection::Rectangle);
    workload().submittedPairCount = 1;
    workload().addFramebufferPair(ColorAddress, 0, 2, 320, DepthAddress);
    addCall(Projection::Rectangle);
    sync();
    // The 640 wide pair matches the VI, but the last pair at this address is 320 wide, and that
    // one decides.
    EXPECT_EQ(queuedRequests(), 0u);

    workload().addFramebufferPair(ColorAddress, 0, 2, 640, DepthAddress);
    addCall(Projection::Rectangle);
    sync();
    // Here the full sync itself queues the present; `updateScreen` is never called in this test.
    ASSERT_EQ(queuedRequests(), 1u);
    EXPECT_EQ(presents().requests[0].vi, wide);
    EXPECT_EQ(presents().requests[0].workloadId, state().workloadId);
}

// One line is 640 bytes, so an origin of 0x200 = 512 would put the start 128 bytes before address
// 0. In both cases the VI is new, so a request is queued, but without a copy of the picture.
TEST_F(ScreenUpdateTest, PictureOutsideRDRAMOrBeforeItsOriginIsNotRead) {
    struct Case {
        const char* name;
        std::uint32_t origin;
    };
    // An origin inside the first line would put the framebuffer before address 0; an origin
    // near the end of RDRAM puts the picture past it.
    const Case cases[] = {{"origin inside the first line", 0x200}, {"picture past RDRAM", 0xFFF000}};
    for (const Case& c : cases) {
        VI vi = standardVI();
        vi.origin = c.origin;
        state().updateScreen(vi, false);
        harness.releaseQueues();
        // The slot written last, whichever case is running.
        const PresentRequest& request = presents().requests[presents().previousIndex()];
        EXPECT_EQ(request.vi, vi) << c.name << ": the VI change is still presented";
        EXPECT_TRUE(request.rdramCopy.empty()) << c.name;
    }
}

TEST_F(ScreenUpdateTest, HeldFrameIsRenderedAndShownAgain) {
    const VI vi = standardVI();
    // Commits workload 1 first, because pausing repeats an existing frame and needs one to go back
    // to.
    sync();
    state().updateScreen(vi, false);
    harness.releaseQueues();
    // Noted before the paused update, so that the read cursor can be compared with the slot of the
    // original frame.
    const std::uint32_t workloadSlot = harness.workloadQueue->previousIndex();
    state().debugger.paused = true;
    state().debugger.viewDrawCall = 4;
    state().updateScreen(vi, false);
    // Both read cursors step back to the last slot, so the same entries are processed again and no
    // new ones are written.
    EXPECT_EQ(harness.workloadQueue->readCursor, workloadSlot);
    EXPECT_EQ(presents().readCursor, presents().previousIndex());
    const Workload& repeated = harness.workloadQueue->workloads[workloadSlot];
    EXPECT_TRUE(repeated.repeat);
    // The repeat takes a new identifier, 2, and the present request names the same one, so it
    // belongs to the repeated render and not to the first.
    EXPECT_EQ(repeated.workloadId, 2u);
    EXPECT_EQ(repeated.partial.lastCallIndex, 4);
    EXPECT_TRUE(presents().requests[presents().previousIndex()].isRepeat);
    EXPECT_EQ(presents().requests[presents().previousIndex()].workloadId, 2u);
}

} // namespace state_full_sync
} // namespace
} // namespace Vaelo
