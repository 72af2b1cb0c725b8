#include "vaelo/transform_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {
// Names that other sources of this program also define.
namespace transform_decomposition {

using Vaelo::DecomposedTransform;
using Vaelo::float4;
using Vaelo::float4x4;

float4x4 shear(int i, int j, float amount) {
    float4x4 m = float4x4::identity();
    m(i, j) = amount;
    return m;
}

float4 axisAngleQuaternion(float4 axis, float angle) {
    axis = axis / Vaelo::length3(axis);
    const float s = std::sin(angle / 2.0f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f)};
}

// The same rotation as a matrix, built without quaternions so that the decomposition is checked
// against rotations it did not make itself: carry the axis onto z, turn about z, carry back
// (B^T Rz B for a right-handed basis B whose last row is the axis).
float4x4 axisAngleMatrix(float4 axis, float angle) {
    axis = axis / Vaelo::length3(axis);
    const float4 helper = std::fabs(axis.x) < 0.9f ? float4{1.0f, 0.0f, 0.0f, 0.0f} : float4{0.0f, 1.0f, 0.0f, 0.0f};
    const float4 u = Vaelo::scaleTo3(Vaelo::cross3(helper, axis), 1.0f);
    float4x4 basis = float4x4::identity();
    basis.rows[0] = u;
    basis.rows[1] = Vaelo::cross3(axis, u);
    basis.rows[2] = {axis.x, axis.y, axis.z, 0.0f};
    // rotationMatrixZ's rows (cos, -sin), (sin, cos) turn row vectors from x away from y; a
    // positive quaternion angle turns x toward y.
    const float4x4 rz = Vaelo::toMatrix4x4(Vaelo::rotationMatrixZ(-angle));
    return Vaelo::mul(Vaelo::mul(Vaelo::transpose(basis), rz), basis);
}

float4 sameHemisphere(const float4& q, const float4& reference) {
    return Vaelo::dot4(q, reference) < 0.0f ? -q : q;
}

void expectNear(const float4& actual, const float4& expected, float tolerance, int lanes = 4) {
    for (int i = 0; i < lanes; i++) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "lane " << i;
    }
}

