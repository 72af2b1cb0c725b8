#include "vaelo/projection_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using Vaelo::float4x4;

// The console library's perspective in row-vector form: depth maps near to -w and far to +w.
float4x4 perspective(float fovY, float aspect, float nearPlane, float farPlane) {
    const float f = 1.0f / std::tan(fovY / 2.0f);
    float4x4 p{};
    p(0, 0) = f / aspect;
    p(1, 1) = f;
    p(2, 2) = (nearPlane + farPlane) / (nearPlane - farPlane);
    p(2, 3) = -1.0f;
    p(3, 2) = 2.0f * nearPlane * farPlane / (nearPlane - farPlane);
    return p;
}

// A rigid camera: turned about y, then about x, then moved.
float4x4 camera(float yaw, float pitch, const Vaelo::float4& position) {
    const float4x4 turn =
        Vaelo::mul(Vaelo::toMatrix4x4(Vaelo::rotationMatrixY(yaw)), Vaelo::toMatrix4x4(Vaelo::rotationMatrixX(pitch)));
    return Vaelo::mul(turn, Vaelo::translationMatrix(position));
}

TEST(ProjectionMathTest, PlanesAndFieldOfViewOfKnownPerspectives) {
    struct Case {
        float fovY, aspect, nearPlane, farPlane;
    };
    const Case cases[] = {
        {std::numbers::pi_v<float> / 2.0f, 4.0f / 3.0f, 10.0f, 1000.0f},
        {0.8f, 16.0f / 9.0f, 1.0f, 100.0f},
        {0.3f, 1.0f, 50.0f, 12800.0f},
    };
    for (const Case& c : cases) {
        const float4x4 p = perspective(c.fovY, c.aspect, c.nearPlane, c.farPlane);
        EXPECT_NEAR(Vaelo::projectionNearPlane(p), c.nearPlane, c.nearPlane * 1e-4f);
        EXPECT_NEAR(Vaelo::projectionFarPlane(p), c.farPlane, c.farPlane * 1e-3f);
        EXPECT_NEAR(Vaelo::projectionFieldOfView(p), c.fovY, 1e-5f);
    }

    float4x4 square{};
    square(1, 1) = 1.0f;
    square(2, 3) = -1.0f;
    EXPECT_FLOAT_EQ(Vaelo::projectionFieldOfView(square), std::numbers::pi_v<float> / 2.0f);
}

TEST(ProjectionMathTest, DegenerateMatricesGiveTheFloors) {
    const float4x4 zero{};
    EXPECT_EQ(Vaelo::projectionNearPlane(zero), 0.00001f);
    EXPECT_EQ(Vaelo::projectionFarPlane(zero), 0.0001f);
    EXPECT_EQ(Vaelo::projectionFieldOfView(zero), 0.01f);

    // An orthographic projection has no -1 in (2, 3): no field of view, and its "near plane"
    // lies behind the eye.
    float4x4 ortho = float4x4::identity();
    ortho(2, 2) = -0.01f;
    EXPECT_EQ(Vaelo::projectionFieldOfView(ortho), 0.01f);
    EXPECT_EQ(Vaelo::projectionNearPlane(ortho), 0.00001f);
}

TEST(ProjectionMathTest, SplitRecoversCameraAndPerspective) {
    const float4x4 q = perspective(0.9f, 4.0f / 3.0f, 5.0f, 2000.0f);
    const float yaws[] = {0.3f, -1.2f, 2.5f};
    for (float yaw : yaws) {
        const float4x4 v = camera(yaw, 0.4f, {100.0f, -20.0f, 350.0f, 0.0f});
        const float4x4 p = Vaelo::mul(v, q);
        float4x4 view;
        float4x4 split;
        Vaelo::splitProjectionMatrix(p, view, split);
        EXPECT_LT(Vaelo::matrixDistance(Vaelo::mul(view, split), p), 1e-3f) << yaw;
        EXPECT_LT(Vaelo::matrixDistance(view, v), 1e-4f) << yaw;
        EXPECT_LT(Vaelo::matrixDistance(split, q), 1e-3f) << yaw;
        EXPECT_NEAR(Vaelo::projectionNearPlane(split), 5.0f, 1e-3f);
    }
}

TEST(ProjectionMathTest, SplitWithoutACameraKeepsTheProjection) {
    const float4x4 q = perspective(0.9f, 4.0f / 3.0f, 5.0f, 2000.0f);
    float4x4 view;
    float4x4 split;
    Vaelo::splitProjectionMatrix(q, view, split);
    EXPECT_EQ(view, float4x4::identity());
    EXPECT_EQ(split, q);

    // A turned orthographic camera: P(0, 3) is 0 but P(0, 2) is not, so the split divides a
    // non-zero value by 0. The infinite result is no camera either.
    float4x4 ortho = float4x4::identity();
    ortho(2, 2) = -0.01f;
    ortho(3, 2) = -1.0f;
    const float4x4 turned = Vaelo::mul(camera(0.5f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}), ortho);
    ASSERT_NE(turned(0, 2), 0.0f);
    Vaelo::splitProjectionMatrix(turned, view, split);
    EXPECT_EQ(view, float4x4::identity());
    EXPECT_EQ(split, turned);
}

} // namespace
