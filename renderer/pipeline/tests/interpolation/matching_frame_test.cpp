/*
 * Checks how a matching frame is built from hand-filled workload slots: which projections share a
 * camera group, when two framebuffer pairs count as the same target, where scene lights end up,
 * and what a rebuild clears. The tests append pairs and then projections to a slot, pass a list of
 * slots to build, and compare the resulting groups with expected index triples. A pair must be
 * added before its projections, because projections go to the last pair of the slot. Building also
 * writes into the workloads, by adding scene lights to their projections, so state carries over
 * between builds of the same slot until it is reset.
 */
#include "vaelo/interpolation/matching_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "vaelo/workload.h"

namespace {

using Vaelo::float4x4;
using Vaelo::MatchingFrame;
using Vaelo::Projection;
using Vaelo::ProjectionReference;
using Vaelo::ViewTransformGroup;
using Vaelo::Workload;

// The ring of the workload queue, built up by hand.
class MatchingFrameTest : public testing::Test {
public:
    // Allocated at the full slot count because build and the compatibility check receive the bare
    // array and index it by slot number. GoogleTest constructs a new fixture for each test, so
    // slots start out fresh in each one.
    std::unique_ptr<Workload[]> workloads{new Workload[MatchingFrame::workloadSlotCount]};

    // A pair drawing into a 320-wide 16-bit RGBA image unless told otherwise.
    std::uint32_t addPair(std::uint32_t slot, std::uint32_t colorAddress = 0x100000, std::uint16_t colorWidth = 320,
                          std::uint32_t depthAddress = 0x200000, bool depth = true) {
        Workload& workload = workloads[slot];
        workload.addFramebufferPair(colorAddress, 0, 2, colorWidth, depthAddress);
        Vaelo::FramebufferPair& pair = workload.pairs[workload.pairCount - 1];
        pair.usesDepthCompare = depth;
        // Keeps the pair from being reused by the next addFramebufferPair.
        pair.drawCallCount = 1;
        return workload.pairCount - 1;
    }

    // A projection of the last pair whose camera is `view` and `projection`.
    void addProjection(std::uint32_t slot, std::uint32_t type, const float4x4& view = float4x4::identity(),
                       const float4x4& projection = float4x4::identity()) {
        Workload& workload = workloads[slot];
        Vaelo::DrawData& data = workload.drawData;
        // Taken before the push, so it is the index the new camera is about to get. Both estimate
        // lists grow together, which lets one index select the view and the projection. The lists
        // belong to the workload, so the index keeps counting across its pairs.
        const auto transformIndex = static_cast<std::uint32_t>(data.viewEstimates.size());
        data.viewEstimates.push_back(view);
        data.projectionEstimates.push_back(projection);
        workload.pairs[workload.pairCount - 1].addProjection(transformIndex, type);
    }

    Projection& projection(std::uint32_t slot, std::uint32_t pair, std::uint32_t index) {
        return workloads[slot].pairs[pair].projections[index];
    }

