// The interpolated transforms of a drawn frame on the recording device: camera widening, the
// free camera, blending at both frame weights, model matrices with their inverse transposes,
// texture scroll, and the upload lists handed to each step's uploader.

#include "vaelo/transform_interpolators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "paired_transform.h"
#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace transform_interpolators {

using testing::pairedRecord;

// Slots in the queue's ring. The fixture's frames, the matching and the upload test refer to
// workloads by these numbers.
constexpr std::uint32_t PreviousSlot = 0;
constexpr std::uint32_t CurrentSlot = 1;
// 16:9 over 4:3.
constexpr float WideAspect = (16.0f / 9.0f) / (4.0f / 3.0f);

// The translation sits in row 3, as row vectors need it. In mul(a, b) the left matrix therefore
// acts first, and mul(rotatedZ(r), translated(x, y, z)) keeps x, y and z unrotated.
float4x4 translated(float x, float y, float z) {
    float4x4 m = float4x4::identity();
    m.rows[3] = {x, y, z, 1.0f};
    return m;
}

float4x4 rotatedZ(float radians) {
    return toMatrix4x4(rotationMatrixZ(radians));
}

// A perspective projection in the row-vector convention.
float4x4 perspective(float xScale, float yScale) {
    // The -1 at (2, 3) makes the clip w equal to -z, so a point at z = -100 is divided by 100.
    // xScale is the one non-zero entry in column 0, the column that widening scales.
    float4x4 m = {};
    m(0, 0) = xScale;
    m(1, 1) = yScale;
    m(2, 2) = -1.0f;
    m(2, 3) = -1.0f;
    m(3, 2) = -2.0f;
    return m;
}

// Maps x = 100 to 0 and x = 200 to 1, with w staying 1. Column 0 also holds the offset of -1, so
// scaling that column squeezes the picture about its centre and x = 100 remains at 0.
float4x4 orthographic() {
    float4x4 m = uniformScaleMatrix(0.01f);
    m.rows[3] = {-1.0f, -1.0f, 0.0f, 1.0f};
    return m;
}

void expectNear(const float4x4& actual, const float4x4& expected, float tolerance = 1e-4f) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(actual.data()[i], expected.data()[i], tolerance) << "element " << i;
    }
}

// Scaling column 0 scales clip-space x and leaves y, z and w alone. For WideAspect, which is 4/3,
// the matching factor is its inverse, 0.75. The matrix is taken by value, so the caller's copy is
// unchanged.
float4x4 firstColumnScaled(float4x4 m, float factor) {
    for (float4& row : m.rows) {
        row.x *= factor;
    }
    return m;
}

// A 10.2 rectangle of whole pixels.
FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    // Two fraction bits mean four steps per pixel: 320 pixels become 1280.
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// The queue's ring with the previous workload in slot 0 and the current one in slot 1, the
// two matching frames, and the three interpolators on the recording device.
class Interpolators : public ::testing::Test {
protected:
    void SetUp() override {
        // A reset workload is not empty: its transform lists begin with an entry at index 0. What
        // a test appends therefore starts at index 1, and expected list sizes are one larger than
        // the number of items pushed.
        for (Workload& workload : queue.workloads) {
            workload.reset();
        }
        previousFrame.workloadIndices = {PreviousSlot};
        previousFrame.valid = true;
        currentFrame.workloadIndices = {CurrentSlot};
        // Indexed by workload slot, so all slots get an entry even though a frame may name only
        // one or two workloads.
        currentFrame.workloadMatchings.resize(MatchingFrame::workloadSlotCount);
        view.setup(&worker);
        world.setup(&worker);
        tiles.setup(&worker);
    }

    // The upload lists point into the workloads' draw data, so pending uploads have to finish
    // before the fixture's members are destroyed. Each uploader is dereferenced even in tests that
    // upload nothing, so all three steps need their setup call.
    void TearDown() override {
        for (TransformInterpolatorBase* step :
             std::initializer_list<TransformInterpolatorBase*>{&view, &world, &tiles}) {
            step->uploader->waitForUploads();
        }
    }

