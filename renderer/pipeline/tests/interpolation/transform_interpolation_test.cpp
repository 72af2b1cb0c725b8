/*
 * Checks how a transform record decides which parts of a previous and a current matrix to blend,
 * and what the blend then returns. A record keeps two decomposition slots; each push replaces the
 * older one, so the previous matrix has to go in before the current one. The tests either let
 * track set up slots and decisions in one call, or reset a record and make the pushes and updates
 * themselves. After that, interpolate blends the two slots if both are valid and decomposing is
 * on, and otherwise falls back to blending matrix elements. Random matrices come from generators
 * with fixed seeds.
 */
#include "vaelo/interpolation/transform_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using Vaelo::float4;
using Vaelo::float4x4;
using Vaelo::MatrixGroup;
using Vaelo::TransformInterpolation;

constexpr std::uint8_t off = MatrixGroup::modeOff;
constexpr std::uint8_t on = MatrixGroup::modeOn;
constexpr std::uint8_t automatic = MatrixGroup::modeAutomatic;

// The decompose mode is separate because it picks the path interpolate takes, while the other five
// modes decide which parts are blended at all.
MatrixGroup modes(std::uint8_t decompose, std::uint8_t all) {
    MatrixGroup group;
    group.decompose = decompose;
    group.position = group.rotation = group.scale = group.skew = group.perspective = all;
    return group;
}

float4x4 translated(float x, float y, float z) {
    return Vaelo::translationMatrix({x, y, z, 1.0f});
}

float4x4 rotatedZ(float radians) {
    return Vaelo::toMatrix4x4(Vaelo::rotationMatrixZ(radians));
}

// One absolute tolerance covers all 16 elements, so it has to suit the largest of them, which are
// the translations.
void expectMatrixNear(const float4x4& actual, const float4x4& expected, float tolerance) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(actual.data()[i], expected.data()[i], tolerance) << "element " << i;
    }
}