    // Keeps the slots in the order given, which decides the order of the groups. The list's
    // storage lives for the duration of the call.
    void build(MatchingFrame& frame, std::initializer_list<std::uint32_t> slots) {
        frame.build(workloads.get(), slots.begin(), static_cast<std::uint32_t>(slots.size()));
    }
};

// A view matrix whose L1 distance from the identity is exactly `distance`.
float4x4 offsetView(float distance) {
    float4x4 m = float4x4::identity();
    m(3, 0) = distance;
    return m;
}

using Groups = std::vector<ViewTransformGroup>;

// Type 0 and the unlisted type 9 stand beside the rectangle and triangle types to show that a type
// other than perspective or orthographic is left out of both lists. The workload is still recorded
// in the frame although it yields no groups.
TEST_F(MatchingFrameTest, ScreenSpaceProjectionsFormNoGroups) {
    addPair(0);
    addProjection(0, Projection::Rectangle);
    addProjection(0, Projection::Triangle);
    addProjection(0, 0);
    addProjection(0, 9);
    MatchingFrame frame;
    build(frame, {0});
    EXPECT_TRUE(frame.perspectiveGroups.empty());
    EXPECT_TRUE(frame.orthographicGroups.empty());
    EXPECT_EQ(frame.workloadIndices, std::vector<std::uint32_t>{0});
}

TEST_F(MatchingFrameTest, GroupsBySharedCameraAndCompatibleFramebuffers) {
    // Just above the tolerance, with the same bits the tolerance is written in.
    std::uint32_t bits = 0x358637BD;
    float tolerance;
    std::memcpy(&tolerance, &bits, sizeof(tolerance));
    // Exact equality is intended: the boundary cases below mean something only if this is the very
    // float that build compares with.
    ASSERT_EQ(tolerance, MatchingFrame::viewTransformTolerance);
    // The next representable float upwards, so the splitting cases miss the tolerance by the
    // smallest possible step.
    const float aboveTolerance = std::nextafter(tolerance, 1.0f);

    struct Case {
        const char* name;
        // Lambdas without captures convert to this pointer type, so the two tolerances arrive as
        // arguments. They reach the fixture through a reference to the base class, which works
        // because its members are public.
        void (*setup)(MatchingFrameTest&, float, float);
        // Each entry is workload slot, pair index, projection index. Both the order of the groups
        // and the order inside a group are compared.
        Groups perspective;
        Groups orthographic;
    };
    const Case cases[] = {
        {"different colour widths split",
         [](MatchingFrameTest& t, float, float) {
             t.addPair(0, 0x100000, 320);
             t.addProjection(0, Projection::Perspective);
             t.addPair(0, 0x100000, 640);
             t.addProjection(0, Projection::Perspective);
         },
         {{{0, 0, 0}}, {{0, 1, 0}}},
         {}},
        {"view at exactly the tolerance joins",
         [](MatchingFrameTest& t, float at, float) {
             t.addPair(0);
             t.addProjection(0, Projection::Perspective);
             // The distance equals the tolerance, so the limit itself is inclusive.
             t.addProjection(0, Projection::Perspective, offsetView(at));
         },
         {{{0, 0, 0}, {0, 0, 1}}},
         {}},
        {"view just above the tolerance splits",
         [](MatchingFrameTest& t, float, float above) {
             t.addPair(0);
             t.addProjection(0, Projection::Perspective);
             t.addProjection(0, Projection::Perspective, offsetView(above));
         },
         {{{0, 0, 0}}, {{0, 0, 1}}},
         {}},
        {"projection at and above the tolerance",
         [](MatchingFrameTest& t, float at, float above) {
             t.addPair(0);
             t.addProjection(0, Projection::Orthographic);
             // The views are identical here, so the result depends on the projection matrix alone:
             // index 1 joins index 0, index 2 opens a second group.
             t.addProjection(0, Projection::Orthographic, float4x4::identity(), offsetView(at));
             t.addProjection(0, Projection::Orthographic, float4x4::identity(), offsetView(above));
         },
         {},
         {{{0, 0, 0}, {0, 0, 1}}, {{0, 0, 2}}}},
        {"a NaN camera joins nothing",
         [](MatchingFrameTest& t, float, float) {
             t.addPair(0);
             t.addProjection(0, Projection::Perspective);
             // Comparisons with NaN are false, so the joining test has to be one that must succeed
             // rather than one that must fail. One NaN sits in the view and the next in the
             // projection, so both matrices are covered.
             t.addProjection(0, Projection::Perspective, offsetView(std::nanf("")));
             t.addProjection(0, Projection::Perspective, float4x4::identity(), offsetView(std::nanf("")));
         },
         {{{0, 0, 0}}, {{0, 0, 1}}, {{0, 0, 2}}},
         {}},
        {"first fitting group wins",
         [](MatchingFrameTest& t, float at, float) {
             t.addPair(0);
             t.addProjection(0, Projection::Perspective);
             t.addProjection(0, Projection::Perspective, offsetView(1.0f));
             // At 1.5 tolerances from the identity this is too far from the first group, and opens
             // the third.
             t.addProjection(0, Projection::Perspective, offsetView(1.5f * at));
             // Within the tolerance of both the first and the third group.
             t.addProjection(0, Projection::Perspective, offsetView(0.75f * at));
         },
         {{{0, 0, 0}, {0, 0, 3}}, {{0, 0, 1}}, {{0, 0, 2}}},
         {}},
        {"perspective and orthographic apart, in order",
         [](MatchingFrameTest& t, float, float) {
             t.addPair(0);
             t.addProjection(0, Projection::Orthographic);
             t.addProjection(0, Projection::Perspective);
             // Forms no group but still uses up index 2, which is why the next orthographic
             // projection is expected as 3.
             t.addProjection(0, Projection::Rectangle);
             t.addProjection(0, Projection::Orthographic, offsetView(1.0f));
             t.addProjection(0, Projection::Perspective);
         },
         {{{0, 0, 1}, {0, 0, 4}}},
         {{{0, 0, 0}}, {{0, 0, 3}}}},
        {"depth addresses compared only when both pairs use depth",
         [](MatchingFrameTest& t, float, float) {
             // Neither uses depth: joins. Only one uses depth: joins. (Both with different depth
             // images split: PairCompatibility.)
             t.addPair(0, 0x100000, 320, 0x200000, false);
             t.addProjection(0, Projection::Perspective);
             t.addPair(0, 0x100000, 320, 0x300000, false);
             t.addProjection(0, Projection::Perspective);
             t.addPair(0, 0x100000, 320, 0x400000, true);
             t.addProjection(0, Projection::Perspective);
         },
         {{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}},
         {}},
        {"two workloads of one frame",
         [](MatchingFrameTest& t, float, float) {
             // Slot 2 is listed before slot 1 in the build below, so its projection leads the
             // shared group.
             t.addPair(2);
             t.addProjection(2, Projection::Perspective);
             t.addPair(1);
             t.addProjection(1, Projection::Perspective);
             // Same colour image, but both pairs use depth and the addresses 0x280000 and 0x200000
             // differ, so this projection gets a group of its own.
             t.addPair(1, 0x100000, 320, 0x280000);
             t.addProjection(1, Projection::Perspective);
         },
         {{{2, 0, 0}, {1, 0, 0}}, {{1, 1, 0}}},
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases share one ring, so pairs and cameras of the previous case would otherwise show
        // up as extra groups.
        for (std::uint32_t slot = 0; slot < MatchingFrame::workloadSlotCount; slot++) {
            workloads[slot].reset();
        }
        test.setup(*this, tolerance, aboveTolerance);
        MatchingFrame frame;
        // All cases use this order. Slots a case leaves empty add nothing.
        build(frame, {2, 1, 0});
        EXPECT_EQ(frame.perspectiveGroups, test.perspective);
        EXPECT_EQ(frame.orthographicGroups, test.orthographic);
    }
}

// The arguments are slot and pair of one side, then slot and pair of the other. The reference pair
// in slot 0 is never altered.
TEST_F(MatchingFrameTest, PairCompatibility) {
    addPair(0, 0x100000, 320, 0x200000, true);
    addPair(0, 0x100000, 320, 0x200000, true);
    addPair(1, 0x100000, 320, 0x200000, true);
    EXPECT_TRUE(MatchingFrame::pairsCompatible(workloads.get(), 0, 0, 1, 0));

    // One field changed at a time, in the other workload's pair; each separates the pairs.
    struct Case {
        const char* name;
        void (*change)(Vaelo::FramebufferPair&);
    };
    const Case cases[] = {
        {"colour address", [](Vaelo::FramebufferPair& p) { p.colorAddress += 2; }},
        {"colour format", [](Vaelo::FramebufferPair& p) { p.colorFormat = 3; }},
        {"colour size", [](Vaelo::FramebufferPair& p) { p.colorSize = 3; }},
        {"colour width", [](Vaelo::FramebufferPair& p) { p.colorWidth = 319; }},
        {"depth address with depth writes",
         [](Vaelo::FramebufferPair& p) {
             p.depthAddress += 2;
             // Switching the compare off and the update on shows that depth writes alone make the
             // address count.
             p.usesDepthCompare = false;
             p.usesDepthUpdate = true;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Copied anew from the unaltered pair, so changes do not pile up from case to case.
        Vaelo::FramebufferPair other = workloads[0].pairs[0];
        test.change(other);
        workloads[1].pairs[0] = other;
        EXPECT_FALSE(MatchingFrame::pairsCompatible(workloads.get(), 0, 0, 1, 0));
        // The same question with the sides swapped, since the answer must not depend on the order.
        EXPECT_FALSE(MatchingFrame::pairsCompatible(workloads.get(), 1, 0, 0, 0));
        // A pair is always compatible with itself.
        EXPECT_TRUE(MatchingFrame::pairsCompatible(workloads.get(), 1, 0, 1, 0));
    }
    // Two separate pairs inside one workload, equal in the compared fields, are compatible too.
    EXPECT_TRUE(MatchingFrame::pairsCompatible(workloads.get(), 0, 0, 0, 1));
}

TEST_F(MatchingFrameTest, SceneLightsGoToPerspectiveProjectionsOnce) {
    Vaelo::LightDesc estimated;
    // Marks the light placed on the projection by hand. Its group bits stay unset, so the radius
    // is what identifies it later.
    estimated.pointRadius = 1.0f;
    Vaelo::LightDesc first;
    first.groupBits = 1;
    Vaelo::LightDesc second;
    second.groupBits = 2;
    workloads[0].sceneLights = {first, second};
    workloads[1].sceneLights = {second};

    addPair(0);
    addProjection(0, Projection::Perspective);
    projection(0, 0, 0).addLight(estimated);
    addProjection(0, Projection::Orthographic);
    // The view is 5 away from the first, so it forms a separate perspective group.
    addProjection(0, Projection::Perspective, offsetView(5.0f));
    // A different colour address separates this pair, which gives the third perspective group
    // although the camera equals the first.
    addPair(0, 0x180000);
    addProjection(0, Projection::Perspective);
    addProjection(0, Projection::Rectangle);
    addPair(1);
    addProjection(1, Projection::Perspective);

    const auto groupBits = [](const Projection& p) {
        std::vector<std::uint32_t> bits;
        for (std::uint32_t i = 0; i < p.lightCount; i++) {
            bits.push_back(p.lights[i].groupBits);
        }
        return bits;
    };
    const auto expectLights = [&](const char* when) {
        SCOPED_TRACE(when);
        // The light already on the projection stays in front, and the scene lights follow in their
        // own order.
        EXPECT_EQ(groupBits(projection(0, 0, 0)), (std::vector<std::uint32_t>{0, 1, 2}));
        EXPECT_EQ(projection(0, 0, 0).lights[0].pointRadius, 1.0f);
        EXPECT_EQ(projection(0, 0, 1).lightCount, 0u);
        EXPECT_EQ(groupBits(projection(0, 0, 2)), (std::vector<std::uint32_t>{1, 2}));
        EXPECT_EQ(groupBits(projection(0, 1, 0)), (std::vector<std::uint32_t>{1, 2}));
        EXPECT_EQ(projection(0, 1, 1).lightCount, 0u);
    };

    MatchingFrame frame;
    build(frame, {0});
    ASSERT_EQ(frame.perspectiveGroups.size(), 3u);
    expectLights("first build");
    // The same workload built again, as a repeat is: the same lists, not the lights twice.
    build(frame, {0});
    expectLights("second build");
    MatchingFrame other;
    // This frame object has not seen the earlier builds, so the lights of slot 0 must stay single
    // without help from it.
    build(other, {1, 0});
    expectLights("built into the other frame");
    // Slot 1 holds just the second light, so lights of one workload do not leak into another
    // listed with it.
    EXPECT_EQ(groupBits(projection(1, 0, 0)), (std::vector<std::uint32_t>{2}));

    // A slot filled anew records the new full sync's count (the reset empties the slot's scene
    // lights; the new full sync appends its own).
    workloads[0].reset();
    workloads[0].sceneLights = {first, second};
    addPair(0);
    addProjection(0, Projection::Perspective);
    build(frame, {0});
    // The refilled projection has no light of its own, so exactly the two scene lights are
    // expected. An empty list would mean that the builds before the reset still counted.
    EXPECT_EQ(groupBits(projection(0, 0, 0)), (std::vector<std::uint32_t>{1, 2}));
}

// Fills the frame with leftovers first, then checks that build replaces them instead of adding to
// them.
TEST_F(MatchingFrameTest, BuildResetsTheFrame) {
    addPair(3);
    addProjection(3, Projection::Perspective);
    MatchingFrame frame;
    frame.valid = true;
    frame.scene.enabled = true;
    frame.scene.tonemapExposure = 2.0f;
    frame.scene.ambientBaseColor[1] = 1.0f;
    // Nine entries are more than the four that build leaves. Entry 2 survives a plain shrink to
    // four, so its stale contents show whether the entries themselves are cleared.
    frame.workloadMatchings.resize(9);
    frame.workloadMatchings[2].valid = true;
    frame.workloadMatchings[2].viewTransforms.resize(5);
    frame.workloadMatchings[2].previousWorkloadIndex = 3;
    frame.workloadIndices = {0, 1};
    frame.orthographicGroups.push_back({{0, 0, 0}});

    build(frame, {3});
    EXPECT_FALSE(frame.valid);
    EXPECT_EQ(frame.workloadIndices, std::vector<std::uint32_t>{3});
    EXPECT_TRUE(frame.orthographicGroups.empty());
    EXPECT_EQ(frame.perspectiveGroups, (Groups{{{3, 0, 0}}}));
    const Vaelo::PresetScene defaults;
    EXPECT_EQ(frame.scene.enabled, defaults.enabled);
    EXPECT_EQ(frame.scene.tonemapExposure, 0.35f);
    EXPECT_EQ(frame.scene.ambientBaseColor[1], 0.03f);
    ASSERT_EQ(frame.workloadMatchings.size(), 4u);
    for (const Vaelo::WorkloadMatching& matching : frame.workloadMatchings) {
        EXPECT_FALSE(matching.valid);
        EXPECT_TRUE(matching.viewTransforms.empty() && matching.worldTransforms.empty() && matching.tiles.empty());
        EXPECT_TRUE(matching.usedPreviousWorldTransforms.empty() && matching.usedPreviousTiles.empty());
        EXPECT_EQ(matching.previousWorkloadIndex, 0u);
    }

    // With no slots the frame must drop its previous index and group, while the matchings keep one
    // entry per ring slot.
    build(frame, {});
    EXPECT_TRUE(frame.workloadIndices.empty() && frame.perspectiveGroups.empty());
    EXPECT_EQ(frame.workloadMatchings.size(), 4u);
}

TEST_F(MatchingFrameTest, FreeCameraOfAnyListedWorkload) {
    MatchingFrame frame;
    // A frame that was never built lists no workloads, so the answer is false.
    EXPECT_FALSE(frame.usesFreeCamera(workloads.get()));
    workloads[2].freeCamera.enabled = true;
    build(frame, {0, 1});
    // Slot 2 has the free camera enabled but is not listed, so it does not count.
    EXPECT_FALSE(frame.usesFreeCamera(workloads.get()));
    build(frame, {0, 2});
    // The enabled workload is second in the list, so looking at the first one alone would miss it.
    EXPECT_TRUE(frame.usesFreeCamera(workloads.get()));
}

} // namespace