    Workload& current() { return queue.workloads[CurrentSlot]; }
    Workload& previous() { return queue.workloads[PreviousSlot]; }
    WorkloadMatching& matching() { return currentFrame.workloadMatchings[CurrentSlot]; }

    // Carries pointers to the fixture's own frames, so later changes to them are seen through a
    // context made earlier. The default aspect scale of 1 leaves projections unwidened, which lets
    // tests compare them exactly.
    InterpolationContext context(float curWeight, float prevWeight, float aspectScale = 1.0f) {
        return {&worker, &queue, &currentFrame, &previousFrame, curWeight, prevWeight, aspectScale};
    }

    // Appends a camera with its viewport origin to `workload`; returns its transform index.
    static std::uint32_t camera(Workload& workload, const float4x4& viewMatrix, const float4x4& projection,
                                std::uint16_t origin = 0x800) {
        // The five lists share one index and must grow together. In a freshly reset workload the
        // first camera gets index 1.
        DrawData& data = workload.drawData;
        data.viewEstimates.push_back(viewMatrix);
        data.projectionEstimates.push_back(projection);
        data.viewProjTransforms.push_back(mul(viewMatrix, projection));
        data.viewProjTransformGroups.push_back(0);
        data.viewportOrigins.push_back(origin);
        return static_cast<std::uint32_t>(data.viewEstimates.size() - 1);
    }

    // A 320 x 240 framebuffer pair whose triangles cover `pairScissor`, with one projection of
    // transform `t` covering `scissor`; returns the group member that refers to it.
    ProjectionReference projection(std::uint32_t slot, std::uint32_t t, std::uint32_t type, const FixedRect& scissor,
                                   const FixedRect& pairScissor = pixels(0, 0, 320, 240)) {
        Workload& workload = queue.workloads[slot];
        // The address depends on the number of pairs before this one, so each pair of a workload
        // gets its own: 0x100000, then 0x140000, and so on.
        workload.addFramebufferPair(0x100000 + 0x40000 * workload.pairCount, 0, 2, 320, 0);
        FramebufferPair& pair = workload.pairs[workload.pairCount - 1];
        pair.drawCallCount = 1;
        // The pair's rectangle and the projection's are set separately, because whether a
        // perspective projection is widened depends on how the two compare.
        pair.scissorUnion = pairScissor;
        const std::uint32_t index = pair.addProjection(t, type);
        pair.projections[index].scissorUnion = scissor;
        // The reference consists of indices into the workload, so it goes stale when the workload
        // is reset and its pairs are built anew.
        return {slot, workload.pairCount - 1, index};
    }

    // Declaration order matters: the worker's initialiser takes the device's address, and
    // destruction in reverse order removes the interpolators first, then the queue, the worker and
    // the device.
    testing::MockRenderDevice device;
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    WorkloadQueue queue;
    MatchingFrame previousFrame;
    MatchingFrame currentFrame;
    ViewTransformInterpolator view;
    WorldTransformInterpolator world;
    TileInterpolator tiles;
};

