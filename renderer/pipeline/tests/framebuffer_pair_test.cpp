/*
 * Checks how a framebuffer pair gathers projections and draw calls, and what it concludes from
 * them. Each call goes to the projection opened last and updates the running counts, depth flags
 * and dither counts that the tests read back, while its scissor widens a union kept by that
 * projection. Because this state accumulates, a projection has to be opened before calls are
 * added, and a case that needs clean totals builds its own pair. One test resets a used pair to
 * show that old entries are recycled without their contents showing through. The closing tests
 * build other-mode words field by field to probe the memory-alpha rectangle check.
 */
#include "vaelo/framebuffer_pair.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Vaelo::DrawCall;
using Vaelo::FixedRect;
using Vaelo::FramebufferOperation;
using Vaelo::FramebufferPair;
using Vaelo::LightDesc;
using Vaelo::Projection;

FramebufferOperation operationOfType(std::uint32_t type) {
    FramebufferOperation operation;
    operation.type = type;
    return operation;
}

// Places a cycle type in other-mode high from bit 20 upwards, so a value of 3 becomes 0x300000.
constexpr std::uint32_t cycleBits(std::uint32_t cycle) {
    return cycle << 20;
}

// The default scissor is null, so a call made without one cannot widen a scissor union. The
// triangle count is fixed at 2, which gives the reset test a non-zero field to recognise a freshly
// stored call by.
DrawCall callWith(std::uint32_t otherModeL, std::uint32_t otherModeH, FixedRect scissor = FixedRect()) {
    DrawCall call;
    call.otherModeL = otherModeL;
    call.otherModeH = otherModeH;
    call.scissor = scissor;
    call.triangleCount = 2;
    return call;
}

TEST(FramebufferPairTest, DefaultDrawCallIsZeroWithNullRectangles) {
    const DrawCall call;
    EXPECT_TRUE(call.rect.isNull());
    EXPECT_TRUE(call.scissor.isNull());
    EXPECT_EQ(call.instanceIndex, 0u);
    EXPECT_EQ(call.otherModeH, 0u);
    EXPECT_EQ(call.shaderDescription, Vaelo::ShaderDescription());
    EXPECT_EQ(call.highlightColor, 0u);
    EXPECT_EQ(call.interpolationEnabled, 0);
    const Vaelo::MaterialDescription none;
    // memcmp compares every byte, padding included, so two default materials must be identical as
    // raw memory and not merely equal field by field.
    EXPECT_EQ(std::memcmp(&call.material, &none, sizeof(none)), 0);
}

