/*
 * Checks the size arithmetic of a render target, when its textures are recreated, and which
 * commands its operations record. Work goes through a worker's command list on a mock device,
 * whose text log is then compared with the expected commands, so nothing is drawn for real. Most
 * tests clear the log just before the operation under test, which makes the first and last entries
 * its own. Drawing or clearing marks a target as needing a resolve, and resolving takes that mark
 * away. Recreating textures drops whatever was built over the old ones, and later operations build
 * it again on demand.
 */
#include "vaelo/render_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vaelo/descriptor_sets.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {

using testing::mockNameOf;
using testing::MockRenderDevice;
using testing::MockRenderTexture;

// These hold at compile time, so the format functions must stay constexpr. Depth has one format
// whatever the HDR setting.
static_assert(RenderTarget::colorBufferFormat(true) == RenderFormat::R16G16B16A16_UNORM);
static_assert(RenderTarget::colorBufferFormat(false) == RenderFormat::R8G8B8A8_UNORM);
static_assert(RenderTarget::depthBufferFormat() == RenderFormat::D32_FLOAT);

// Returns the logged calls that start with the prefix, in the order they were made. Calling rfind
// with position 0 tests only the start of the string, so a prefix found further in does not count.
std::vector<std::string> callsOf(const MockRenderDevice& device, const std::string& prefix) {
    std::vector<std::string> calls;
    for (const std::string& call : device.log().calls) {
        if (call.rfind(prefix, 0) == 0) {
            calls.push_back(call);
        }
    }
    return calls;
}

// Keeps the worker's command list open for the whole test, since the operations record into it
// directly. The destructor body runs before the members are destroyed, so the list is closed while
// worker and device still exist.
struct TargetFixture {
    MockRenderDevice device;
    RenderWorker worker{&device, "Test", RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};

    TargetFixture() { worker.commandList->begin(); }
    ~TargetFixture() { worker.commandList->end(); }
};

RenderMultisampling samples(std::uint32_t count) {
    return makeRenderMultisampling(count, true);
}

TEST(RenderTargetSize, ScaledSizeClampsAndMisalignsTheBoxFilterGroups) {
    // Sizes are clamped to the range 1 to 16384: a width of 0 gives 1, 320 x 0.001 = 0.32 also
    // gives 1, and 320 x 100 = 32000 gives 16384.
    const struct {
        std::uint32_t width, height;
        float2 scale;
        std::uint32_t outWidth, outHeight, misalignment;
    } cases[] = {
        {320, 240, {1.0f, 1.0f}, 320, 240, 0},
        {320, 240, {2.0f, 2.0f}, 640, 480, 0},
        {0, 240, {1.0f, 1.0f}, 1, 240, 0},
        {320, 240, {0.001f, 0.001f}, 1, 1, 0},
        {320, 240, {100.0f, 100.0f}, 16384, 16384, 0},
        // Wider than the vertical scale: half the difference is 160, and 3 - 160 mod 3 = 2.
        {320, 240, {4.0f, 3.0f}, 1280, 720, 2},
        // Halves go away from zero: 1.5 x 3 = 4.5 -> 5.
        {3, 2, {1.5f, 1.5f}, 5, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.scale.x) +
                     "," + std::to_string(c.scale.y));
        // The misalignment starts at 99, so the cases that expect 0 prove that the function writes
        // it.
        std::uint32_t width = 0, height = 0, misalignment = 99;
        scaledRenderTargetSize(c.width, c.height, c.scale, width, height, misalignment);
        EXPECT_EQ(width, c.outWidth);
        EXPECT_EQ(height, c.outHeight);
        EXPECT_EQ(misalignment, c.misalignment);
    }
}