TEST(InverseTranspose, CarriesNormalsAndTurnsSingularMatricesIntoTheIdentity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Its determinant is 1e-8. The inverse exists in exact arithmetic, but the value lies under
    // 2^-23 (about 1.2e-7), so the matrix counts as singular.
    float4x4 nearlyFlat = scaleMatrix({1.0f, 1.0f, 1e-8f, 1.0f});
    // A NaN makes the determinant NaN too, and a NaN is never less than a limit. A bare "below the
    // threshold" test would let this matrix through.
    float4x4 withNaN = float4x4::identity();
    withNaN(1, 2) = nan;
    struct Case {
        const char* name;
        float4x4 matrix;
        float4x4 expected;
    };
    const Case cases[] = {
        {"identity", float4x4::identity(), float4x4::identity()},
        {"scale", scaleMatrix({2.0f, 4.0f, 8.0f, 1.0f}), scaleMatrix({0.5f, 0.25f, 0.125f, 1.0f})},
        {"rotation is its own inverse transpose", rotatedZ(0.7f), rotatedZ(0.7f)},
        {"translation moves into the last column", translated(1.0f, 2.0f, 3.0f),
         transpose(translated(-1.0f, -2.0f, -3.0f))},
        {"flattened to a plane", scaleMatrix({1.0f, 0.0f, 1.0f, 1.0f}), float4x4::identity()},
        {"determinant below 2^-23", nearlyFlat, float4x4::identity()},
        {"all zero", float4x4{}, float4x4::identity()},
        {"NaN element", withNaN, float4x4::identity()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const float4x4 result = inverseTranspose(test.matrix);
        // Holds in the fallback cases as well: a caller can multiply normals by the result without
        // checking for infinities or NaN first.
        EXPECT_TRUE(matrixIsFinite(result));
        expectNear(result, test.expected, 1e-5f);
    }
}

TEST_F(Interpolators, ProjectionsWidenToTheOutputWithoutAnOriginAndWhenTheyFillTheirPair) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint16_t origin;
        FixedRect scissor;
        bool widened;
    };
    // The orthographic rows depend on the origin alone: 0x800 widens, even for a narrow scissor,
    // and 0x200 does not. The perspective rows show that 0x800 is not enough there: half the pair,
    // a shape taller than wide or a null rectangle each prevent widening.
    const Case cases[] = {
        {"orthographic without origin", Projection::Orthographic, 0x800, pixels(0, 0, 320, 240), true},
        {"orthographic with an origin", Projection::Orthographic, 0x200, pixels(0, 0, 320, 240), false},
        {"orthographic taller than wide", Projection::Orthographic, 0x800, pixels(0, 0, 100, 240), true},
        {"perspective over the whole pair", Projection::Perspective, 0x800, pixels(0, 0, 320, 240), true},
        {"perspective over the left half", Projection::Perspective, 0x800, pixels(0, 0, 160, 240), false},
        {"perspective taller than wide", Projection::Perspective, 0x800, pixels(0, 0, 320, 400), false},
        {"perspective with an origin", Projection::Perspective, 0x400, pixels(0, 0, 320, 240), false},
        {"null scissor", Projection::Perspective, 0x800, FixedRect(), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Drops the camera and framebuffer pair of the case before, so the new camera gets index 1
        // and the new pair index 0 each time.
        current().reset();
        const float4x4 viewMatrix = translated(0.0f, -5.0f, -100.0f);
        const float4x4 projectionMatrix =
            test.type == Projection::Perspective ? perspective(1.5f, 2.0f) : orthographic();
        const std::uint32_t t = camera(current(), viewMatrix, projectionMatrix, test.origin);
        const ProjectionReference member = projection(CurrentSlot, t, test.type, test.scissor);
        // Both lists are cleared because the case before may have filled the other one, and its
        // reference would now name a projection of the wrong type.
        currentFrame.perspectiveGroups.clear();
        currentFrame.orthographicGroups.clear();
        (test.type == Projection::Perspective ? currentFrame.perspectiveGroups : currentFrame.orthographicGroups)
            .push_back({member});
        // Without a valid matching nothing blends, so the weights 1 and 0 have to give the same
        // camera for both instants.
        matching().valid = false;

        view.process(context(1.0f, 0.0f, WideAspect));
        const DrawData& data = current().drawData;
        // For the perspective matrix, 1.5 in column 0 becomes 1.125 when widened; the vertical
        // scale of 2 stays.
        const float4x4 expected = firstColumnScaled(projectionMatrix, test.widened ? 0.75f : 1.0f);
        expectNear(data.interpolatedProjections[t], expected, 1e-6f);
        expectNear(data.prevInterpolatedProjections[t], expected, 1e-6f);
        // Compared exactly: widening belongs to the projection, and the view has to come through
        // bit for bit.
        EXPECT_EQ(data.interpolatedViews[t], viewMatrix);
        EXPECT_EQ(data.prevInterpolatedViews[t], viewMatrix);
        // The product must be made again from the widened projection; the workload's own
        // view-projection would still have the narrow aspect.
        expectNear(data.interpolatedViewProjs[t], mul(viewMatrix, expected), 1e-5f);
        expectNear(data.prevInterpolatedViewProjs[t], mul(viewMatrix, expected), 1e-5f);
        // Transforms no group refers to stay copies of the workload's own.
        EXPECT_EQ(data.interpolatedViewProjs[0], data.viewProjTransforms[0]);
    }
}

