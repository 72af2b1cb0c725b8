// Raster command geometry and command building of the framebuffer renderer, without a GPU: the
// renderer is made without a device, so its descriptor sets are layouts only and no pipeline
// exists; the commands, their viewports, scissors, ranges and flags are what is checked.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vaelo/framebuffer_renderer.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

// FixedRect counts quarter pixels, so 320 pixels become 1280. Tests that need fractions of a pixel
// build a FixedRect directly.
FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// Float fields are compared within a few units in the last place, because the expected values come
// from scaling and squeezing.
void expectViewport(const RenderViewport& actual, const RenderViewport& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.width, expected.width);
    EXPECT_FLOAT_EQ(actual.height, expected.height);
    EXPECT_FLOAT_EQ(actual.minDepth, expected.minDepth);
    EXPECT_FLOAT_EQ(actual.maxDepth, expected.maxDepth);
}

void expectRect(const RenderRect& actual, const RenderRect& expected) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

// The factor is the native aspect over the target aspect, (4/3) / (16/9) = 0.75, and it applies
// only when the framebuffer itself is close to 4:3. A 320 x 230 one has a ratio of about 1.39,
// within the margin; a square one keeps 1.
TEST(RasterGeometry, AspectFactorSqueezesOnlyConsoleShapedFramebuffers) {
    const float wide = 16.0f / 9.0f;
    const float native = 4.0f / 3.0f;
    EXPECT_FLOAT_EQ(aspectFactor(pixels(0, 0, 320, 240), native, wide), 0.75f);
    EXPECT_FLOAT_EQ(aspectFactor(pixels(0, 0, 256, 256), native, wide), 1.0f);
    EXPECT_FLOAT_EQ(aspectFactor(pixels(0, 0, 320, 240), native, native), 1.0f);
    // Within 10 % of 4:3 still counts as the screen's shape.
    EXPECT_FLOAT_EQ(aspectFactor(pixels(0, 0, 320, 230), native, wide), 0.75f);
    // A null rectangle and one of zero width have no usable ratio, so both fall back to 1, which
    // squeezes nothing.
    EXPECT_FLOAT_EQ(aspectFactor(FixedRect(), native, wide), 1.0f);
    EXPECT_FLOAT_EQ(aspectFactor(pixels(5, 5, 5, 9), native, wide), 1.0f);
}

// Here v is the target width 320 * 3, u is the native width at the vertical scale, 320 * 2, and a0
// is half their difference, the margin on either side of the centred picture.
TEST(RasterGeometry, OriginsAnchorRectanglesAndScissors) {
    // W 320 at (3, 2): v 960, u 640, a0 160.
    const float a0 = 160.0f;
    struct OriginCase {
        std::uint16_t origin;
        float weight;
        float x;
    };
    // Origin 512 is the centre and gives a0. Origins 0 and 1024 move away from it in proportion to
    // the weight: at 0.5 they give 80 and 240, at 1 they give 0 and 320. The values 0x800 and
    // 0xFFFF mean no origin and stay at a0 whatever the weight.
    for (const OriginCase& c : std::vector<OriginCase>{{512, 0.5f, a0},
                                                       {0, 0.5f, 0.5f * a0},
                                                       {1024, 0.5f, 1.5f * a0},
                                                       {0x800, 0.5f, a0},
                                                       {0xFFFF, 1.0f, a0},
                                                       {0, 1.0f, 0.0f},
                                                       {1024, 1.0f, 2.0f * a0}}) {
        SCOPED_TRACE(std::to_string(c.origin) + " at weight " + std::to_string(c.weight));
        EXPECT_FLOAT_EQ(originOffset(0.0f, a0, c.weight, c.origin), c.x);
    }

    // The fields are the resolution scale, the native width and the weight of the extended aspect.
    // At weight 1 an anchored rectangle goes all the way to the target's edge.
    RasterGeometry geometry = {{3.0f, 2.0f}, 320, 1.0f};
    // A HUD element anchored left keeps its left edge at 0; one anchored right ends at the
    // target's right edge, both squeezed to 3/4 of their width.
    expectViewport(rectViewport(pixels(0, 0, 32, 16), 0.75f, 0.0f, 0, 0, geometry), {0, 0, 72, 32, 0, 1});
    // One native pixel is 3 * 0.75 = 2.25 target pixels wide, so 32 pixels take 72, and the
    // right-anchored rectangle starts at 960 - 72 = 888.
    expectViewport(rectViewport(pixels(288, 0, 320, 16), 0.75f, 0.0f, 1024, 1024, geometry), {888, 0, 72, 32, 0, 1});
    // Without origins the rectangle is squeezed around the centre.
    expectViewport(rectViewport(pixels(0, 0, 320, 240), 0.75f, 0.0f, 0x800, 0x800, geometry), {120, 0, 720, 480, 0, 1});
    // Anchored edges move left by the misalignment.
    expectViewport(rectViewport(pixels(0, 0, 32, 16), 1.0f, 2.0f, 0, 0, geometry), {-2, 0, 96, 32, 0, 1});

    // Scissors: the same placement, left rounded down, right up, anchored edges snapped to whole
    // native pixels of the vertical scale (2 here).
    expectRect(scissorRect(pixels(10, 0, 320, 240), 0.75f, 0, 0x800, 0x800, geometry), {142, 0, 840, 480});
    // The left edge 1 * 3 = 3 snaps down to 2 and the right edge 99 to 98, both multiples of the
    // vertical scale. Top and bottom are simply doubled.
    expectRect(scissorRect(pixels(1, 1, 33, 17), 1.0f, 0, 0, 0, geometry), {2, 2, 98, 34});
    // Only the left edge is anchored. It snaps from 3 to 2 first and then moves by the
    // misalignment to 1; the other order would give 2. The right edge has no origin, so it stays
    // at 99.
    expectRect(scissorRect(pixels(1, 0, 33, 17), 1.0f, 1, 0, 0x800, geometry), {1, 0, 99, 34});
    expectRect(scissorRect(FixedRect(), 1.0f, 0, 0, 0, geometry), {0, 0, 0, 0});
    // 10.2 edges round up to whole pixels.
    expectRect(scissorRect(FixedRect(1, 5, 7, 9), 1.0f, 0, 0x800, 0x800, geometry), {3, 4, 6, 6});

    // A multiplier below 0.5 rounds the snap to 0; it snaps to 1 instead of dividing by zero.
    geometry.resolutionScale = {0.4f, 0.4f};
    // With a snap of 1 the edges are just scaled: 10, 110 and 60 pixels become 4, 44 and 24.
    expectRect(scissorRect(pixels(10, 10, 110, 60), 1.0f, 0, 0, 0, geometry), {4, 4, 44, 24});
    // A vertical scale of 0 leaves an anchored viewport without finite values; playback skips it.
    geometry.resolutionScale = {1.0f, 0.0f};
    // A caller must therefore test viewports for finite values before sending them to a command
    // list.
    EXPECT_FALSE(std::isfinite(rectViewport(pixels(0, 0, 32, 16), 1.0f, 0.0f, 0, 0, geometry).x));
}