TEST(RenderTargetSize, RoundedScaleGivesAnEvenWidthAndKeepsTheOtherMembers) {
    // The scale is changed so that the scaled width comes out even. 320 x 1.503 = 480.96 goes up
    // to 482 rather than down to the nearer 480, 640 stays as it is, and 3 x 0.1 = 0.3 becomes 2
    // so that the width never reaches 0.
    const struct {
        std::uint32_t width;
        float scaleX;
        float expected;
    } cases[] = {
        {320, 1.503f, 482.0f / 320.0f},
        {320, 2.0f, 2.0f},
        {3, 0.1f, 2.0f / 3.0f},
        // No width to scale: the scale stays as it was instead of dividing by zero.
        {0, 1.503f, 1.503f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        float4 scale{c.scaleX, 1.25f, 7.0f, 8.0f};
        // The function changes its argument in place and also returns it, so both are checked.
        const float4 result = roundResolutionScale(c.width, scale);
        EXPECT_FLOAT_EQ(scale.x, c.expected);
        EXPECT_EQ(result, scale);
        EXPECT_EQ(result.y, 1.25f);
        EXPECT_EQ(result.z, 7.0f);
        EXPECT_EQ(result.w, 8.0f);
    }
}

TEST(RenderTarget, ResizeOnlyGrowsAndEachCreationBumpsTheGeneration) {
    TargetFixture fixture;
    RenderTarget target(0x100000, RenderTarget::ColorType, samples(1), false);
    EXPECT_TRUE(target.isEmpty());
    // Each axis grows on its own and never shrinks. Asking for 640x100 at 320x240 gives 640x240,
    // and 10x480 then gives 640x480. A request that fits inside the present size, 0x0 included,
    // changes nothing.
    const struct {
        std::uint32_t width, height;
        bool recreated;
        std::uint32_t expectedWidth, expectedHeight;
    } steps[] = {
        {320, 240, true, 320, 240}, {320, 240, false, 320, 240}, {100, 100, false, 320, 240},
        {640, 100, true, 640, 240}, {10, 480, true, 640, 480},   {0, 0, false, 640, 480},
    };
    // Follows the count the target should hold: 0 before any texture exists, then one more per
    // recreation. Framebuffer caches compare this number to notice replaced textures.
    std::uint64_t generation = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
        const RenderTexture* before = target.texture.get();
        EXPECT_EQ(target.resize(&fixture.worker, step.width, step.height), step.recreated);
        generation += step.recreated ? 1 : 0;
        EXPECT_EQ(target.textureGeneration, generation);
        EXPECT_EQ(target.width, step.expectedWidth);
        EXPECT_EQ(target.height, step.expectedHeight);
        // Pointers are compared only when the texture should have been kept. After a recreation
        // the new texture may lie at the old address, so a difference could not be demanded.
        if (!step.recreated) {
            EXPECT_EQ(target.texture.get(), before);
        }
    }
    const auto& texture = dynamic_cast<const MockRenderTexture&>(*target.texture);
    // The name carries the address in decimal: 0x100000 is 1048576.
    EXPECT_EQ(texture.debugName(), "Render Target Color #1048576");
    EXPECT_EQ(texture.desc().format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(texture.desc().flags, RenderTextureFlag::RENDER_TARGET);
    ASSERT_TRUE(texture.clearValue().has_value());
    EXPECT_EQ(texture.clearValue()->color.a, 1.0f);
    // A single-sampled colour target samples its own texture and has nothing to resolve.
    EXPECT_FALSE(target.hasResolvedTexture());
    EXPECT_EQ(target.sampledTexture(), target.texture.get());
    EXPECT_EQ(target.sampledTextureView(), target.textureView.get());
}

TEST(RenderTarget, RecreationDropsFramebuffersAndSetsUntilUsedAgain) {
    TargetFixture fixture;
    // With HDR on and four samples, depth still uses D32_FLOAT and gets no resolved texture. Only
    // the colour target below gets a second, single-sampled texture.
    RenderTarget depth(0x200000, RenderTarget::DepthType, samples(4), true);
    depth.setupDepth(&fixture.worker, 64, 32);
    EXPECT_EQ(depth.format, RenderFormat::D32_FLOAT);
    EXPECT_FALSE(depth.hasResolvedTexture());
    EXPECT_EQ(dynamic_cast<const MockRenderTexture&>(*depth.texture).debugName(), "Render Target Depth #2097152");
    // The framebuffer and the dummy texture appear on first use, not in setupDepth. The dummy is
    // the colour attachment that is bound alongside depth.
    depth.clearDepth(&fixture.worker);
    ASSERT_NE(depth.framebuffer, nullptr);
    ASSERT_NE(depth.dummyTexture, nullptr);

    RenderTarget color(0x300000, RenderTarget::ColorType, samples(4), true);
    color.setupColor(&fixture.worker, 64, 32);
    EXPECT_EQ(color.format, RenderFormat::R16G16B16A16_UNORM);
    ASSERT_TRUE(color.hasResolvedTexture());
    EXPECT_EQ(dynamic_cast<const MockRenderTexture&>(*color.resolvedTexture).desc().multisampling.sampleCount, 1u);
    EXPECT_EQ(dynamic_cast<const MockRenderTexture&>(*color.resolvedTexture).debugName(),
              "Render Target Color Resolved #3145728");
    EXPECT_EQ(color.sampledTexture(), color.resolvedTexture.get());
    // The operations up to the downsample exist to fill the lazily made members, so that finding
    // them null later means something.
    color.clearColor(&fixture.worker);
    // Copying in both directions leaves each of the two targets with a copy input set.
    color.copyFromTarget(&fixture.worker, &depth, 0, 0, 64, 32, &fixture.library);
    depth.copyFromTarget(&fixture.worker, &color, 0, 0, 64, 32, &fixture.library);
    // The clear and the copy have marked the target, so this resolve does run. The library has
    // hardware resolve off, and only the drawing path needs resolveInputSet and
    // resolvedFramebuffer.
    color.resolve(&fixture.worker, &fixture.library);
    color.downsample(&fixture.worker, &fixture.library);
    ASSERT_NE(color.copyInputSet, nullptr);
    ASSERT_NE(color.resolveInputSet, nullptr);
    ASSERT_NE(color.downsampleSet, nullptr);
    ASSERT_NE(color.resolvedFramebuffer, nullptr);
    ASSERT_NE(depth.copyInputSet, nullptr);

    // Growing the width from 64 to 96 is enough to recreate the textures, although the height
    // stays at 32.
    const struct {
        RenderTarget* target;
        std::uint32_t width;
    } recreations[] = {{&color, 96}, {&depth, 96}};
    for (const auto& recreation : recreations) {
        RenderTarget& target = *recreation.target;
        const std::uint64_t generation = target.textureGeneration;
        if (target.type == RenderTarget::DepthType) {
            target.setupDepth(&fixture.worker, recreation.width, 32);
        } else {
            target.setupColor(&fixture.worker, recreation.width, 32);
        }
        EXPECT_EQ(target.textureGeneration, generation + 1);
        // Everything below refers to the old textures. Any member kept would make the next draw or
        // dispatch use a texture that no longer exists.
        EXPECT_EQ(target.framebuffer, nullptr);
        EXPECT_EQ(target.resolvedFramebuffer, nullptr);
        EXPECT_EQ(target.dummyTexture, nullptr);
        EXPECT_EQ(target.downsampledTexture, nullptr);
        // A multiplier of 0 means that no downsampled texture exists, so the next downsample has
        // to make one.
        EXPECT_EQ(target.downsampledMultiplier, 0u);
        EXPECT_EQ(target.copyInputSet, nullptr);
        EXPECT_EQ(target.sampleInputSet, nullptr);
        EXPECT_EQ(target.resolveInputSet, nullptr);
        EXPECT_EQ(target.downsampleSet, nullptr);
        EXPECT_EQ(target.writeInputSet, nullptr);
    }
    // The mock device also notes broken usage rules, and the whole sequence must not have caused
    // any.
    EXPECT_TRUE(fixture.device.breaches().empty());
}

TEST(RenderTarget, CopyPicksThePipelineByKindAndSourceSamples) {
    TargetFixture fixture;
    RenderPipeline* pipelines[4];
    // The order of the records is the index used in the case table: depth into colour, the same
    // multisampled, colour into depth, the same multisampled. Each gets a pipeline of its own so
    // that the log can tell them apart.
    ShaderRecord* records[] = {&fixture.library.rtCopyDepthToColor, &fixture.library.rtCopyDepthToColorMS,
                               &fixture.library.rtCopyColorToDepth, &fixture.library.rtCopyColorToDepthMS};
    for (int i = 0; i < 4; ++i) {
        records[i]->pipeline = fixture.device.createGraphicsPipeline({});
        pipelines[i] = records[i]->pipeline.get();
    }
    const struct {
        std::uint32_t sampleCount;
        bool intoDepth;
        int pipeline;
    } cases[] = {{1, false, 0}, {4, false, 1}, {1, true, 2}, {4, true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleCount) + (c.intoDepth ? " into depth" : " into colour"));
        RenderTarget color(0x1000, RenderTarget::ColorType, samples(c.sampleCount), false);
        RenderTarget depth(0x2000, RenderTarget::DepthType, samples(c.sampleCount), false);
        color.setupColor(&fixture.worker, 16, 8);
        depth.setupDepth(&fixture.worker, 16, 8);
        RenderTarget& destination = c.intoDepth ? depth : color;
        RenderTarget& source = c.intoDepth ? color : depth;
        // The setups logged calls too. Without this, the first entry would not be the barrier of
        // the copy.
        fixture.device.log().clear();
        destination.copyFromTarget(&fixture.worker, &source, 2, 3, 4, 5, &fixture.library);
        const auto calls = callsOf(fixture.device, "list#1 ");
        const std::string pipeline =
            "list#1 setPipeline " + dynamic_cast<testing::MockObject&>(*pipelines[c.pipeline]).mockName();
        EXPECT_NE(std::find(calls.begin(), calls.end(), pipeline), calls.end());
        // Built after the copy, because a depth destination makes its dummy texture only when it
        // is first drawn to. The destination comes first, then the source, then the dummy.
        std::string barriers = "list#1 barriers stages=0x1 " + mockNameOf(destination.texture.get()) +
                               (c.intoDepth ? ":DEPTH_WRITE " : ":COLOR_WRITE ") + mockNameOf(source.texture.get()) +
                               ":SHADER_READ";
        if (c.intoDepth) {
            barriers += " " + mockNameOf(destination.dummyTexture.get()) + ":COLOR_WRITE";
        }
        EXPECT_EQ(calls.front(), barriers);
        // The viewport is given as origin and size, the scissor as two corners: (2,3) with size
        // 4x5 ends at (6,8).
        EXPECT_NE(std::find(calls.begin(), calls.end(), "list#1 setViewports (2,3 4x5 0-1)"), calls.end());
        EXPECT_NE(std::find(calls.begin(), calls.end(), "list#1 setScissors (2,3)-(6,8)"), calls.end());
        // Three vertices make one triangle that covers the viewport, and the scissor cuts it to
        // the rectangle.
        EXPECT_EQ(calls.back(), "list#1 drawInstanced 3 1 0 0");
        // The mark is set for single-sampled targets as well.
        EXPECT_TRUE(destination.resolveNeeded);
    }
}