TEST_F(Interpolators, TheFreeCameraReplacesOnlyItsPerspectiveGroupWithoutInterpolation) {
    const float4x4 gameView = translated(0.0f, 0.0f, -50.0f);
    const std::uint32_t first = camera(current(), gameView, perspective(1.0f, 1.0f));
    const std::uint32_t second = camera(current(), gameView, perspective(2.0f, 2.0f));
    const std::uint32_t flat = camera(current(), float4x4::identity(), orthographic());
    // Two perspective groups of one member each. The cameras have transform indices 1, 2 and 3,
    // while the groups count from 0 in their own list.
    currentFrame.perspectiveGroups = {
        {projection(CurrentSlot, first, Projection::Perspective, pixels(0, 0, 320, 240))},
        {projection(CurrentSlot, second, Projection::Perspective, pixels(0, 0, 320, 240))}};
    currentFrame.orthographicGroups = {
        {projection(CurrentSlot, flat, Projection::Orthographic, pixels(0, 0, 320, 240))}};
    FreeCamera& freeCamera = current().freeCamera;
    freeCamera.enabled = true;
    // Selects by position in perspectiveGroups and not by transform index: 1 is the second group,
    // whose camera is transform 2.
    freeCamera.targetIndex = 1;
    freeCamera.view = translated(7.0f, 8.0f, 9.0f);
    freeCamera.projection = perspective(3.0f, 3.0f);
    // A matching that would move every camera: the free camera must ignore it.
    camera(previous(), translated(0.0f, 0.0f, -10.0f), perspective(1.0f, 1.0f));
    matching().valid = true;
    matching().viewTransforms.resize(current().drawData.viewEstimates.size());
    for (std::uint32_t t : {first, second}) {
        // If this record were used, the first camera would stand at z = -30 at weight 0.5, halfway
        // from -10 to -50. The checks below expect exactly -50.
        matching().viewTransforms[t] =
            pairedRecord(translated(0.0f, 0.0f, -10.0f), gameView, 1, /*position*/ true, /*rotation*/ true);
    }

    // The aspect scale is left at 1, so the projections can be compared without a tolerance.
    view.process(context(0.5f, 0.25f));
    const DrawData& data = current().drawData;
    EXPECT_EQ(data.interpolatedViews[second], freeCamera.view);
    EXPECT_EQ(data.interpolatedProjections[second], freeCamera.projection);
    // The free camera stands for both instants, so it adds no motion of its own between them.
    EXPECT_EQ(data.prevInterpolatedViews[second], freeCamera.view);
    EXPECT_EQ(data.prevInterpolatedProjections[second], freeCamera.projection);
    expectNear(data.interpolatedViewProjs[second], mul(freeCamera.view, freeCamera.projection), 1e-5f);
    // The other groups keep the game's cameras, and with the free camera on nothing blends.
    EXPECT_EQ(data.interpolatedViews[first], gameView);
    EXPECT_EQ(data.prevInterpolatedViews[first], gameView);
    EXPECT_EQ(data.interpolatedProjections[first], perspective(1.0f, 1.0f));
    EXPECT_EQ(data.interpolatedViews[flat], float4x4::identity());
    EXPECT_EQ(data.interpolatedProjections[flat], orthographic());
}