// A random rotation, positive scale and translation, the kind of model matrix games load.
float4x4 randomTransform(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // A lower bound well above zero keeps the basis invertible, so these matrices can be
    // decomposed.
    std::uniform_real_distribution<float> scale(0.25f, 4.0f);
    std::uniform_real_distribution<float> position(-500.0f, 500.0f);
    float4 q{unit(random), unit(random), unit(random), unit(random)};
    // A rotation needs a unit quaternion. The four draws do not spread evenly over all rotations,
    // which no test here relies on.
    q = q / Vaelo::length4(q);
    // Draws inside one braced list run left to right, but the order between the scale and position
    // arguments is unspecified in C++. The same seed can therefore give other matrices on another
    // toolchain, so tests should not depend on particular values.
    return Vaelo::composeMatrix(q, {scale(random), scale(random), scale(random), 0.0f}, {},
                                {position(random), position(random), position(random), 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
}

// A record that has seen `p` in one workload and `c` in the next, as matching leaves it.
TransformInterpolation trackedPair(const float4x4& p, const float4x4& c, const MatrixGroup& group) {
    TransformInterpolation first;
    // Tracking p against itself without a history puts p into the first record, which the second
    // call then takes over as its previous slot.
    first.track(nullptr, p, p, 0, group, true);
    TransformInterpolation second;
    // The 7 is an arbitrary index that the caller looks for in previousIndex. The first record is
    // gone once this function returns, so the result has to own its history.
    second.track(&first, p, c, 7, group, true);
    return second;
}

TEST(TransformInterpolationTest, ResetRecordReturnsCurrentAtEveryWeight) {
    TransformInterpolation record;
    // These values are the opposite of what reset should leave, so the checks below cannot pass on
    // defaults alone.
    record.interpolatePosition = record.interpolateRotation = record.interpolatePerspective = true;
    record.decompose = 0;
    record.reset();
    EXPECT_FALSE(record.decompositions[0].valid || record.decompositions[1].valid);
    EXPECT_EQ(record.decompose, on);

    std::mt19937 random(3);
    const float4x4 p = randomTransform(random);
    const float4x4 c = randomTransform(random);
    // Weight 0 would give p if any part were blended. With no part chosen the result has to be c
    // itself, hence the exact comparison.
    for (float weight : {0.0f, 0.25f, 0.5f, 1.0f}) {
        float4x4 out;
        record.interpolate(out, weight, p, c, true);
        EXPECT_EQ(out, c) << "weight " << weight;
    }
}

TEST(TransformInterpolationTest, DecomposedPathEndsAtPreviousAndCurrent) {
    std::mt19937 random(11);
    for (int round = 0; round < 50; round++) {
        SCOPED_TRACE(round);
        const float4x4 p = randomTransform(random);
        const float4x4 c = randomTransform(random);
        const TransformInterpolation record = trackedPair(p, c, modes(on, on));
        // Without two valid slots interpolate would take the element-wise path, and the end points
        // below would say nothing about the decomposed one.
        ASSERT_TRUE(record.decompositions[0].valid && record.decompositions[1].valid);
        EXPECT_TRUE(record.matched);
        EXPECT_EQ(record.previousIndex, 7u);

        float4x4 atPrevious;
        float4x4 atCurrent;
        record.interpolate(atPrevious, 0.0f, p, c, true);
        record.interpolate(atCurrent, 1.0f, p, c, true);
        // The translations reach 500: the tolerance follows float precision at that size.
        expectMatrixNear(atPrevious, p, 2e-3f);
        // Floats between 256 and 512 lie 2^-15, about 3.05e-5, apart, so 2e-3 allows an error of
        // roughly 65 such steps.
        expectMatrixNear(atCurrent, c, 2e-3f);
    }
}

TEST(TransformInterpolationTest, HistoryCopyThenPushHoldsPreviousAndCurrent) {
    std::mt19937 random(5);
    const float4x4 p = randomTransform(random);
    const float4x4 c = randomTransform(random);
    TransformInterpolation previous;
    previous.reset();
    previous.pushDecomposition(p, on);
    // The index and the matched flag are set here to show that copyHistory leaves both alone: the
    // record below keeps its own 9 and stays unmatched.
    previous.previousIndex = 3;
    previous.matched = true;

    TransformInterpolation record;
    record.reset();
    record.previousIndex = 9;
    record.copyHistory(previous);
    EXPECT_EQ(record.previousIndex, 9u);
    EXPECT_FALSE(record.matched);
    record.pushDecomposition(c, on);

    const Vaelo::DecomposedTransform expectedP(p);
    const Vaelo::DecomposedTransform expectedC(c);
    // After the push, currentSlot names the slot with c, and the other one still holds the p that
    // was copied. Exact equality works because the same matrix is decomposed in the same way on
    // both sides.
    EXPECT_EQ(record.decompositions[1 - record.currentSlot].rotation, expectedP.rotation);
    EXPECT_EQ(record.decompositions[1 - record.currentSlot].translation, expectedP.translation);
    EXPECT_EQ(record.decompositions[record.currentSlot].rotation, expectedC.rotation);
    EXPECT_EQ(record.decompositions[record.currentSlot].translation, expectedC.translation);
}

// Each row is one pairing of a record that carries its history from the row before.
TEST(TransformInterpolationTest, AutomaticPositionFollowsTheMotion) {
    // x and y are the position reached, not the distance moved; the first step starts from the
    // origin.
    struct Step {
        float x, y;
        bool interpolated;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In "turn" the second move is (2, 3.4641016), of length 4. Its dot product with the first
    // move (4, 0) is 8, so the cosine is 8 / (4 x 4) = 0.5. In "long jump after short steps" the
    // moves are 1, 1 and 38 long, so the last is 38 times its predecessor.
    const Case cases[] = {
        // Without history the cosine counts as 1e-6: a = e x 10^6.
        {"first tiny move", {{4e-6f, 0.0f, true}}},
        {"first short move", {{1.0f, 0.0f, false}}},
        // a = 20, b = 1 from the second pairing on.
        {"steady motion", {{20.0f, 0.0f, false}, {40.0f, 0.0f, true}, {60.0f, 0.0f, true}}},
        // Cosine -1 counts as 1e-6: a = 6 x 10^6, b = 10^6.
        {"reversal", {{6.0f, 0.0f, false}, {0.0f, 0.0f, false}}},
        // Short once divided by the cosine of 60 degrees (a = 4 / 0.5 = 8), but not ten times longer.
        {"turn", {{4.0f, 0.0f, false}, {6.0f, 3.4641016f, true}}},
        {"long jump after short steps", {{1.0f, 0.0f, false}, {2.0f, 0.0f, true}, {40.0f, 0.0f, false}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TransformInterpolation record;
        record.reset();
        float4x4 previous = float4x4::identity();
        for (const Step& step : test.steps) {
            const float4x4 current = translated(step.x, step.y, 0.0f);
            TransformInterpolation next;
            next.track(&record, previous, current, 0, modes(on, automatic), true);
            EXPECT_EQ(next.interpolatePosition, step.interpolated) << "to " << step.x << ", " << step.y;
            // The move is recorded even when it is not interpolated. "steady motion" needs this:
            // its second step is accepted by comparison with the first, which was refused.
            EXPECT_EQ(next.positionDelta, current.rows[3] - previous.rows[3]);
            // The new record becomes the history of the next pairing, so that its positionDelta is
            // the earlier move there. The matrix has to advance with it.
            record = next;
            previous = current;
        }
    }
}

TEST(TransformInterpolationTest, ModeDecisions) {
    const float4x4 p = float4x4::identity();
    const float4x4 c = translated(1.0f, 2.0f, 3.0f);
    TransformInterpolation record;
    record.reset();

    // 7 is not a known mode and has to act like off. The cast gives the list a single element
    // type, which the loop needs.
    for (std::uint8_t mode : {off, on, std::uint8_t(7)}) {
        // Set again on each pass, so that a delta left over from before would show up. Outside
        // automatic mode the delta is cleared, even when the position is interpolated.
        record.positionDelta = {1.0f, 1.0f, 1.0f, 0.0f};
        record.updatePosition(p, c, mode);
        EXPECT_EQ(record.interpolatePosition, mode == on);
        EXPECT_EQ(record.positionDelta, float4{});
    }

    // The perspective part is interpolated only when asked for, never automatically.
    for (std::uint8_t mode : {off, on, automatic}) {
        record.updatePerspective(p, c, mode);
        EXPECT_EQ(record.interpolatePerspective, mode == on);
    }

    // Automatic rotation always interpolates, and automatic scale and skew follow it.
    record.updateRotation(p, rotatedZ(0.5f), automatic, automatic, off);
    // The last three arguments are the modes for rotation, scale and skew, in that order.
    EXPECT_TRUE(record.interpolateRotation && record.interpolateScale);
    EXPECT_FALSE(record.interpolateSkew);
    EXPECT_NEAR(record.rotationAngle, 0.5f, 1e-5f);
    record.updateRotation(p, rotatedZ(0.5f), on, off, on);
    EXPECT_TRUE(record.interpolateRotation && record.interpolateSkew);
    EXPECT_FALSE(record.interpolateScale);
    // The angle is measured for automatic rotation; mode on has to clear the 0.5 left by the call
    // before.
    EXPECT_EQ(record.rotationAngle, 0.0f);
    record.updateRotation(p, rotatedZ(0.5f), off, automatic, automatic);
    EXPECT_FALSE(record.interpolateRotation || record.interpolateScale || record.interpolateSkew);

    // A camera keeps the perspective decision of its history; a model matrix takes its group's.
    TransformInterpolation history;
    history.reset();
    history.interpolatePerspective = true;
    TransformInterpolation camera;
    // Both records get the same history and the same group with perspective off, so the last
    // argument alone makes the difference: false for a camera, true for a model matrix.
    camera.track(&history, p, c, 0, modes(on, off), false);
    EXPECT_TRUE(camera.interpolatePerspective);
    TransformInterpolation model;
    model.track(&history, p, c, 0, modes(on, off), true);
    EXPECT_FALSE(model.interpolatePerspective);
}

// The angle is never NaN, whatever the bases hold.
TEST(TransformInterpolationTest, RotationAngleOfDegenerateBases) {
    float4x4 zeroRow = float4x4::identity();
    zeroRow.rows[1] = {};
    float4x4 collapsed = float4x4::identity();
    // Two equal rows leave the basis without an inverse, although no row is zero.
    collapsed.rows[2] = collapsed.rows[0];
    // Rounding pushes the cosine of these near-identical bases past 1.
    const float4x4 nearIdentity = rotatedZ(1e-4f);
    float4x4 infinite = float4x4::identity();
    infinite(0, 0) = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float4x4 previous, current;
        float angle;
    };
    // The scaled bases check that scales of 3 and 0.5 do not alter the angle. Bases that have no
    // usable angle are expected to give 0.
    const Case cases[] = {
        {"quarter turn", float4x4::identity(), rotatedZ(std::numbers::pi_v<float> / 2), std::numbers::pi_v<float> / 2},
        {"half turn", float4x4::identity(), rotatedZ(std::numbers::pi_v<float>), std::numbers::pi_v<float>},
        {"scaled bases", Vaelo::uniformScaleMatrix(3.0f), Vaelo::mul(rotatedZ(0.3f), Vaelo::uniformScaleMatrix(0.5f)),
         0.3f},
        {"zero row in previous", zeroRow, float4x4::identity(), 0.0f},
        {"collapsed previous", collapsed, rotatedZ(0.7f), 0.0f},
        {"near identity", nearIdentity, nearIdentity, 0.0f},
        {"infinite previous", infinite, float4x4::identity(), 0.0f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TransformInterpolation record;
        record.reset();
        record.updateRotation(test.previous, test.current, automatic, automatic, automatic);
        EXPECT_FALSE(std::isnan(record.rotationAngle));
        // An angle taken from a cosine is coarse near 0 and near half a turn: one float step below
        // 1, about 6e-8, already means an angle of about 3.5e-4.
        EXPECT_NEAR(record.rotationAngle, test.angle, 2e-3f);
        // An angle of 0 from a degenerate basis does not switch the rotation off.
        EXPECT_TRUE(record.interpolateRotation);
    }
}

TEST(TransformInterpolationTest, FallbackWhenNotDecomposing) {
    const float4x4 p = float4x4::identity();
    float4x4 c = Vaelo::mul(rotatedZ(std::numbers::pi_v<float> / 2), translated(10.0f, 0.0f, 0.0f));
    // Gives the fourth column a value that tells the outcomes apart: blended halfway with the 0 in
    // p it would be 0.25, kept from the current matrix it stays 0.5.
    c(0, 3) = 0.5f;
    float4x4 singular = c;
    singular.rows[1] = {};

    // Element-wise halfway the basis shrinks, unlike a spherical blend; with perspective off the
    // fallback keeps the current fourth column.
    const float4x4 elementWise = Vaelo::interpolateMatrix(p, c, true, true, false, 0.5f);

    struct Case {
        const char* name;
        std::uint8_t decompose;
        bool singularPrevious;
        bool singularCurrent;
        bool decomposed;
    };
    const Case cases[] = {
        {"decompose on", on, false, false, true},           {"decompose automatic", automatic, false, false, false},
        {"decompose off", off, false, false, false},        {"previous undecomposable", on, true, false, false},
        {"current undecomposable", on, false, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const float4x4 previous = test.singularPrevious ? singular : p;
        const float4x4 current = test.singularCurrent ? singular : c;
        TransformInterpolation record;
        record.reset();
        // The mode reaches interpolate through these pushes, since reset leaves decompose on.
        record.pushDecomposition(previous, test.decompose);
        record.pushDecomposition(current, test.decompose);
        record.updatePosition(previous, current, on);
        record.updateRotation(previous, current, on, on, on);
        record.updatePerspective(previous, current, automatic);
        // Automatic still fills the slot, although interpolate then uses the fallback; off leaves
        // it invalid.
        EXPECT_EQ(record.decompositions[record.currentSlot].valid, test.decompose != off && !test.singularCurrent);

        float4x4 out;
        record.interpolate(out, 0.5f, previous, current, true);
        if (test.decomposed) {
            // A true rotation halfway: the rows keep unit length.
            EXPECT_NEAR(Vaelo::length3(out.rows[0]), 1.0f, 1e-5f);
        } else {
            EXPECT_EQ(out, Vaelo::interpolateMatrix(previous, current, true, true, false, 0.5f));
            EXPECT_EQ(out(0, 3), current(0, 3));
        }
    }
    // Row 0 is halfway between two perpendicular unit vectors, so its length is about 0.707. This
    // shows that the unit length check above can tell the two paths apart.
    EXPECT_LT(Vaelo::length3(elementWise.rows[0]), 0.8f);

    // The undecomposable slot keeps the fallback until a new transform pushes it out.
    TransformInterpolation record;
    record.reset();
    // The position is never updated on this record, so its flag stays false, which is the first
    // false in the expected fallback below.
    record.updateRotation(p, c, on, on, on);
    record.pushDecomposition(singular, on);
    record.pushDecomposition(c, on);
    float4x4 out;
    record.interpolate(out, 0.5f, singular, c, true);
    EXPECT_EQ(out, Vaelo::interpolateMatrix(singular, c, false, true, false, 0.5f));
    // This push replaces the singular matrix and leaves c and p in the slots, so c is now the
    // previous matrix in the call below.
    record.pushDecomposition(p, on);
    record.interpolate(out, 0.5f, c, p, true);
    EXPECT_NEAR(Vaelo::length3(out.rows[0]), 1.0f, 1e-5f);
}

} // namespace