TEST(RenderTarget, ChangesDrawAtTheSmallerScaleCentredOnTheOtherAxis) {
    TargetFixture fixture;
    FramebufferChangePool pool;
    // The image is drawn at the smaller of the two scales and centred on the other axis, while the
    // row offset uses the vertical scale. For {1, 1.5} and offset 4 the size is 320x240, and y is
    // (1.5 - 1) x 240 / 2 + 4 x 1.5 = 60 + 6 = 66. For {3, 2} x is (3 - 2) x 320 / 2 = 160. A
    // fractional edge widens the scissor to whole pixels: 1.1 to 265.1 becomes 1 to 266.
    const struct {
        float4 scale;
        std::uint32_t rowOffset;
        const char* viewport;
        const char* scissor;
    } cases[] = {
        {{2.0f, 2.0f, 0, 0}, 0, "(0,0 640x480 0-1)", "(0,0)-(640,480)"},
        {{3.0f, 2.0f, 0, 0}, 10, "(160,20 640x480 0-1)", "(160,20)-(800,500)"},
        {{1.0f, 1.5f, 0, 0}, 4, "(0,66 320x240 0-1)", "(0,66)-(320,306)"},
        {{1.25f, 1.5f, 0, 0}, 0, "(0,30 400x300 0-1)", "(0,30)-(400,330)"},
        {{1.5f, 1.25f, 0, 0}, 0, "(40,0 400x300 0-1)", "(40,0)-(440,300)"},
        {{1.1f, 1.1f, 0, 0}, 1, "(0,1.1 352x264 0-1)", "(0,1)-(352,266)"},
    };
    for (const bool depth : {false, true}) {
        // At 1200x800 the target holds every rectangle in the table, the largest of which ends at
        // (800,500).
        RenderTarget target(0x1000, depth ? RenderTarget::DepthType : RenderTarget::ColorType, samples(1), false);
        if (depth) {
            target.setupDepth(&fixture.worker, 1200, 800);
        } else {
            target.setupColor(&fixture.worker, 1200, 800);
        }
        FramebufferChange* changes = pool.acquire(&fixture.worker, depth, 320, 240, false);
        ASSERT_NE(changes, nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.viewport);
            target.resolutionScale = c.scale;
            // The previous case left the mark set, so it is cleared to show that this draw sets it
            // again.
            target.resolveNeeded = false;
            fixture.device.log().clear();
            target.drawChanges(&fixture.worker, changes, 320, 240, c.rowOffset, &fixture.library);
            const auto calls = callsOf(fixture.device, "list#1 ");
            // The target is written while the value and boolean images are read. A depth target
            // adds its dummy texture at the end.
            std::string barriers = "list#1 barriers stages=0x1 " + mockNameOf(target.texture.get()) +
                                   (depth ? ":DEPTH_WRITE " : ":COLOR_WRITE ") + mockNameOf(changes->valueImage.get()) +
                                   ":SHADER_READ " + mockNameOf(changes->booleanImage.get()) + ":SHADER_READ";
            if (depth) {
                barriers += " " + mockNameOf(target.dummyTexture.get()) + ":COLOR_WRITE";
            }
            EXPECT_EQ(calls.front(), barriers);
            EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("list#1 setViewports ") + c.viewport),
                      calls.end());
            EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("list#1 setScissors ") + c.scissor),
                      calls.end());
            EXPECT_EQ(calls.back(), "list#1 drawInstanced 3 1 0 0");
            EXPECT_TRUE(target.resolveNeeded);
        }
        pool.releaseAll();
    }
}