TEST_F(Interpolators, MatchedCamerasBlendBetweenTheTwoWorkloadsAtBothWeights) {
    // Rotation first and translation second puts the translation unrotated into row 3. Angle and
    // position can therefore be blended apart: halfway between 0.2 and 0.6 is 0.4, and halfway
    // between 0 and 40 is 20, as in middleView.
    const float4x4 previousView = mul(rotatedZ(0.2f), translated(0.0f, 0.0f, -100.0f));
    const float4x4 currentView = mul(rotatedZ(0.6f), translated(40.0f, 0.0f, -100.0f));
    const float4x4 previousProjection = perspective(1.0f, 1.5f);
    const float4x4 currentProjection = perspective(1.2f, 1.5f);
    const float4x4 middleView = mul(rotatedZ(0.4f), translated(20.0f, 0.0f, -100.0f));
    // The previous projection has to be widened as well before the two are blended. Column 0 goes
    // from 0.75 to 0.9 and is 0.825 halfway; an unwidened start would give 0.95.
    const float4x4 widenedPrevious = firstColumnScaled(previousProjection, 0.75f);
    const float4x4 widenedCurrent = firstColumnScaled(currentProjection, 0.75f);
    struct Case {
        const char* name;
        bool position;
        bool rotation;
        float curWeight;
        float prevWeight;
        float4x4 view;
        float4x4 prevView;
        float4x4 projection;
        float4x4 prevProjection;
    };
    // Position and rotation are switched separately, and a flag that is off takes the current
    // camera's value at both instants. With rotation alone, x stays at 40 while the angle moves.
    // The projection blends as soon as one of the flags is on, and keeps the current values when
    // both are off.
    const Case cases[] = {
        {"weights 1 and 0 give both workloads", true, true, 1.0f, 0.0f, currentView, previousView, widenedCurrent,
         widenedPrevious},
        {"halfway", true, true, 0.5f, 0.0f, middleView, previousView, lerpMatrix(widenedPrevious, widenedCurrent, 0.5f),
         widenedPrevious},
        {"position and rotation off keep the current camera", false, false, 0.5f, 0.0f, currentView, currentView,
         widenedCurrent, widenedCurrent},
        {"rotation alone still blends the projection", false, true, 0.5f, 0.0f,
         mul(rotatedZ(0.4f), translated(40.0f, 0.0f, -100.0f)), mul(rotatedZ(0.2f), translated(40.0f, 0.0f, -100.0f)),
         lerpMatrix(widenedPrevious, widenedCurrent, 0.5f), widenedPrevious},
    };
    camera(previous(), previousView, previousProjection);
    const std::uint32_t t = camera(current(), currentView, currentProjection);
    currentFrame.perspectiveGroups = {{projection(CurrentSlot, t, Projection::Perspective, pixels(0, 0, 320, 240))}};
    matching().valid = true;
    matching().previousWorkloadIndex = PreviousSlot;
    // Records are looked up by the camera's transform index, so the list must reach t; the record
    // at index 0 stays default.
    matching().viewTransforms.resize(t + 1);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        matching().viewTransforms[t] = pairedRecord(previousView, currentView, 1, test.position, test.rotation);
        // Runs repeatedly on the same workload without a reset, so each call has to replace the
        // lists of the one before rather than append to them.
        view.process(context(test.curWeight, test.prevWeight, WideAspect));
        const DrawData& data = current().drawData;
        expectNear(data.interpolatedViews[t], test.view);
        expectNear(data.prevInterpolatedViews[t], test.prevView);
        expectNear(data.interpolatedProjections[t], test.projection, 1e-5f);
        expectNear(data.prevInterpolatedProjections[t], test.prevProjection, 1e-5f);
        // A looser tolerance than for the factors: the product combines their errors and holds
        // entries near 100 from the translation.
        expectNear(data.interpolatedViewProjs[t], mul(test.view, test.projection), 1e-3f);
        expectNear(data.prevInterpolatedViewProjs[t], mul(test.prevView, test.prevProjection), 1e-3f);
    }

    // Without a previous frame nothing blends, whatever the matching says.
    previousFrame.valid = false;
    // The frame pointer itself is null here, so the step has to test it before reading the frame's
    // valid flag. The matching stays valid and still holds the last case's record.
    InterpolationContext noPrevious = context(0.5f, 0.0f);
    noPrevious.previousFrame = nullptr;
    view.process(noPrevious);
    // The stored record would turn the camera at weight 0.5, so exact equality shows that it was
    // not applied.
    EXPECT_EQ(current().drawData.interpolatedViews[t], currentView);
    EXPECT_EQ(current().drawData.prevInterpolatedViews[t], currentView);
}