TEST(FramebufferPairTest, LastProjectionMatchesBothTransformAndType) {
    FramebufferPair pair;
    // An empty pair has no last projection, so even the all-zero query must fail.
    EXPECT_FALSE(pair.isLastProjection(0, 0));
    EXPECT_EQ(pair.addProjection(7, Projection::Orthographic), 0u);

    struct Case {
        std::uint32_t transformIndex;
        std::uint32_t type;
        bool expected;
    };
    // The types are written as plain numbers, which also pins the enum values: 2 is what
    // Orthographic was stored as, and 3 below is Rectangle. The two failing cases each differ from
    // the stored projection in one field only.
    const Case cases[] = {{7, 2, true}, {7, 1, false}, {6, 2, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(pair.isLastProjection(c.transformIndex, c.type), c.expected) << c.transformIndex << ", " << c.type;
    }

    EXPECT_EQ(pair.addProjection(3, Projection::Rectangle), 1u);
    // The projection (7, 2) is still in the list at index 0, but only the newest entry is
    // compared.
    EXPECT_FALSE(pair.isLastProjection(7, 2));
    EXPECT_TRUE(pair.isLastProjection(3, 3));
}

TEST(FramebufferPairTest, DrawCallsAreCountedIntoPairAndProjection) {
    FramebufferPair pair;
    pair.addProjection(0, Projection::Perspective);

    // A null scissor is stored with its call but leaves the union alone.
    pair.addDrawCall(callWith(0, 0));
    EXPECT_TRUE(pair.projections[0].scissorUnion.isNull());
    // Bits 4 and 5 of other-mode low arrive in different calls with a plain call between them, so
    // the two depth flags must accumulate over the pair instead of following the latest call.
    pair.addDrawCall(callWith(1u << 4, 0, FixedRect(8, 8, 40, 40)));
    pair.addDrawCall(callWith(0, 0));
    pair.addDrawCall(callWith(1u << 5, 0, FixedRect(0, 16, 20, 60)));

    const Projection& projection = pair.projections[0];
    EXPECT_EQ(projection.drawCallCount, 4u);
    EXPECT_EQ(pair.drawCallCount, 4u);
    EXPECT_TRUE(projection.drawCalls[2].scissor.isNull());
    EXPECT_EQ(projection.drawCalls[3].scissor, FixedRect(0, 16, 20, 60));
    // The union takes the smallest left and top and the largest right and bottom: from (8, 8, 40,
    // 40) and (0, 16, 20, 60) come 0, 8, 40 and 60. Had the null scissors taken part, they could
    // have disturbed these edges.
    EXPECT_EQ(projection.scissorUnion, FixedRect(0, 8, 40, 60));
    EXPECT_TRUE(pair.usesDepthCompare);
    EXPECT_TRUE(pair.usesDepthUpdate);
    // Calls of a transformed projection are not rectangles.
    EXPECT_FALSE(pair.onlyFillRectangles);
}

TEST(FramebufferPairTest, DitherModesAreCountedByOtherModeHighBits6And7) {
    FramebufferPair pair;
    pair.addProjection(0, Projection::Triangle);
    // Mode 3 appears three times and the others once, in mixed order, so a count that landed in
    // the wrong bucket would show.
    const std::uint32_t modes[] = {3, 0, 3, 1, 2, 3};
    for (std::uint32_t mode : modes) {
        // 0xFF3F sets every low bit except 6 and 7, so the mode has to be masked out of its
        // neighbours. Mode 0 gives 0xFF3F and mode 3 gives 0xFFFF.
        pair.addDrawCall(callWith(0, mode << 6 | 0xFF3F));
    }
    EXPECT_EQ(pair.ditherCounts[0], 1u);
    EXPECT_EQ(pair.ditherCounts[1], 1u);
    EXPECT_EQ(pair.ditherCounts[2], 1u);
    EXPECT_EQ(pair.ditherCounts[3], 3u);
}

// Both the projection type and the cycle type matter: a fill-cycle call in a triangle or
// perspective projection breaks the flag just as a copy-cycle rectangle does.
TEST(FramebufferPairTest, OnlyFillRectanglesHoldsWhileEveryCallIsAFillRectangle) {
    struct Case {
        std::uint32_t type;
        std::uint32_t cycle;
        bool stillOnlyFill;
    };
    const Case cases[] = {
        {Projection::Rectangle, DrawCall::cycleFill, true},    {Projection::Rectangle, DrawCall::cycleCopy, false},
        {Projection::Rectangle, DrawCall::cycleOne, false},    {Projection::Triangle, DrawCall::cycleFill, false},
        {Projection::Perspective, DrawCall::cycleFill, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " cycle " << c.cycle);
        FramebufferPair pair;
        // The flag starts true on a pair without calls and can only be cleared by a call that does
        // not fit.
        EXPECT_TRUE(pair.onlyFillRectangles);
        // The first call always qualifies, so the second one, taken from the case, decides the
        // result.
        pair.addProjection(0, Projection::Rectangle);
        pair.addDrawCall(callWith(0, cycleBits(DrawCall::cycleFill)));
        pair.addProjection(1, c.type);
        pair.addDrawCall(callWith(0, cycleBits(c.cycle)));
        EXPECT_EQ(pair.onlyFillRectangles, c.stillOnlyFill);
        // Once broken it stays broken.
        pair.addProjection(2, Projection::Rectangle);
        pair.addDrawCall(callWith(0, cycleBits(DrawCall::cycleFill)));
        EXPECT_EQ(pair.onlyFillRectangles, c.stillOnlyFill);
    }
}

TEST(FramebufferPairTest, ResetPairReusesStaleProjectionsAndResetsEach) {
    FramebufferPair pair;
    // Leaves three used projections behind, with transforms 10 to 12, one call and one light each,
    // so the reset has something stale to hide.
    for (std::uint32_t i = 0; i < 3; i++) {
        pair.addProjection(10 + i, Projection::Perspective);
        pair.addDrawCall(callWith(1u << 4, 3u << 6, FixedRect(0, 0, 4, 4)));
        pair.projections[i].addLight(LightDesc{});
        pair.projections[i].lightEstimate.ambientCount = 5;
        pair.projections[i].lightEstimate.directional.push_back({});
    }
    // These fields are written directly to values other than their defaults, so that each check
    // after the reset proves a real change.
    pair.flags = FramebufferPair::depthOnlyFlag;
    pair.displayListAddress = 0x1234;
    pair.displayListCount = 99;
    pair.needsRDRAM = true;
    pair.scissorUnion = pair.drawnRect = pair.depthWrittenRect = FixedRect(0, 0, 8, 8);
    pair.endReason = 5;
    for (auto& operations : pair.fbOperations) {
        operations.push_back(operationOfType(FramebufferOperation::ChangeDraw));
    }
    // Taken before the reset, to show later that the call list was emptied without giving up its
    // allocation.
    const std::size_t drawCallCapacity = pair.projections[0].drawCalls.capacity();

    pair.reset();
    EXPECT_EQ(pair.flags, 0);
    EXPECT_EQ(pair.displayListAddress, 0u);
    EXPECT_EQ(pair.displayListCount, 0u);
    EXPECT_FALSE(pair.needsRDRAM);
    EXPECT_EQ(pair.projectionCount, 0u);
    EXPECT_EQ(pair.drawCallCount, 0u);
    EXPECT_FALSE(pair.usesDepthCompare);
    EXPECT_FALSE(pair.usesDepthUpdate);
    EXPECT_TRUE(pair.onlyFillRectangles);
    EXPECT_EQ(pair.ditherCounts[3], 0u);
    EXPECT_TRUE(pair.scissorUnion.isNull());
    EXPECT_TRUE(pair.drawnRect.isNull());
    EXPECT_TRUE(pair.depthWrittenRect.isNull());
    EXPECT_EQ(pair.endReason, 0u);
    for (const auto& operations : pair.fbOperations) {
        EXPECT_TRUE(operations.empty());
    }
    EXPECT_TRUE(pair.isEmpty());
    // Entry 0 still holds transform 10 and the perspective type, so this would match if the lookup
    // trusted the list instead of the projection count.
    EXPECT_FALSE(pair.isLastProjection(10, Projection::Perspective));

    // The list never shrank; each reused entry starts over but keeps its memory.
    ASSERT_EQ(pair.projections.size(), 3u);
    // Only two of the three old entries are reopened. Their transforms and type differ from the
    // earlier ones, so leftover values cannot pass for new ones.
    for (std::uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(pair.addProjection(20 + i, Projection::Rectangle), i);
        const Projection& projection = pair.projections[i];
        EXPECT_EQ(projection.transformIndex, 20 + i);
        EXPECT_EQ(projection.type, Projection::Rectangle);
        EXPECT_EQ(projection.drawCallCount, 0u);
        EXPECT_EQ(projection.lightCount, 0u);
        EXPECT_TRUE(projection.scissorUnion.isNull());
        EXPECT_TRUE(projection.lightEstimate.directional.empty());
        EXPECT_EQ(projection.lightEstimate.ambientCount, 0u);
        EXPECT_FALSE(projection.usesTransforms());
    }
    EXPECT_EQ(pair.projections[0].drawCalls.capacity(), drawCallCapacity);
    // The third entry is stale until it is opened again.
    EXPECT_EQ(pair.projections[2].drawCallCount, 1u);
    EXPECT_EQ(pair.projectionCount, 2u);

    // The call must land in projection 1, the one opened last, and at position 0 of its list,
    // since reopening set that projection's count back to zero.
    pair.addDrawCall(callWith(0, cycleBits(DrawCall::cycleFill)));
    EXPECT_EQ(pair.projections[1].drawCallCount, 1u);
    EXPECT_EQ(pair.projections[1].drawCalls[0].triangleCount, 2u);
    EXPECT_TRUE(pair.onlyFillRectangles);
}

TEST(FramebufferPairTest, ListsGrowWithDefaultEntries) {
    Projection projection;
    // A projection used without a pair has to be reset by hand, the step that addProjection
    // otherwise takes care of.
    projection.reset();
    DrawCall call = callWith(7, 9, FixedRect(1, 2, 3, 4));
    call.rect = FixedRect(4, 4, 8, 8);
    // The same call is stored three times; the lists keep duplicates, as they also do for the two
    // equal lights below.
    for (int i = 0; i < 3; i++) {
        projection.addDrawCall(call);
    }
    EXPECT_EQ(projection.drawCallCount, 3u);
    EXPECT_EQ(projection.drawCalls[2].rect, FixedRect(4, 4, 8, 8));

    // Entries past the count are default calls: null rectangles, zero fields.
    projection.drawCalls.resize(5);
    EXPECT_TRUE(projection.drawCalls[4].rect.isNull());
    EXPECT_TRUE(projection.drawCalls[4].scissor.isNull());

    LightDesc light;
    light.groupBits = 3;
    projection.addLight(light);
    projection.addLight(light);
    EXPECT_EQ(projection.lightCount, 2u);
    EXPECT_EQ(projection.lights[1].groupBits, 3u);
}

TEST(FramebufferPairTest, EmptinessIgnoresTheFirstOperationList) {
    FramebufferPair pair;
    EXPECT_TRUE(pair.isEmpty());
    // An operation in list 0 alone leaves the pair empty, while a single one in list 1 or 2 makes
    // it non-empty.
    pair.fbOperations[0].push_back(operationOfType(FramebufferOperation::RegionCopy));
    EXPECT_TRUE(pair.isEmpty());
    // Each list gets its own pair, so neither result can hide behind the other.
    for (int list : {1, 2}) {
        FramebufferPair other;
        other.fbOperations[list].push_back(operationOfType(FramebufferOperation::ChangeDraw));
        EXPECT_FALSE(other.isEmpty()) << list;
    }
    // Opening a projection is not enough to make the pair non-empty; it takes a draw call.
    pair.addProjection(0, Projection::Rectangle);
    EXPECT_TRUE(pair.isEmpty());
    pair.addDrawCall(callWith(0, 0));
    EXPECT_FALSE(pair.isEmpty());
}

// Blender fields of other-mode low: first cycle A 26-27, M 22-23, B 18-19; second cycle A 24-25,
// M 20-21, B 16-17. Selecting A = 0, M = blend colour, B = memory alpha means 3, 2, 1.
constexpr std::uint32_t firstCycleMemoryAlpha = 3u << 26 | 2u << 22 | 1u << 18;
// Works out to 0x03210000, and the first-cycle value to 0x0C840000. The two share no bits, so a
// case can combine them freely.
constexpr std::uint32_t secondCycleMemoryAlpha = 3u << 24 | 2u << 20 | 1u << 16;
constexpr std::uint32_t forceBlend = 1u << 14;

// True means that no memory-alpha rectangle was found. For example, a two-cycle call without force
// blend blends once, so only the first cycle's fields can make it false; with force blend both
// cycles blend, and either one is enough.
TEST(FramebufferPairTest, MemoryAlphaRectangleTruthTable) {
    struct Case {
        std::uint32_t cycle;
        bool force;
        bool first;
        bool second;
        bool expected;
    };
    // Cycles that blend: one-cycle 1, two-cycle 2, copy and fill none; one fewer without force
    // blend. The second cycle's fields count only when two cycles blend.
    const Case cases[] = {
        {DrawCall::cycleOne, false, false, false, true}, {DrawCall::cycleOne, false, true, false, true},
        {DrawCall::cycleOne, false, false, true, true},  {DrawCall::cycleOne, false, true, true, true},
        {DrawCall::cycleOne, true, false, false, true},  {DrawCall::cycleOne, true, true, false, false},
        {DrawCall::cycleOne, true, false, true, true},   {DrawCall::cycleOne, true, true, true, false},
        {DrawCall::cycleTwo, false, false, false, true}, {DrawCall::cycleTwo, false, true, false, false},
        {DrawCall::cycleTwo, false, false, true, true},  {DrawCall::cycleTwo, false, true, true, false},
        {DrawCall::cycleTwo, true, false, false, true},  {DrawCall::cycleTwo, true, true, false, false},
        {DrawCall::cycleTwo, true, false, true, false},  {DrawCall::cycleTwo, true, true, true, false},
        {DrawCall::cycleCopy, false, true, true, true},  {DrawCall::cycleCopy, true, true, true, true},
        {DrawCall::cycleFill, false, true, true, true},  {DrawCall::cycleFill, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "cycle " << c.cycle << " force " << c.force << " first " << c.first << " second " << c.second);
        // An unselected cycle leaves its fields at 0, which is not the 3, 2, 1 combination and so
        // never counts as a memory-alpha blend.
        const std::uint32_t otherModeL = (c.force ? forceBlend : 0) | (c.first ? firstCycleMemoryAlpha : 0) |
                                         (c.second ? secondCycleMemoryAlpha : 0);
        FramebufferPair pair;
        pair.addProjection(0, Projection::Rectangle);
        pair.addDrawCall(callWith(otherModeL, cycleBits(c.cycle)));
        EXPECT_EQ(pair.noMemoryAlphaRectangle(), c.expected);
    }
}

TEST(FramebufferPairTest, MemoryAlphaRectangleNeedsOneRectangleCall) {
    // This call gives false when it stands alone in a rectangle projection, so each true result
    // below comes from the one condition that was changed.
    const DrawCall blending = callWith(forceBlend | firstCycleMemoryAlpha, cycleBits(DrawCall::cycleOne));
    // A near miss in one field is not the memory-alpha blender.
    const std::uint32_t nearMisses[] = {forceBlend | 2u << 26 | 2u << 22 | 1u << 18,
                                        forceBlend | 3u << 26 | 1u << 22 | 1u << 18,
                                        forceBlend | 3u << 26 | 2u << 22 | 3u << 18};
    for (std::uint32_t otherModeL : nearMisses) {
        FramebufferPair pair;
        pair.addProjection(0, Projection::Rectangle);
        pair.addDrawCall(callWith(otherModeL, cycleBits(DrawCall::cycleOne)));
        EXPECT_TRUE(pair.noMemoryAlphaRectangle()) << std::hex << otherModeL;
    }

    // Two matching calls in one rectangle projection no longer count; the pair must hold exactly
    // one.
    FramebufferPair twoCalls;
    twoCalls.addProjection(0, Projection::Rectangle);
    twoCalls.addDrawCall(blending);
    twoCalls.addDrawCall(blending);
    EXPECT_TRUE(twoCalls.noMemoryAlphaRectangle());

    FramebufferPair triangle;
    triangle.addProjection(0, Projection::Triangle);
    triangle.addDrawCall(blending);
    EXPECT_TRUE(triangle.noMemoryAlphaRectangle());

    // The rectangle projection need not be the first one.
    FramebufferPair later;
    // The perspective projection stays without calls, so the pair still has a single call, and the
    // check has to look past index 0 to find it.
    later.addProjection(0, Projection::Perspective);
    later.addProjection(0, Projection::Rectangle);
    later.addDrawCall(blending);
    EXPECT_FALSE(later.noMemoryAlphaRectangle());
}

} // namespace