TEST(RenderTarget, ResolveRunsOncePerDrawByHardwareOrByTheAveragingDraw) {
    for (const bool hardware : {true, false}) {
        SCOPED_TRACE(hardware ? "hardware" : "draw");
        TargetFixture fixture;
        // The flag is read when resolve is called, so setting it on the library is enough to
        // choose the path.
        fixture.library.usesHardwareResolve = hardware;
        RenderTarget target(0x1000, RenderTarget::ColorType, samples(4), false);
        target.setupColor(&fixture.worker, 32, 16);
        fixture.device.log().clear();
        target.resolve(&fixture.worker, &fixture.library);
        // A new target has no mark, so a resolve must not record even a barrier.
        EXPECT_TRUE(callsOf(fixture.device, "list#1 ").empty()) << "nothing drawn yet";

        // A clear counts as drawing and sets the mark.
        target.clearColor(&fixture.worker);
        fixture.device.log().clear();
        target.resolve(&fixture.worker, &fixture.library);
        const auto calls = callsOf(fixture.device, "list#1 ");
        const std::string source = mockNameOf(target.texture.get());
        const std::string resolved = mockNameOf(target.resolvedTexture.get());
        if (hardware) {
            // The whole list is compared: the hardware path is one barrier and one resolve, with
            // no pipeline, viewport or draw.
            EXPECT_EQ(calls,
                      (std::vector<std::string>{
                          "list#1 barriers stages=0x4 " + source + ":RESOLVE_SOURCE " + resolved + ":RESOLVE_DEST",
                          "list#1 resolveTexture " + resolved + " " + source,
                      }));
        } else {
            // The drawing path reads the multisampled texture in a shader and writes the resolved
            // one as a colour attachment, so both need other layouts than in the hardware path.
            EXPECT_EQ(calls.front(),
                      "list#1 barriers stages=0x1 " + source + ":SHADER_READ " + resolved + ":COLOR_WRITE");
            EXPECT_NE(std::find(calls.begin(), calls.end(), "list#1 setViewports (0,0 32x16 0-1)"), calls.end());
            EXPECT_EQ(calls.back(), "list#1 drawInstanced 3 1 0 0");
        }
        EXPECT_FALSE(target.resolveNeeded);
        fixture.device.log().clear();
        // The mark is gone, so a repeated call costs nothing until the next draw.
        target.resolve(&fixture.worker, &fixture.library);
        EXPECT_TRUE(callsOf(fixture.device, "list#1 ").empty()) << "already resolved";
    }
}