TEST_F(Interpolators, ModelMatricesBlendWherePairedAndCarryTheirInverseTransposes) {
    const float4x4 start = mul(rotatedZ(0.0f), translated(0.0f, 10.0f, 0.0f));
    const float4x4 end = mul(rotatedZ(1.0f), translated(40.0f, 10.0f, 0.0f));
    const float4x4 unpaired = scaleMatrix({2.0f, 2.0f, 2.0f, 1.0f});
    const float4x4 flat = scaleMatrix({1.0f, 0.0f, 1.0f, 1.0f});
    // Lands at index 1, behind the entry that reset leaves; the current workload's three matrices
    // likewise take 1, 2 and 3.
    previous().drawData.worldTransforms.push_back(start);
    DrawData& data = current().drawData;
    data.worldTransforms.push_back(end);
    data.worldTransforms.push_back(unpaired);
    data.worldTransforms.push_back(flat);
    matching().valid = true;
    matching().previousWorkloadIndex = PreviousSlot;
    // Sized for the entry at index 0 and the three pushed matrices. Only record 1 is paired, and
    // the default records mark the others as unpaired.
    matching().worldTransforms.resize(4);
    matching().worldTransforms[1] = pairedRecord(start, end, 1, true, true);

    struct Case {
        float curWeight;
        float prevWeight;
        float4x4 atCurrent;
        float4x4 atPrevious;
    };
    // The angle has to follow the weight on the arc. At a quarter of the way from 0 to 1 radian, a
    // renormalised straight blend of the quaternions would give about 0.246 instead of 0.25, far
    // outside the tolerance of 1e-4.
    const Case cases[] = {
        {1.0f, 0.0f, end, start},
        {0.5f, 0.25f, mul(rotatedZ(0.5f), translated(20.0f, 10.0f, 0.0f)),
         mul(rotatedZ(0.25f), translated(10.0f, 10.0f, 0.0f))},
        {0.0f, 0.0f, start, start},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.curWeight);
        world.process(context(test.curWeight, test.prevWeight));
        // The sizes are the same in each round, so the lists are rebuilt per call and cover
        // unpaired matrices too; vertices index them directly.
        ASSERT_EQ(data.interpolatedWorldTransforms.size(), 4u);
        ASSERT_EQ(data.prevWorldTransforms.size(), 4u);
        ASSERT_EQ(data.invTWorldTransforms.size(), 4u);
        expectNear(data.interpolatedWorldTransforms[1], test.atCurrent);
        expectNear(data.prevWorldTransforms[1], test.atPrevious);
        // Derived from the matrix at the drawn instant. There is no second list for the previous
        // instant, since only positions need one for velocities.
        expectNear(data.invTWorldTransforms[1], inverseTranspose(data.interpolatedWorldTransforms[1]), 1e-6f);
        // Unpaired matrices stand for both instants as they are.
        for (std::uint32_t i : {0u, 2u, 3u}) {
            EXPECT_EQ(data.interpolatedWorldTransforms[i], data.worldTransforms[i]);
            EXPECT_EQ(data.prevWorldTransforms[i], data.worldTransforms[i]);
        }
        expectNear(data.invTWorldTransforms[2], scaleMatrix({0.5f, 0.5f, 0.5f, 1.0f}), 1e-6f);
        // The flattened model has no inverse, so it gets exactly the identity and its normals pass
        // through unchanged.
        EXPECT_EQ(data.invTWorldTransforms[3], float4x4::identity());
    }

    // Without a valid matching only the inverse transposes are made.
    matching().valid = false;
    // The two empty lists mean that the raw matrices are to be used for both instants. The inverse
    // transposes exist only on the CPU side of this step, so they are made from the raw matrices
    // even then.
    world.process(context(0.5f, 0.0f));
    EXPECT_TRUE(data.interpolatedWorldTransforms.empty());
    EXPECT_TRUE(data.prevWorldTransforms.empty());
    ASSERT_EQ(data.invTWorldTransforms.size(), 4u);
    expectNear(data.invTWorldTransforms[1], inverseTranspose(end), 1e-6f);
}