TEST(TransformDecompositionTest, IdentityAndSingularMatrices) {
    const DecomposedTransform identity(float4x4::identity());
    ASSERT_TRUE(identity.valid);
    EXPECT_EQ(identity.scale, (float4{1.0f, 1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(identity.rotation, (float4{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(identity.perspective, (float4{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(identity.translation, (float4{}));
    EXPECT_EQ(identity.skew, (float4{}));

    float4x4 noW = float4x4::identity();
    noW(3, 3) = 0.0f;
    EXPECT_FALSE(DecomposedTransform(noW).valid);
    noW(3, 3) = 1e-8f;
    EXPECT_FALSE(DecomposedTransform(noW).valid);
    EXPECT_FALSE(DecomposedTransform(Vaelo::scaleMatrix({1.0f, 0.0f, 1.0f, 0.0f})).valid);

    // A uniform M(3, 3) scales out.
    float4x4 halfW = Vaelo::uniformScaleMatrix(0.5f);
    halfW(3, 3) = 0.5f;
    const DecomposedTransform unit(halfW);
    ASSERT_TRUE(unit.valid);
    expectNear(unit.scale, {1.0f, 1.0f, 1.0f, 0.0f}, 1e-6f);
}

TEST(TransformDecompositionTest, RecoversRandomPartsAndComposesBack) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> scaleValue(0.3f, 3.0f);
    std::uniform_real_distribution<float> angleValue(-3.0f, 3.0f);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        const bool withSkew = round % 2 == 1;
        const bool withPerspective = round % 4 >= 2;
        const bool mirrored = round % 8 >= 4;
        const float4 axis{unit(rng), unit(rng), unit(rng) + 0.01f, 0.0f};
        const float angle = angleValue(rng);
        const float4 q = axisAngleQuaternion(axis, angle);
        float4 scale{scaleValue(rng), scaleValue(rng), scaleValue(rng), 0.0f};
        const float4 skew = withSkew ? float4{0.3f * unit(rng), 0.3f * unit(rng), 0.3f * unit(rng), 0.0f} : float4{};
        const float4 translation{100.0f * unit(rng), 100.0f * unit(rng), 100.0f * unit(rng), 0.0f};
        // The perspective's w makes M(3, 3) 1, so the parts come back unscaled.
        float4 perspective{0.0f, 0.0f, 0.0f, 1.0f};
        if (withPerspective) {
            perspective = {0.001f * unit(rng), 0.001f * unit(rng), 0.001f * unit(rng), 0.0f};
            perspective.w = 1.0f - Vaelo::dot3(translation, perspective);
        }
        float4x4 m = Vaelo::scaleMatrix(mirrored ? float4{-scale.x, scale.y, scale.z, 0.0f} : scale);
        m = Vaelo::mul(m, shear(1, 0, skew.z));
        m = Vaelo::mul(m, shear(2, 0, skew.y));
        m = Vaelo::mul(m, shear(2, 1, skew.x));
        m = Vaelo::mul(m, axisAngleMatrix(axis, angle));
        m = Vaelo::mul(m, Vaelo::translationMatrix(translation));
        float4x4 project = float4x4::identity();
        for (int i = 0; i < 4; i++) {
            project(i, 3) = perspective[i];
        }
        m = Vaelo::mul(m, project);

        const DecomposedTransform d(m);
        ASSERT_TRUE(d.valid);
        ASSERT_NEAR(m(3, 3), 1.0f, 1e-6f);
        expectNear(d.translation, translation, 1e-3f, 3);
        expectNear(d.perspective, perspective, 1e-4f);
        EXPECT_NEAR(Vaelo::length4(d.rotation), 1.0f, 1e-5f);
        if (mirrored) {
            // A mirror is a left-handed basis: every scale turns negative and the rotation and
            // the shears take the rest, so they differ from those built.
            expectNear(d.scale, -scale, 1e-4f, 3);
        } else {
            expectNear(d.scale, scale, 1e-4f, 3);
            expectNear(d.skew, skew, 1e-5f, 3);
            expectNear(sameHemisphere(d.rotation, q), q, 1e-4f);
        }
        const float4x4 composed = Vaelo::composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
        float magnitude = 0.0f;
        for (int e = 0; e < 16; e++) {
            magnitude += std::fabs(m.data()[e]);
        }
        EXPECT_LT(Vaelo::matrixDistance(composed, m), 1e-5f * magnitude);
    }
}

TEST(TransformDecompositionTest, PolynomialAcosAndSinStayCloseToTheTrueFunctions) {
    for (int i = -1000; i <= 1000; i++) {
        const float x = static_cast<float>(i) / 1000.0f;
        ASSERT_NEAR(Vaelo::polynomialAcos(x), std::acos(double{x}), 2e-6) << x;
    }
    for (int i = -2000; i <= 2000; i++) {
        const float a = static_cast<float>(i) / 100.0f;
        ASSERT_NEAR(Vaelo::polynomialSin(a), std::sin(double{a}), 2e-6) << a;
    }
    EXPECT_TRUE(std::isnan(Vaelo::polynomialAcos(1.0001f)));
    EXPECT_TRUE(std::isnan(Vaelo::polynomialAcos(-2.0f)));
    EXPECT_EQ(Vaelo::polynomialSin(0.0f), 0.0f);
}

// The textbook slerp in double precision, the short way round.
float4 referenceSlerp(const float4& a, float4 b, float t) {
    double d = double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z + double{a.w} * b.w;
    if (d < 0.0) {
        b = -b;
        d = -d;
    }
    const double theta = std::acos(std::min(d, 1.0));
    const double wa = std::sin((1.0 - t) * theta) / std::sin(theta);
    const double wb = std::sin(t * theta) / std::sin(theta);
    float4 r;
    double length = 0.0;
    for (int i = 0; i < 4; i++) {
        length += (wa * a[i] + wb * b[i]) * (wa * a[i] + wb * b[i]);
    }
    for (int i = 0; i < 4; i++) {
        r[i] = static_cast<float>((wa * a[i] + wb * b[i]) / std::sqrt(length));
    }
    return r;
}

TEST(TransformDecompositionTest, SlerpFollowsTheGreatArcTheShortWay) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        DecomposedTransform a;
        DecomposedTransform b;
        a.rotation = axisAngleQuaternion({unit(rng), unit(rng), unit(rng) + 0.01f, 0.0f}, 3.0f * unit(rng));
        const float4 q = axisAngleQuaternion({unit(rng), unit(rng), unit(rng) + 0.01f, 0.0f}, 3.0f * unit(rng));
        // Every other pair faces away, so the flip to the short way is exercised too.
        b.rotation = round % 2 == 0 ? q : -sameHemisphere(q, a.rotation);
        for (float t : {0.0f, 0.1f, 0.5f, 0.75f, 1.0f}) {
            const DecomposedTransform r = Vaelo::interpolateTransform(a, b, t, false, true, false, false, false, true);
            expectNear(r.rotation, referenceSlerp(a.rotation, b.rotation, t), 2e-5f);
        }
    }

    // A quarter turn about z: a quarter of the way along is a sixteenth turn on the arc, while
    // the renormalised chord falls short of it.
    DecomposedTransform a;
    DecomposedTransform b;
    const float pi = std::numbers::pi_v<float>;
    a.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    b.rotation = {0.0f, 0.0f, std::sin(pi / 4.0f), std::cos(pi / 4.0f)};
    expectNear(Vaelo::interpolateTransform(a, b, 0.25f, false, true, false, false, false, true).rotation,
               {0.0f, 0.0f, std::sin(pi / 16.0f), std::cos(pi / 16.0f)}, 2e-6f);
    const float4 chord = Vaelo::lerp(a.rotation, b.rotation, 0.25f);
    expectNear(Vaelo::interpolateTransform(a, b, 0.25f, false, true, false, false, false, false).rotation,
               chord / Vaelo::length4(chord), 1e-7f);
    // Equal rotations (sin theta = 0) stay where they are.
    expectNear(Vaelo::interpolateTransform(a, a, 0.3f, false, true, false, false, false, true).rotation, a.rotation,
               1e-7f);
}

TEST(TransformDecompositionTest, InterpolateTransformBlendsOnlyTheFlaggedParts) {
    DecomposedTransform a;
    DecomposedTransform b;
    a.translation = {0.0f, 10.0f, 20.0f, 7.0f};
    b.translation = {10.0f, 30.0f, 20.0f, 9.0f};
    a.scale = {1.0f, 1.0f, 1.0f, 3.0f};
    b.scale = {3.0f, 1.0f, 5.0f, 4.0f};
    a.skew = {0.0f, 0.2f, 0.0f, 1.0f};
    b.skew = {0.4f, 0.2f, -0.4f, 2.0f};
    a.perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    b.perspective = {0.02f, 0.0f, -0.02f, 3.0f};
    a.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    b.rotation = {1.0f, 0.0f, 0.0f, 0.0f};

    const DecomposedTransform all = Vaelo::interpolateTransform(a, b, 0.5f, true, true, true, true, true, false);
    EXPECT_TRUE(all.valid);
    EXPECT_EQ(all.translation, (float4{5.0f, 20.0f, 20.0f, 7.0f}));
    EXPECT_EQ(all.scale, (float4{2.0f, 1.0f, 3.0f, 3.0f}));
    EXPECT_EQ(all.skew, (float4{0.2f, 0.2f, -0.2f, 1.0f}));
    EXPECT_EQ(all.perspective, (float4{0.01f, 0.0f, -0.01f, 2.0f}));
    // Orthogonal quaternions (dot 0) count as facing away: b is negated first.
    expectNear(all.rotation, {-std::sqrt(0.5f), 0.0f, 0.0f, std::sqrt(0.5f)}, 1e-7f);

    const DecomposedTransform none = Vaelo::interpolateTransform(a, b, 0.5f, false, false, false, false, false, true);
    EXPECT_TRUE(none.valid);
    EXPECT_EQ(none.translation, b.translation);
    EXPECT_EQ(none.rotation, b.rotation);
    EXPECT_EQ(none.scale, b.scale);
    EXPECT_EQ(none.skew, b.skew);
    EXPECT_EQ(none.perspective, b.perspective);
}

} // namespace transform_decomposition
} // namespace