TEST(RenderTarget, ResolveFromTargetCopiesTheScaleOfTheSource) {
    TargetFixture fixture;
    fixture.library.usesHardwareResolve = true;
    RenderTarget source(0x1000, RenderTarget::ColorType, samples(4), false);
    RenderTarget destination(0x1000, RenderTarget::ColorType, samples(1), false);
    source.setupColor(&fixture.worker, 64, 48);
    // Neither target contains the other, so the region is the smaller size on each axis: min(64,
    // 40) = 40 wide and min(48, 60) = 48 high.
    destination.setupColor(&fixture.worker, 40, 60);
    // The values all differ, so a member that was skipped or swapped in the copy shows up below.
    // The misalignment of -1 also needs its sign kept.
    source.resolutionScale = {2.0f, 1.5f, 3.0f, 4.0f};
    source.downsampleMultiplier = 2;
    source.horizontalMisalignment = 5;
    source.boxFilterMisalignment = -1;
    fixture.device.log().clear();
    destination.resolveFromTarget(&fixture.worker, &source, &fixture.library);
    const auto calls = callsOf(fixture.device, "list#1 resolveTextureRegion");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("(0,0)-(40,48)"), std::string::npos) << calls[0];
    EXPECT_EQ(destination.resolutionScale, source.resolutionScale);
    EXPECT_EQ(destination.downsampleMultiplier, 2u);
    EXPECT_EQ(destination.horizontalMisalignment, 5u);
    EXPECT_EQ(destination.boxFilterMisalignment, -1);
}