TEST_F(Interpolators, PairedTilesScrollFromTheirBaseAndOthersKeepTheirValues) {
    RDPTile scrolling;
    scrolling.uls = 40.0f;
    scrolling.ult = 8.0f;
    scrolling.lrs = 71.0f;
    scrolling.lrt = 39.0f;
    RDPTile still = scrolling;
    // The address tells this tile from the first one, so the byte comparison below also notices if
    // the two were exchanged.
    still.address = 0x1000;
    DrawData& data = current().drawData;
    data.rdpTiles = {scrolling, still};
    matching().valid = true;
    matching().tiles.resize(2);
    // The coordinates wrapped from 124 back to 40 with a mask of 128: the base lies before the
    // wrap, so the in-between frames keep scrolling forward.
    matching().tiles[0].base = {-88.0f, 0.0f, -57.0f, 31.0f};
    matching().tiles[0].matched = true;
    // A base that would show if it were used: at weight 0 the unmatched tile would collapse to
    // zero coordinates.
    matching().tiles[1].base = {0.0f, 0.0f, 0.0f, 0.0f};
    matching().tiles[1].matched = false;

    struct Case {
        float weight;
        float uls, ult, lrs, lrt;
    };
    // At half weight, uls is -88 + 128 * 0.5 = -24 and lrs is -57 + 128 * 0.5 = 7. Both edges move
    // by the same amount, so the tile keeps its width of 31.
    const Case cases[] = {
        {1.0f, 40.0f, 8.0f, 71.0f, 39.0f},
        {0.5f, -24.0f, 4.0f, 7.0f, 35.0f},
        {0.0f, -88.0f, 0.0f, -57.0f, 31.0f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.weight);
        tiles.process(context(test.weight, 0.0f));
        ASSERT_EQ(data.interpolatedTiles.size(), 2u);
        const RDPTile& tile = data.interpolatedTiles[0];
        EXPECT_FLOAT_EQ(tile.uls, test.uls);
        EXPECT_FLOAT_EQ(tile.ult, test.ult);
        EXPECT_FLOAT_EQ(tile.lrs, test.lrs);
        EXPECT_FLOAT_EQ(tile.lrt, test.lrt);
        // Compares the whole structure, so a field outside the four coordinates that changed would
        // be noticed as well.
        EXPECT_EQ(std::memcmp(&data.interpolatedTiles[1], &still, sizeof(RDPTile)), 0);
    }
}