// A rectangle that ends exactly one pixel before the union's right or bottom edge, or slightly
// past it, is pulled onto that edge. All values are quarter pixels: 1276 is one pixel short of
// 1280 and moves, 1272 is two pixels short and stays.
TEST(RasterGeometry, FixLowerRightClosesOnePixelSeams) {
    const FixedRect scissorUnion = pixels(0, 0, 320, 240);
    struct FixCase {
        const char* name;
        FixedRect rect;
        bool fix;
        FixedRect expected;
    };
    // The last case begins on the edge itself; pulling its right side back from 1283 to 1280 would
    // leave it without width, so it is returned unchanged.
    for (const FixCase& c : std::vector<FixCase>{
             {"one pixel short", FixedRect(0, 0, 1276, 956), true, FixedRect(0, 0, 1280, 960)},
             {"switch off", FixedRect(0, 0, 1276, 956), false, FixedRect(0, 0, 1276, 956)},
             {"past the edge", FixedRect(0, 0, 1283, 963), true, FixedRect(0, 0, 1280, 960)},
             {"two pixels short", FixedRect(0, 0, 1272, 952), true, FixedRect(0, 0, 1272, 952)},
             {"starts right of the edge", FixedRect(1280, 960, 1283, 962), true, FixedRect(1280, 960, 1283, 962)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixLowerRight(c.rect, scissorUnion, c.fix), c.expected);
    }
}

// A result without area comes back as all zeros and not as a sliver at the border: a left edge of
// 25 lies beyond the width of 20, so nothing of that rectangle remains.
TEST(RasterGeometry, ClampToTargetKeepsRectanglesInsideTheRenderArea) {
    expectRect(clampToTarget({-5, -2, 30, 40}, 20, 30), {0, 0, 20, 30});
    expectRect(clampToTarget({25, 0, 40, 10}, 20, 30), {0, 0, 0, 0});
    expectRect(clampToTarget({4, 4, 4, 10}, 20, 30), {0, 0, 0, 0});
    EXPECT_TRUE(isEmptyRect(clampToTarget({-10, -10, -1, 5}, 20, 30)));
}

// A workload of one pair whose projections the tests fill, drawn into targets without textures.
class FramebufferRendererCommands : public ::testing::Test {
protected:
    // The target measures 960 x 480, the 320 x 240 union at scales 3 and 2, and the expected
    // numbers in the tests rest on these sizes. The input keeps pointers to the workload and
    // targets of this same object.
    FramebufferRendererCommands()
        : renderer(nullptr, nullptr), colorTarget(0x100000, RenderTarget::ColorType, RenderMultisampling{}, false),
          depthTarget(0x200000, RenderTarget::DepthType, RenderMultisampling{}, false) {
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        pair().scissorUnion = pixels(0, 0, 320, 240);
        targets.colorTarget = &colorTarget;
        targets.depthTarget = &depthTarget;
        input.targets = &targets;
        input.workload = &workload;
        input.nativeWidth = 320;
        input.targetWidth = 960;
        input.targetHeight = 480;
        input.resolutionScale = {3.0f, 2.0f};
        input.targetAspectRatio = 16.0f / 9.0f;
    }

    FramebufferPair& pair() { return workload.pairs[0]; }

    // Each projection appends its own viewport origin and uses that entry's position as its
    // transform index, so the renderer finds the origin through the transform.
    Projection& addProjection(std::uint32_t type, std::uint16_t origin = DrawCall::noOrigin) {
        const std::uint32_t transform = static_cast<std::uint32_t>(workload.drawData.viewportOrigins.size());
        workload.drawData.viewportOrigins.push_back(origin);
        pair().addProjection(transform, type);
        // The newest projection is found through the count, since a pair that was reset can keep
        // stale entries behind it.
        return pair().projections[pair().projectionCount - 1];
    }

    // The origins are set to noOrigin explicitly because 0 is a real origin, the left edge, and
    // would anchor the call. The default scissor covers the whole union.
    static DrawCall call(std::uint32_t triangles, const FixedRect& scissor = pixels(0, 0, 320, 240)) {
        DrawCall c;
        c.triangleCount = triangles;
        c.scissor = scissor;
        c.scissorLeftOrigin = DrawCall::noOrigin;
        c.scissorRightOrigin = DrawCall::noOrigin;
        c.rectLeftOrigin = DrawCall::noOrigin;
        c.rectRightOrigin = DrawCall::noOrigin;
        return c;
    }

    // The fill cycle is written into other-mode high, and the colour is a 32-bit word that repeats
    // a 16-bit pixel in both halves.
    static DrawCall fill(const FixedRect& rect, std::uint32_t color) {
        DrawCall c = call(2);
        c.otherModeH = DrawCall::cycleFill << 20;
        c.rect = rect;
        c.fillColor = color;
        return c;
    }

    // The pair counts only its own calls, so the workload's total is raised here by hand.
    void add(const DrawCall& c) {
        pair().addDrawCall(c);
        workload.drawCallCount++;
    }

    // The reset drops the commands of an earlier preparation, so a test can change the input and
    // prepare again with the command indices starting at 0. The worker is null because nothing is
    // recorded.
    void prepare() {
        renderer.resetForWorkload(nullptr, false, 1.0f, RenderMultisampling{});
        renderer.prepareFramebufferPair(input);
    }

    // Only valid after prepare(), since with a pair count of 0 the index would wrap around.
    const FramebufferRendererPair& prepared() { return renderer.pairs[renderer.pairCount - 1]; }

    Workload workload;
    FramebufferRenderer renderer;
    RenderTarget colorTarget;
    RenderTarget depthTarget;
    PairRenderTargets targets;
    FramebufferPairInput input;
};

// A begin call opens the test, an end call closes it, and the calls between them draw from the
// indices the test writes. The two tested calls hold 5 and 7 triangles, that is 15 and 21 indices
// lying next to each other from 33.
TEST_F(FramebufferRendererCommands, VertexDepthTestCollectsTheTrianglesThatFollowIt) {
    addProjection(Projection::Perspective);
    DrawCall begin = call(1);
    begin.vertexTestZMode = DrawCall::vertexTestBegin;
    begin.vertexTestZIndex = 9;
    // Differs from the first tested call's 33, so the source start checked below shows which of
    // the two calls it was taken from.
    begin.faceIndicesStart = 30;
    add(begin);
    DrawCall first = call(5);
    first.faceIndicesStart = 33;
    add(first);
    DrawCall second = call(7);
    second.faceIndicesStart = 48;
    add(second);
    DrawCall end = call(1);
    end.vertexTestZMode = DrawCall::vertexTestEnd;
    add(end);
    // Comes after the end call, so it must go back to reading its own face indices at 72, without
    // the tested flag.
    DrawCall after = call(2);
    after.faceIndicesStart = 72;
    after.instanceIndex = 4;
    after.highlightColor = 0x11223344;
    add(after);
    prepare();

    const std::vector<RasterCommand>& commands = renderer.commands;
    ASSERT_EQ(commands.size(), 5u);
    // There is one entry per call, including the begin and end calls, so a command's position also
    // finds its render indices.
    ASSERT_EQ(renderer.renderIndices.size(), 5u);
    EXPECT_EQ(commands[0].type, RasterCommand::VertexTestZ);
    EXPECT_EQ(commands[0].testZ.vertexIndex, 9u);
    // The source range starts at the first tested call, not at the begin call's own 30, and spans
    // (5 + 7) * 3 = 36 indices.
    EXPECT_EQ(commands[0].testZ.srcIndexStart, 33u);
    EXPECT_EQ(commands[0].testZ.dstIndexStart, 0u);
    EXPECT_EQ(commands[0].testZ.indexCount, 36u);
    EXPECT_FLOAT_EQ(commands[0].testZ.resolutionScale[0], 3.0f);
    EXPECT_EQ(commands[1].type, RasterCommand::DrawProcessed);
    // Starts of tested draws count from the test's output: the first draw takes 0 to 14, so the
    // second begins at 15 and not at its original 48.
    EXPECT_EQ(commands[1].start, 0u);
    EXPECT_EQ(commands[1].flags, RasterCommand::FlagTestedIndices);
    EXPECT_EQ(commands[2].start, 15u);
    EXPECT_EQ(commands[2].triangleCount, 7u);
    // The end call keeps an empty command in its place, which leaves the numbering of later calls
    // unchanged.
    EXPECT_EQ(commands[3].type, RasterCommand::None);
    EXPECT_EQ(commands[4].type, RasterCommand::DrawProcessed);
    EXPECT_EQ(commands[4].start, 72u);
    EXPECT_EQ(commands[4].flags, 0u);
    EXPECT_EQ(renderer.renderIndices[4].instanceIndex, 4u);
    EXPECT_EQ(renderer.renderIndices[4].faceIndicesStart, 72u);
    EXPECT_EQ(renderer.renderIndices[4].highlightColor, 0x11223344u);
    ASSERT_EQ(prepared().commandGroups.size(), 1u);
    // All five calls belong to one projection and form a single group in submission order.
    EXPECT_EQ(prepared().commandGroups[0], (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(prepared().groupOrder, (std::vector<std::uint32_t>{0}));
}

TEST_F(FramebufferRendererCommands, ProjectionsPlaceTheirViewports) {
    // 320 x 240 union at 16:9 gives m 0.75; v 960, u 640, a0 160, h 480; T 0.5.
    input.extendedAspectWeight = 0.5f;
    struct Expected {
        const char* name;
        std::uint32_t type;
        std::uint16_t origin;
        FixedRect scissor;
        RenderViewport viewport;
        RenderRect scissorRect;
    };
    // Viewport and scissor follow separate rules. A narrowed viewport is u = 640 wide and starts
    // at an offset set by the origin: 160 at 512, 80 at 0, 240 at 1024. A squeezed scissor is 960
    // * 0.75 = 720 wide around the centre, from 120 to 840. The left edge at 10 pixels lands on
    // 480 - 150 * 2.25 = 142.5 and is rounded down to 142.
    const std::vector<Expected> cases = {
        {"perspective spanning the union",
         Projection::Perspective,
         0x800,
         pixels(0, 0, 320, 240),
         {0, 0, 960, 480, 0, 1},
         {0, 0, 960, 480}},
        {"perspective inside it",
         Projection::Perspective,
         0x800,
         pixels(10, 0, 320, 240),
         {160, 0, 640, 480, 0, 1},
         {142, 0, 840, 480}},
        {"orthographic at 512",
         Projection::Orthographic,
         512,
         pixels(0, 0, 320, 240),
         {160, 0, 640, 480, 0, 1},
         {120, 0, 840, 480}},
        {"orthographic at 0",
         Projection::Orthographic,
         0,
         pixels(0, 0, 320, 240),
         {80, 0, 640, 480, 0, 1},
         {120, 0, 840, 480}},
        {"orthographic at 1024",
         Projection::Orthographic,
         1024,
         pixels(0, 0, 320, 240),
         {240, 0, 640, 480, 0, 1},
         {120, 0, 840, 480}},
        {"orthographic without origin",
         Projection::Orthographic,
         0x800,
         pixels(0, 0, 320, 240),
         {0, 0, 960, 480, 0, 1},
         {0, 0, 960, 480}},
        {"screen triangles",
         Projection::Triangle,
         0x800,
         pixels(0, 0, 320, 240),
         {0, 0, 960, 480, 0, 1},
         {120, 0, 840, 480}},
    };
    for (const Expected& c : cases) {
        // Every case gets its own projection with a single call, so command i belongs to case i.
        addProjection(c.type, c.origin);
        DrawCall d = call(1, c.scissor);
        // The two starts differ, so the check below shows which was used: screen triangles read
        // raw vertices from 6, while transformed draws read face indices from 3.
        d.rawVertexStart = 6;
        d.faceIndicesStart = 3;
        add(d);
    }
    prepare();
    ASSERT_EQ(renderer.commands.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const RasterCommand& command = renderer.commands[i];
        expectViewport(command.viewport, cases[i].viewport);
        expectRect(command.scissor, cases[i].scissorRect);
        EXPECT_EQ(command.start, cases[i].type == Projection::Triangle ? 6u : 3u);
        EXPECT_EQ(command.type, cases[i].type == Projection::Triangle ? RasterCommand::DrawScreenTriangles
                                                                      : RasterCommand::DrawProcessed);
        EXPECT_EQ(command.pipeline, nullptr);
    }
}

// One preparation covers all six calls, and the command numbers follow the numbered comments. The
// first rectangle is then prepared again with other switches.
TEST_F(FramebufferRendererCommands, RectanglesFillsAndTheirFlags) {
    input.extendedAspectWeight = 1.0f;
    input.postBlendNoise = true;
    addProjection(Projection::Rectangle);
    // 0: a rectangle one pixel short of the union's right edge, anchored right.
    DrawCall hud = call(2);
    // The right edge is 1276 quarter pixels, one pixel short of the union. Without the seam fix
    // the 31 pixels measure 31 * 2.25 = 69.75 and come out as 70; with it the width is 32 pixels,
    // or 72.
    hud.rect = FixedRect(288 * 4, 0, 320 * 4 - 4, 64);
    hud.rectLeftOrigin = 1024;
    hud.rectRightOrigin = 1024;
    hud.rawVertexStart = 12;
    // The value 2 in bits 6 and 7 of the high word makes the call eligible for noise once the
    // input switches noise on.
    hud.shaderDescription.omH = 2u << 6;
    add(hud);
    // 1: the same with depth compare: no noise.
    DrawCall compared = hud;
    // Setting bit 4 of the low word is the only change from the previous call, so it alone
    // accounts for the missing noise flag.
    compared.shaderDescription.omL = 1u << 4;
    add(compared);
    // 2: a fill of the whole union, RGBA5551 red.
    add(fill(pixels(0, 0, 320, 240), 0xF801F801));
    // 3: a fill clipped by its scissor and by the target.
    DrawCall clipped = fill(FixedRect(0, 0, 400 * 4, 100 * 4), 0x07C107C1);
    // The scissor cuts the fill from 100 rows to 50, which is 100 target rows at the vertical
    // scale of 2. The 400 columns reach past the target and are clamped to 960.
    clipped.scissor = pixels(0, 0, 400, 50);
    add(clipped);
    // 4: a highlighted fill takes the highlight colour.
    DrawCall highlighted = fill(pixels(0, 0, 320, 240), 0xF801F801);
    // The highlight is read as 8-bit red, green, blue and alpha from the top byte down, so it
    // gives opaque green where the fill colour would give red.
    highlighted.highlightColor = 0x00FF00FF;
    add(highlighted);
    // 5: primitive depth on a perspective call comes from the call, clamped.
    addProjection(Projection::Perspective);
    DrawCall primitive = call(1);
    // Bit 2 selects the primitive depth. Minimum and maximum depth both become 1.5 clamped to 1,
    // so the whole draw lies at a single depth.
    primitive.shaderDescription.omL = 1u << 2;
    primitive.primDepth = 1.5f;
    add(primitive);

    // Switched off for the first preparation, so that the 70-pixel width can be compared with the
    // fixed one later.
    input.fixRectLR = false;
    prepare();
    ASSERT_EQ(renderer.commands.size(), 6u);
    // Anchored right at T 1: not squeezed toward the centre but kept at the right edge.
    expectViewport(renderer.commands[0].viewport, {888, 0, 70, 32, 0, 1});
    EXPECT_EQ(renderer.commands[0].type, RasterCommand::DrawRectangle);
    EXPECT_EQ(renderer.commands[0].start, 12u);
    EXPECT_EQ(renderer.commands[0].flags, RasterCommand::FlagNoise);
    EXPECT_EQ(renderer.commands[1].flags, 0u);

    const RasterCommand& whole = renderer.commands[2];
    EXPECT_EQ(whole.type, RasterCommand::Clear);
    // A fill that spans the union covers the full target width and is not squeezed to 720.
    expectRect(whole.clearRect, {0, 0, 960, 480});
    // 0xF801 splits into red 31, green 0, blue 0 and alpha 1, which become 1, 0, 0 and 1.
    EXPECT_FLOAT_EQ(whole.clearColor.r, 1.0f);
    EXPECT_FLOAT_EQ(whole.clearColor.g, 0.0f);
    EXPECT_FLOAT_EQ(whole.clearColor.a, 1.0f);
    // The scissor cuts the fill at row 50; the target at its right edge.
    expectRect(renderer.commands[3].clearRect, {0, 0, 960, 100});
    EXPECT_FLOAT_EQ(renderer.commands[3].clearColor.g, 1.0f);
    EXPECT_FLOAT_EQ(renderer.commands[4].clearColor.r, 0.0f);
    EXPECT_FLOAT_EQ(renderer.commands[4].clearColor.g, 1.0f);
    EXPECT_FLOAT_EQ(renderer.commands[4].clearColor.a, 1.0f);
    EXPECT_FLOAT_EQ(renderer.commands[5].viewport.minDepth, 1.0f);
    EXPECT_FLOAT_EQ(renderer.commands[5].viewport.maxDepth, 1.0f);

    // With the seam fix the anchored rectangle reaches the right edge, and the negative noise
    // pass replaces the pair.
    input.fixRectLR = true;
    // The negative flag is added to the noise flag and does not take its place, so both bits are
    // expected.
    input.postBlendNoiseNegative = true;
    prepare();
    expectViewport(renderer.commands[0].viewport, {888, 0, 72, 32, 0, 1});
    EXPECT_EQ(renderer.commands[0].flags, RasterCommand::FlagNoise | RasterCommand::FlagNoiseNegative);
}

// The same fill rectangles that clear colour elsewhere clear depth when the pair has no colour
// target. The limit then shows that building stops after the given number of calls.
TEST_F(FramebufferRendererCommands, DepthOnlyPairsClearDepthAndLimitsStopBuilding) {
    addProjection(Projection::Rectangle);
    // Exponent 0, mantissa 0x400: depth (0x400 << 6) / 262143.
    add(fill(pixels(0, 0, 320, 240), 0x10001000));
    add(fill(pixels(0, 0, 10, 10), 0));
    // Cleared before the first preparation, since that is when the renderer chooses between colour
    // and depth for a fill.
    targets.colorTarget = nullptr;
    prepare();
    ASSERT_EQ(renderer.commands.size(), 2u);
    // The fill word's upper half is 0x1000; without its two lowest bits it gives 0x400. Shifted by
    // 6 that is 65536, about a quarter of the 18-bit maximum.
    EXPECT_FLOAT_EQ(renderer.commands[0].clearDepth, float(0x400 << 6) / 262143.0f);

    // The second call is dropped from the commands and from the render indices alike, so the two
    // lists stay equally long.
    input.drawCallLimit = 1;
    prepare();
    EXPECT_EQ(renderer.commands.size(), 1u);
    EXPECT_EQ(renderer.renderIndices.size(), 1u);

    input.drawCallLimit = 0;
    prepare();
    EXPECT_TRUE(renderer.commands.empty());
    EXPECT_TRUE(prepared().commandGroups.empty());
    EXPECT_TRUE(prepared().groupOrder.empty());
    // A pair without any commands is still counted, so the indices of prepared pairs keep matching
    // those of the workload.
    EXPECT_EQ(renderer.pairCount, 1u);
}

TEST(FramebufferRendererSlots, FramebufferTexturesTakeFreeSlotsThenNewOnesBelowTheCapacity) {
    FramebufferRenderer renderer(nullptr, nullptr);
    renderer.updateTextureSlots(nullptr);
    // Free slots are taken from the back of the list, 5 before 3, and only then does the slot
    // count grow.
    renderer.slots.freeIndices = {3, 5};
    // Two below the capacity of 8192, so exactly two new slots remain once the free ones are used
    // up.
    renderer.slots.slotCount = 8190;
    EXPECT_EQ(renderer.bindFramebufferTexture(nullptr), 5u);
    EXPECT_EQ(renderer.bindFramebufferTexture(nullptr), 3u);
    EXPECT_EQ(renderer.bindFramebufferTexture(nullptr), 8190u);
    EXPECT_EQ(renderer.bindFramebufferTexture(nullptr), 8191u);
    // The array holds 8192 textures: the next one samples slot 0 and binds nothing.
    EXPECT_EQ(renderer.bindFramebufferTexture(nullptr), 0u);
    EXPECT_EQ(renderer.bindFramebufferTexture(nullptr), 0u);
    EXPECT_EQ(renderer.slots.slotCount, 8192u);
    // Four of the six calls received a slot, and each of those has one binding and one barrier;
    // the two that fell back to slot 0 added neither.
    EXPECT_EQ(renderer.framebufferTextureBindings.size(), 4u);
    EXPECT_EQ(renderer.framebufferTextureBarriers.size(), 4u);
    // Framebuffer bindings last for one round only, and updating the slots starts the next round
    // without them.
    renderer.updateTextureSlots(nullptr);
    EXPECT_TRUE(renderer.framebufferTextureBindings.empty());
}

// Playback on the recording back end: one colour pair and one depth-only pair, a workload twice.
class FramebufferRendererPlayback : public ::testing::Test {
protected:
    // Builds the objects in order of dependence: the library's shaders must exist before the cache
    // sets up its pipelines, and the targets before the framebuffers that combine them.
    void SetUp() override {
        device = renderInterface.createDevice();
        // The mock pointer gives access to the call log and does not own the device. TearDown
        // tests it for null, because a failed assertion below leaves SetUp early.
        mock = dynamic_cast<testing::MockRenderDevice*>(device.get());
        ASSERT_NE(mock, nullptr);
        worker = std::make_unique<RenderWorker>(device.get(), "Mock", RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(&renderInterface, device.get());
        library->setupMultisamplingShaders(&renderInterface, device.get(), RenderMultisampling{});
        // No specialized shader is ever published: every draw takes the ubershader's pipelines.
        cache = std::make_unique<ShaderCache>(1, 1, [](const ShaderDescription&) { return nullptr; });
        cache->setup(device.get(), RenderShaderFormat::SPIRV, *library, RenderMultisampling{});
        // Waiting here finishes pipeline creation before any workload is recorded; otherwise its
        // log lines could fall into a measured run.
        cache->getUbershader()->waitForPipelineCreation();
        renderer = std::make_unique<FramebufferRenderer>(device.get(), library.get());
        color = std::make_unique<RenderTarget>(0x100000, RenderTarget::ColorType, RenderMultisampling{}, false);
        depth = std::make_unique<RenderTarget>(0x200000, RenderTarget::DepthType, RenderMultisampling{}, false);
        depthOnly = std::make_unique<RenderTarget>(0x300000, RenderTarget::DepthType, RenderMultisampling{}, false);
        {
            // The execution object lives only for this block, so its work is closed before the
            // framebuffers are created from the targets.
            RenderWorkerExecution execution(worker.get());
            color->setupColor(worker.get(), 64, 32);
            depth->setupDepth(worker.get(), 64, 32);
            depthOnly->setupDepth(worker.get(), 64, 32);
        }
        framebuffers = std::make_unique<RenderFramebufferCache>(device.get());
        // The address of the cache entry is kept, so the entry must not move when the second one
        // is added. Both pointers are useless once the cache is gone.
        colorEntry = &framebuffers->get({{0x100000, 32, 2, 1}, {0x200000, 32, 2, 2}, 0}, color.get(), depth.get());
        depthEntry = &framebuffers->get({{}, {0x300000, 32, 2, 2}, 1}, nullptr, depthOnly.get());
        buildWorkload();
    }

    // Releases in reverse order of use, so that nothing made by the device outlives it: the
    // renderer first, the framebuffers before their targets, the worker near the end.
    void TearDown() override {
        renderer.reset();
        framebuffers.reset();
        color.reset();
        depth.reset();
        depthOnly.reset();
        cache.reset();
        library.reset();
        worker.reset();
        // The workload is a fixture member that lives longer than this function, so its output
        // buffers are dropped by hand before the device.
        workload.rspOutputs = {};
        if (mock != nullptr) {
            // Read after the other objects are gone, so mistakes in their release count too, but
            // before the device is reset, because the mock pointer refers to it.
            EXPECT_TRUE(mock->breaches().empty());
        }
        device.reset();
    }

    // Each call is there to force or avoid one particular state change during playback. The counts
    // in the tests follow from this exact list, so adding or reordering calls means working them
    // out again.
    void buildWorkload() {
        workload.addFramebufferPair(0x100000, 0, 2, 32, 0x200000);
        FramebufferPair& pair = workload.pairs[0];
        pair.scissorUnion = pixels(0, 0, 32, 16);
        // The call is taken by value, so the templates below keep their own fields and can be
        // changed and added again. The modes go into both places because the pair reads the
        // other-mode words while the renderer's noise choice reads the shader description.
        const auto add = [&](FramebufferPair& target, DrawCall c, std::uint32_t omL, std::uint32_t omH) {
            c.shaderDescription.omL = omL;
            c.shaderDescription.omH = omH;
            c.otherModeL = omL;
            c.otherModeH = omH;
            c.scissor = pixels(0, 0, 32, 16);
            c.scissorLeftOrigin = c.scissorRightOrigin = DrawCall::noOrigin;
            c.rectLeftOrigin = c.rectRightOrigin = DrawCall::noOrigin;
            target.addDrawCall(c);
        };
        pair.addProjection(0, Projection::Rectangle);
        DrawCall rect;
        rect.triangleCount = 2;
        rect.rect = pixels(0, 0, 8, 8);
        // The first two rectangles share area and modes and differ only in their first vertex, so
        // the second should need no new viewport or scissor.
        add(pair, rect, 0, 0);
        rect.rawVertexStart = 6;
        add(pair, rect, 0, 0);
        rect.rect = pixels(8, 0, 16, 8);
        rect.rawVertexStart = 12;
        // A new area forces a new viewport, and the value 2 in bits 6 and 7 makes this the one
        // rectangle that gets noise passes.
        add(pair, rect, 0, 2u << 6);
        pair.addProjection(0, Projection::Perspective);
        DrawCall draw;
        draw.triangleCount = 2;
        // The decal draw samples depth and needs a read-only framebuffer; the next draw writes
        // depth and needs a writable one, which forces a switch in each direction.
        add(pair, draw, 3u << 10, 0);
        add(pair, draw, 1u << 5, 0);
        DrawCall begin = draw;
        begin.vertexTestZMode = DrawCall::vertexTestBegin;
        add(pair, begin, 0, 0);
        add(pair, draw, 0, 0);
        DrawCall end = draw;
        end.vertexTestZMode = DrawCall::vertexTestEnd;
        add(pair, end, 0, 0);
        // One triangle from index 12 makes this draw's log line, 3 1 12 0, different from the
        // two-triangle draws before it.
        draw.triangleCount = 1;
        draw.faceIndicesStart = 12;
        add(pair, draw, 0, 0);

        workload.addFramebufferPair(0x300000, 0, 2, 32, 0);
        FramebufferPair& depthPair = workload.pairs[1];
        depthPair.scissorUnion = pixels(0, 0, 32, 16);
        depthPair.addProjection(0, Projection::Rectangle);
        DrawCall fill;
        fill.otherModeH = DrawCall::cycleFill << 20;
        // Covers the entire 64 x 32 target at scale 2, which lets the clear go out without a
        // rectangle. The 8 x 8 fill after it has to name its area.
        fill.rect = pixels(0, 0, 32, 16);
        add(depthPair, fill, 0, DrawCall::cycleFill << 20);
        fill.rect = pixels(0, 0, 8, 8);
        add(depthPair, fill, 0, DrawCall::cycleFill << 20);
        workload.drawData.worldIndices.resize(4);
    }

    // Runs the workload; returns the log lines its recording added.
    std::vector<std::string> run(const std::vector<std::uint32_t>& slotVersions, std::uint32_t changeCounter) {
        testing::CallLog& log = mock->log();
        // The log keeps growing across runs, so the position at entry separates this run's lines
        // from earlier ones.
        const std::size_t first = log.calls.size();
        renderer->updateTextureSlots(nullptr);
        // All slots point to the same texture, so only the version numbers decide which
        // descriptors have to be written again.
        renderer->slots.textures.assign(slotVersions.size(), &cached);
        renderer->slots.replacements.assign(slotVersions.size(), nullptr);
        renderer->slots.versions = slotVersions;
        renderer->slots.slotCount = static_cast<std::uint32_t>(slotVersions.size());
        renderer->slots.changeCounter = changeCounter;
        workload.drawData.ensureRSPOutputs(worker.get(), 12, workload.rspOutputs);
        // Has to come before the pairs are prepared, because it discards the previous workload's
        // commands. The two pairs are then prepared in order and recorded by the same index.
        renderer->resetForWorkload(worker.get(), false, 1.0f, RenderMultisampling{});
        for (std::uint32_t k = 0; k < 2; k++) {
            FramebufferPairInput input;
            input.worker = worker.get();
            input.targets = k == 0 ? colorEntry : depthEntry;
            input.workload = &workload;
            input.pairIndex = k;
            input.nativeWidth = 32;
            input.targetWidth = 64;
            input.targetHeight = 32;
            input.shaderCache = cache.get();
            input.resolutionScale = {2.0f, 2.0f};
            input.postBlendNoise = true;
            renderer->prepareFramebufferPair(input);
        }
        worker->commandList->begin();
        // Needs the commands of both pairs, which is why all preparation comes first. The uploads
        // and compute work are recorded next, ahead of the draws that read their results.
        renderer->uploadAndBind(worker.get(), workload.gpuBuffers, workload.rspOutputs);
        renderer->recordUploadsAndCompute(worker.get(), {}, nullptr, nullptr, workload.rspOutputs);
        // Both marks are relative to the returned lines and not to the whole log, so they can
        // index the result directly.
        playbackStart = log.calls.size() - first;
        renderer->recordFramebufferPair(worker.get(), 0);
        depthPairStart = log.calls.size() - first;
        renderer->recordFramebufferPair(worker.get(), 1);
        worker->commandList->end();
        // Waits before the list is executed, so the data is complete by the time the recorded
        // commands read it.
        renderer->waitForUploads();
        worker->execute();
        worker->wait();
        // Called once the worker has finished, so what the next frame reuses is no longer in use
        // by this one.
        renderer->advanceFrame();
        return {log.calls.begin() + static_cast<std::ptrdiff_t>(first), log.calls.end()};
    }

    // Counts lines and not occurrences, within the range from (inclusive) to to (exclusive), and
    // stops early if the list is shorter. The text is matched as a plain substring; drawInstanced
    // does not match drawIndexedInstanced, so the two kinds of draw are counted apart.
    static std::size_t count(const std::vector<std::string>& lines, std::size_t from, std::size_t to,
                             const std::string& text) {
        std::size_t n = 0;
        for (std::size_t i = from; i < to && i < lines.size(); i++) {
            n += lines[i].find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    // Declared first and therefore destroyed last, after the device that was created from it.
    testing::MockRenderInterface renderInterface;
    std::unique_ptr<RenderDevice> device;
    testing::MockRenderDevice* mock = nullptr;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<ShaderCache> cache;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<RenderTarget> color;
    std::unique_ptr<RenderTarget> depth;
    std::unique_ptr<RenderTarget> depthOnly;
    std::unique_ptr<RenderFramebufferCache> framebuffers;
    const RenderFramebufferEntry* colorEntry = nullptr;
    const RenderFramebufferEntry* depthEntry = nullptr;
    Workload workload;
    Texture cached;
    // Set by each run and meaningful only for the lines that this same run returned.
    std::size_t playbackStart = 0;
    std::size_t depthPairStart = 0;
};

TEST_F(FramebufferRendererPlayback, StateIsSentOnlyWhenItChanges) {
    const std::vector<std::string> lines = run({1, 1}, 1);
    // Limits the counts to the first pair's raster commands, leaving out uploads and compute
    // before it and the depth-only pair after it.
    const std::size_t from = playbackStart;
    const std::size_t to = depthPairStart;
    // The recorded lines are attached to every failure message, since a wrong count says little
    // without the sequence that produced it.
    std::string text;
    for (std::size_t i = from; i < to; i++) {
        text += lines[i] + "\n";
    }
    SCOPED_TRACE(text);
    // Viewports: the first rectangle, the second rectangle, the perspective draws, and again
    // after the vertex test reset the cached state. Scissors: once, and after the test.
    EXPECT_EQ(count(lines, from, to, "setViewports"), 4u);
    // All calls share one scissor, so it is sent a second time only because the vertex test
    // cleared the cached state.
    EXPECT_EQ(count(lines, from, to, "setScissors"), 2u);
    // Rectangles 2 + 1 + two noise passes; processed: decal, depth update, tested, after the end.
    EXPECT_EQ(count(lines, from, to, "drawInstanced"), 5u);
    // Three of these draw two triangles from index 0, the tested one among them because its
    // indices start at 0 in the test's output. The fourth is the single triangle after the end
    // call.
    EXPECT_EQ(count(lines, from, to, "drawIndexedInstanced"), 4u);
    EXPECT_EQ(count(lines, from, to, "drawIndexedInstanced 6 1 0 0"), 3u);
    EXPECT_EQ(count(lines, from, to, "drawIndexedInstanced 3 1 12 0"), 1u);
    // The begin call becomes one dispatch in the middle of the raster commands, and the end call
    // adds no draw of its own.
    EXPECT_EQ(count(lines, from, to, "dispatch 1 1 1"), 1u);
    EXPECT_EQ(count(lines, from, to, "setComputeDescriptorSet"), 2u);
    // Writable at the start, read-only for the decal, writable for the depth update, read-only
    // for the vertex test.
    EXPECT_EQ(count(lines, from, to, "setFramebuffer"), 4u);
    // The decal and the vertex test are the two places where depth is bound read-only.
    EXPECT_EQ(count(lines, from, to, ":DEPTH_READ"), 2u);
    // Set 3 at each bind of the whole state (start, after the test) and at the three depth
    // switches that graphics state follows (decal, depth update, vertex test).
    std::size_t set3 = 0;
    for (std::size_t i = from; i < to; i++) {
        // The set number closes the log line, so the line's ending tells set 3 apart from the
        // others.
        set3 += lines[i].find("setGraphicsDescriptorSet") != std::string::npos && lines[i].ends_with(" 3") ? 1 : 0;
    }
    EXPECT_EQ(set3, 5u);
    // Five of the eleven are set 3. The other six are consistent with three further sets at each
    // of the two binds of the whole state.
    EXPECT_EQ(count(lines, from, to, "setGraphicsDescriptorSet"), 11u);
    EXPECT_EQ(count(lines, from, to, "setIndexBuffer"), 3u);
    // The noise passes: add then subtract, each a draw of its own.
    std::size_t noise = 0;
    for (std::size_t i = from; i + 3 < to; i++) {
        if (lines[i].find("drawInstanced 6 1 12 0") != std::string::npos) {
            noise++;
        }
    }
    // Counts every draw that starts at vertex 12: the rectangle itself and its two noise passes,
    // which reuse the same vertices.
    EXPECT_EQ(noise, 3u);
    // The depth-only pair clears depth: the whole target without a rectangle, then one.
    EXPECT_EQ(count(lines, depthPairStart, lines.size(), "clearDepth true"), 2u);
    // The (0,0)-(16,16) clear below is the 8 x 8 fill at scale 2.
    EXPECT_EQ(count(lines, depthPairStart, lines.size(), "clearDepth true 0 all"), 1u);
    EXPECT_EQ(count(lines, depthPairStart, lines.size(), "(0,0)-(16,16)"), 1u);
    // The clears need no pipeline, so a pair made up only of fills never sets one.
    EXPECT_EQ(count(lines, depthPairStart, lines.size(), "setPipeline"), 0u);
}

TEST_F(FramebufferRendererPlayback, RepeatedWorkloadsCreateNothingAndRewriteOnlyChangedSlots) {
    // The first run creates the objects and fills the descriptors; its lines are ignored, and the
    // later runs are measured against the state it leaves.
    run({1, 1}, 1);
    // The same workload again: every object exists, and no slot changed.
    std::vector<std::string> lines = run({1, 1}, 1);
    EXPECT_EQ(count(lines, 0, lines.size(), "create"), 0u);
    // Only the pair sets' background colour and depth, two sets of two pairs.
    EXPECT_EQ(count(lines, 0, lines.size(), "setTexture"), 8u);
    // Slot 1's version moved: its texture and TMEM descriptors are written, slot 0's are not.
    const auto name = [](const std::unique_ptr<TextureArrayDescriptorSet>& set) {
        // Several sets write a texture at the same index, so the mock's name is needed to tell
        // which set a log line belongs to.
        return dynamic_cast<const testing::MockObject&>(*set->descriptorSet).mockName();
    };
    // The change counter rises together with the version of slot 1, while slot 0 keeps version 1.
    lines = run({1, 2}, 2);
    EXPECT_EQ(count(lines, 0, lines.size(), "create"), 0u);
    // The space after the index keeps slot 1 from also matching slots such as 10.
    EXPECT_EQ(count(lines, 0, lines.size(), name(renderer->textureSet) + " setTexture 1 "), 1u);
    EXPECT_EQ(count(lines, 0, lines.size(), name(renderer->tmemSet) + " setTexture 1 "), 1u);
    EXPECT_EQ(count(lines, 0, lines.size(), name(renderer->textureSet) + " setTexture 0 "), 0u);
}

} // namespace
} // namespace Vaelo