TEST(RenderTarget, DownsampleMakesItsTextureOncePerFactorAndDispatchesEightByEightGroups) {
    TargetFixture fixture;
    // The output size is the size divided by the factor, rounded down but at least 1, and the
    // dispatch rounds up to groups of eight. For 100x10 by 4 that is 25x2, so 25 / 8 gives 4
    // groups and 2 / 8 gives 1. For 4x2 by 3 the height of 0 becomes 1.
    const struct {
        std::uint32_t width, height, factor;
        std::uint32_t outWidth, outHeight;
        const char* dispatch;
    } cases[] = {
        {4, 2, 3, 1, 1, "list#1 dispatch 1 1 1"},
        {640, 480, 2, 320, 240, "list#1 dispatch 40 30 1"},
        {100, 10, 4, 25, 2, "list#1 dispatch 4 1 1"},
        // A multiplier of 0 (a hand-edited configuration) filters as 1 instead of dividing by it.
        {24, 9, 0, 24, 9, "list#1 dispatch 3 2 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dispatch);
        RenderTarget target(0x1000, RenderTarget::ColorType, samples(1), false);
        target.setupColor(&fixture.worker, c.width, c.height);
        target.downsampleMultiplier = c.factor;
        fixture.device.log().clear();
        target.downsample(&fixture.worker, &fixture.library);
        const auto& texture = dynamic_cast<const MockRenderTexture&>(*target.downsampledTexture);
        EXPECT_EQ(texture.desc().width, c.outWidth);
        EXPECT_EQ(texture.desc().height, c.outHeight);
        EXPECT_EQ(texture.desc().flags, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
        EXPECT_EQ(texture.debugName(), "Render Target Downsampled");
        // The factor actually used is stored, so a multiplier of 0 is remembered as 1.
        EXPECT_EQ(target.downsampledMultiplier, std::max(c.factor, 1u));
        EXPECT_EQ(callsOf(fixture.device, "list#1 ").back(), c.dispatch);

        const RenderTexture* first = target.downsampledTexture.get();
        // Same factor and same source, so the texture has to be reused.
        target.downsample(&fixture.worker, &fixture.library);
        EXPECT_EQ(target.downsampledTexture.get(), first);
        // Another factor replaces the texture. In the case of factor 0 the new value is 1, which
        // is what was already in use, so the stored number stays the same.
        target.downsampleMultiplier = c.factor + 1;
        target.downsample(&fixture.worker, &fixture.library);
        EXPECT_EQ(target.downsampledMultiplier, c.factor + 1);
    }
}

} // namespace
} // namespace Vaelo