TEST_F(Interpolators, UploadListsSendEachWorkloadsInterpolatedListsToItsBuffers) {
    // Two workloads in the frame; only slot 1 has a valid matching.
    currentFrame.workloadIndices = {CurrentSlot, 2};
    Workload& other = queue.workloads[2];
    for (Workload* workload : {&current(), &other}) {
        // After reset, one pushed camera and one pushed model make lists of two, while resize sets
        // the tile count to exactly three. These are the counts expected below.
        camera(*workload, translated(1.0f, 0.0f, 0.0f), perspective(1.0f, 1.0f));
        workload->drawData.worldTransforms.push_back(translated(2.0f, 0.0f, 0.0f));
        workload->drawData.rdpTiles.resize(3);
    }
    previous().drawData.worldTransforms.push_back(translated(0.0f, 0.0f, 0.0f));
    matching().valid = true;
    matching().previousWorkloadIndex = PreviousSlot;
    matching().worldTransforms.resize(2);
    matching().worldTransforms[1] = pairedRecord(float4x4::identity(), translated(2.0f, 0.0f, 0.0f), 1, true, false);
    // None of the three tiles is matched, but the matching is valid, so the complete tile list is
    // made and uploaded all the same.
    matching().tiles.resize(3);

    const InterpolationContext frame = context(0.5f, 0.0f);
    view.process(frame);
    // The upload list stores pointers to what process has just made. Calling process again before
    // the checks could move those lists and leave the recorded pointers dangling.
    view.upload(frame);
    world.process(frame);
    world.upload(frame);
    tiles.process(frame);
    tiles.upload(frame);

    // The source is compared as an address and not by content, which proves that upload hands over
    // the workload's own list and no temporary copy.
    struct Expected {
        const char* name;
        const void* source;
        std::uint64_t count;
        std::uint64_t stride;
        const BufferPair* destination;
    };
    const auto check = [](const std::vector<BufferUpload>& uploads, const std::vector<Expected>& expected) {
        // Stops before indexing when the counts differ. The entries are then compared in order, so
        // the sequence of uploads is part of what is tested.
        ASSERT_EQ(uploads.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); i++) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(uploads[i].data, expected[i].source);
            EXPECT_EQ(uploads[i].startIndex, 0u);
            EXPECT_EQ(uploads[i].endIndex, expected[i].count);
            EXPECT_EQ(uploads[i].stride, expected[i].stride);
            EXPECT_EQ(uploads[i].bufferFlags, RenderBufferFlag::STORAGE);
            EXPECT_TRUE(uploads[i].formats.empty());
            EXPECT_EQ(uploads[i].bufferPair, expected[i].destination);
        }
    };
    const DrawData& a = current().drawData;
    const DrawData& b = other.drawData;
    // Both workloads get a list, although slot 2 has no matching: cameras are always prepared,
    // since widening does not need a previous frame. The stride of 64 is 16 floats of 4 bytes.
    check(view.uploads, {{"view-projection of slot 1", a.interpolatedViewProjs.data(), 2, 64,
                          &current().gpuBuffers[ViewProjMatricesBuffer]},
                         {"view-projection of slot 2", b.interpolatedViewProjs.data(), 2, 64,
                          &other.gpuBuffers[ViewProjMatricesBuffer]}});
    // Three lists per workload. For slot 2 two entries share one source but go to different
    // buffers, so the world pass can read both instants without a special case.
    check(world.uploads,
          {{"world of slot 1", a.interpolatedWorldTransforms.data(), 2, 64, &current().gpuBuffers[WorldMatricesBuffer]},
           {"previous world of slot 1", a.prevWorldTransforms.data(), 2, 64,
            &current().gpuBuffers[PrevWorldMatricesBuffer]},
           {"inverse transposes of slot 1", a.invTWorldTransforms.data(), 2, 64,
            &current().gpuBuffers[InvTWorldMatricesBuffer]},
           // Without a matching the raw matrices stand for both instants.
           {"world of slot 2", b.worldTransforms.data(), 2, 64, &other.gpuBuffers[WorldMatricesBuffer]},
           {"previous world of slot 2", b.worldTransforms.data(), 2, 64, &other.gpuBuffers[PrevWorldMatricesBuffer]},
           {"inverse transposes of slot 2", b.invTWorldTransforms.data(), 2, 64,
            &other.gpuBuffers[InvTWorldMatricesBuffer]}});
    // Slot 2 is absent: without a valid matching no tiles are interpolated, and nothing is sent in
    // their place.
    check(tiles.uploads,
          {{"tiles of slot 1", a.interpolatedTiles.data(), 3, 64, &current().gpuBuffers[RDPTilesBuffer]}});

    // Each list went to its own uploader, which made the destination buffers.
    for (TransformInterpolatorBase* step : std::initializer_list<TransformInterpolatorBase*>{&view, &world, &tiles}) {
        step->uploader->waitForUploads();
        EXPECT_EQ(step->uploader->getUploads().size(), step->uploads.size());
    }
    EXPECT_NE(current().gpuBuffers[InvTWorldMatricesBuffer].gpuBuffer, nullptr);
    EXPECT_NE(other.gpuBuffers[ViewProjMatricesBuffer].gpuBuffer, nullptr);
    // Confirms the missing tile upload from the other side: no buffer was made for slot 2. In a
    // full run that buffer would keep the tiles from the raw draw data upload.
    EXPECT_EQ(other.gpuBuffers[RDPTilesBuffer].gpuBuffer, nullptr);
}

} // namespace transform_interpolators
} // namespace
} // namespace Vaelo
