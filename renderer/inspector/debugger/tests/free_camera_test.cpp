// The free camera against a double-precision reference: drags that pan, dolly and turn, the
// inspector keeping the mouse, the start from a projection and its clip planes, lookAt, and
// steps through a singular view that are dropped.

#include "vaelo/free_camera.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "vaelo/testing/workload_fixture.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

using Matrix = std::array<std::array<double, 4>, 4>;

// Widening a float to a double is exact, so the reference starts from the very values the camera
// holds, and differences found later come from the arithmetic alone.
Matrix toDouble(const float4x4& m) {
    Matrix d{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            d[r][c] = m(r, c);
        }
    }
    return d;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    // The braces zero the sums that += builds on. With row vectors the product applies a first and
    // b second, so a step taken in camera space is multiplied on the right of a view.
    Matrix d{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            for (int k = 0; k < 4; k++) {
                d[r][c] += a[r][k] * b[k][c];
            }
        }
    }
    return d;
}

// Gauss-Jordan with partial pivoting.
Matrix invert(Matrix a) {
    // inv starts as the identity and gets the same row operations as a. Once a has been reduced to
    // the identity, inv holds the inverse. The matrix must be invertible, as no pivot is tested
    // for zero.
    Matrix inv{};
    for (int i = 0; i < 4; i++) {
        inv[i][i] = 1.0;
    }
    for (int c = 0; c < 4; c++) {
        // The largest remaining entry of the column becomes the pivot, which avoids dividing by a
        // zero or tiny diagonal element. Only rows from c down are searched, since those above
        // already served as pivots.
        int pivot = c;
        for (int r = c + 1; r < 4; r++) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        // Copied first because the loop overwrites a[c][c] with 1 on its way, and the later
        // elements still need the old value.
        const double scale = a[c][c];
        for (int k = 0; k < 4; k++) {
            a[c][k] /= scale;
            inv[c][k] /= scale;
        }
        for (int r = 0; r < 4; r++) {
            if (r != c) {
                // Also read before the loop: at k == c the element a[r][c] becomes 0, which would
                // cancel the rest of the row's elimination.
                const double factor = a[r][c];
                for (int k = 0; k < 4; k++) {
                    a[r][k] -= factor * a[c][k];
                    inv[r][k] -= factor * inv[c][k];
                }
            }
        }
    }
    return inv;
}

// For row vectors: (1, 0, 0) becomes (cos a, 0, sin a), so a positive angle turns +X towards +Z.
Matrix rotationY(double a) {
    return {{{std::cos(a), 0, std::sin(a), 0}, {0, 1, 0, 0}, {-std::sin(a), 0, std::cos(a), 0}, {0, 0, 0, 1}}};
}

// The offset sits in the last row, where a row vector's w of 1 picks it up.
Matrix translation(double x, double y, double z) {
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}};
}

void expectNear(const float4x4& actual, const Matrix& expected, double tolerance) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(actual(r, c), expected[r][c], tolerance) << "element " << r << ", " << c;
        }
    }
}

// A camera placed off the axes, so that its own axes differ from the world's.
FreeCamera placedCamera() {
    FreeCamera camera;
    // Without this, applyMouse ignores drags.
    camera.enabled = true;
    camera.lookAt({3.0f, 4.0f, 10.0f, 0.0f}, {1.0f, 0.0f, -2.0f, 0.0f});
    return camera;
}

// The display size that drags are measured against: 800 pixels across or 600 down is a fraction of
// 1.
constexpr CursorPosition display{800, 600};

// Leaves captured at its default, so the drag is the camera's. No modifier pans, Alt alone turns,
// and Ctrl dollies whether or not Alt is held.
CameraMouse dragWith(bool ctrl, bool alt) {
    CameraMouse mouse;
    mouse.middleButton = true;
    mouse.leftCtrl = ctrl;
    mouse.leftAlt = alt;
    return mouse;
}

TEST(FreeCamera, AltDragAcrossTheWidthTurnsFiveRadiansAboutWorldY) {
    FreeCamera camera = placedCamera();
    const Matrix before = toDouble(camera.inverseView);
    CursorPosition previous{100, 300};
    // The cursor travels 800 of 800 pixels, hence the full 5 radians, or 0.00625 per pixel. Its y
    // stays at 300, so there is no pitch to account for.
    camera.applyMouse(dragWith(false, true), previous, {100 + display.x, 300}, display);

    // Rotation rows: R x Ry(5); the position row stays.
    Matrix rotation = before;
    // The position is taken out before turning and put back afterwards. Otherwise the rotation
    // would also swing the camera around the world's origin.
    rotation[3] = {0, 0, 0, 1};
    for (int r = 0; r < 3; r++) {
        rotation[r][3] = 0;
    }
    // The rows of the inverse view are the camera's axes in world space, so multiplying on the
    // right turns them about the world's Y rather than the camera's own tilted one.
    Matrix expected = multiply(rotation, rotationY(5.0));
    expected[3] = before[3];
    expectNear(camera.inverseView, expected, 1e-5);
    expectNear(camera.view, invert(expected), 1e-4);
    // The call moves the stored cursor on, so the next call measures only new movement.
    EXPECT_EQ(previous, (CursorPosition{100 + display.x, 300}));
}

TEST(FreeCamera, PanAcrossTheFullHeightMovesOneFifthOfTheDepthRange) {
    FreeCamera camera = placedCamera();
    // The expected distance is derived from these two defaults, so the test stops here if they
    // differ.
    ASSERT_EQ(camera.nearPlane, 1.0f);
    ASSERT_EQ(camera.farPlane, 1000.0f);
    const Matrix view = toDouble(camera.view);
    CursorPosition previous{0, 0};
    camera.applyMouse(dragWith(false, false), previous, {0, display.y}, display);

    // Dragging down moves the camera up its own Y axis by (1000 - 1) / 5.
    const Matrix expectedView = multiply(view, translation(0, -199.8, 0));
    // Shifting the view by -199.8 in Y lowers the scene in camera space, which is the same as
    // raising the camera.
    expectNear(camera.view, expectedView, 1e-4);
    const Matrix expectedInverse = invert(expectedView);
    expectNear(camera.inverseView, expectedInverse, 1e-3);
    // Distance from the starting eye (3, 4, 10) to the position row, which checks the length of
    // the step independently of its direction.
    const double moved =
        std::hypot(camera.inverseView(3, 0) - 3.0, camera.inverseView(3, 1) - 4.0, camera.inverseView(3, 2) - 10.0);
    EXPECT_NEAR(moved, 199.8, 1e-3);
}

TEST(FreeCamera, CtrlDollies) {
    // With Ctrl held, Alt does not turn: both together dolly.
    for (const bool alt : {false, true}) {
        // A new camera for each pass, so that the second does not start where the first dolly
        // ended.
        FreeCamera camera = placedCamera();
        const Matrix view = toDouble(camera.view);
        CursorPosition previous{0, 0};
        // Both axes count: 400 / 800 + 150 / 600 = 0.75 of the 199.8 step, or 149.85. Shifting the
        // scene by +Z brings it nearer to a camera that looks down -Z, so this drag moves forward.
        camera.applyMouse(dragWith(true, alt), previous, {display.x / 2, display.y / 4}, display);
        expectNear(camera.view, multiply(view, translation(0, 0, 199.8 * 0.75)), 1e-3);
    }
}

TEST(FreeCamera, NothingMovesWithoutTheDragButStillTheCursorFollows) {
    struct Case {
        const char* name;
        CameraMouse mouse;
        bool enabled;
    };
    // The same drag that pans in the test above, differing only in the captured flag.
    CameraMouse captured = dragWith(false, false);
    captured.captured = true;
    const Case cases[] = {
        {"the inspector has the mouse", captured, true},
        {"middle button up", CameraMouse{}, true},
        {"camera off", dragWith(false, false), false},
    };
    for (const Case& c : cases) {
        FreeCamera camera = placedCamera();
        camera.enabled = c.enabled;
        const float4x4 view = camera.view;
        CursorPosition previous{10, 20};
        camera.applyMouse(c.mouse, previous, {400, 500}, display);
        EXPECT_EQ(camera.view, view) << c.name;
        // If the stored cursor stayed at (10, 20), the next real drag would begin with a jump of
        // 390 by 480 pixels.
        EXPECT_EQ(previous, (CursorPosition{400, 500})) << c.name;
    }
}

TEST(FreeCamera, LookAtPlacesTheEyeAndFacesTheTarget) {
    FreeCamera camera;
    camera.lookAt({3.0f, 4.0f, 10.0f, 0.0f}, {1.0f, 0.0f, -2.0f, 0.0f});
    // The w of 1 makes the view's translation count. The eye must land on the camera space origin.
    const float4 eye = mul(float4{3.0f, 4.0f, 10.0f, 1.0f}, camera.view);
    EXPECT_NEAR(eye.x, 0.0f, 1e-4f);
    EXPECT_NEAR(eye.y, 0.0f, 1e-4f);
    EXPECT_NEAR(eye.z, 0.0f, 1e-4f);
    // The target lies straight ahead, down the camera's -Z.
    const float4 target = mul(float4{1.0f, 0.0f, -2.0f, 1.0f}, camera.view);
    EXPECT_NEAR(target.x, 0.0f, 1e-4f);
    EXPECT_NEAR(target.y, 0.0f, 1e-4f);
    // The offset from eye to target is (-2, -4, -12), so the depth is the root of 164, about
    // 12.81.
    EXPECT_NEAR(target.z, -std::sqrt(4.0f + 16.0f + 144.0f), 1e-4f);
    // Right stays level.
    EXPECT_NEAR(camera.inverseView(0, 1), 0.0f, 1e-6f);
    expectNear(camera.view, invert(toDouble(camera.inverseView)), 1e-5);
}

// A row-vector perspective as the console library builds it.
float4x4 perspective(float fieldOfView, float nearPlane, float farPlane) {
    // Cotangent of half the angle: 1.2 radians gives about 1.46.
    const float f = 1.0f / std::tan(fieldOfView / 2.0f);
    float4x4 m{};
    m(0, 0) = f * 0.75f;
    m(1, 1) = f;
    m(2, 2) = (nearPlane + farPlane) / (nearPlane - farPlane);
    // Makes clip w equal to -z, so after the division the near plane lies at depth -1 and the far
    // plane at 1.
    m(2, 3) = -1.0f;
    m(3, 2) = 2.0f * nearPlane * farPlane / (nearPlane - farPlane);
    return m;
}

struct ProjectionWorkload {
    explicit ProjectionWorkload(const float4x4& view, const float4x4& projection) {
        FramebufferPair& pair = testing::addPair(workload);
        testing::addProjection(pair, Projection::Perspective, 1);
        DrawData& data = workload.drawData;
        // Slot 0 stays at its default and the given matrices go into slot 1, so reading the wrong
        // slot would show up in the comparisons.
        data.viewEstimates.resize(2);
        data.projectionEstimates.resize(2);
        data.viewEstimates[1] = view;
        data.projectionEstimates[1] = projection;
    }
    Workload workload;
};

TEST(FreeCamera, StartsFromTheProjectionsEstimatesWithBoundedPlanes) {
    struct Case {
        const char* name;
        float4x4 projection;
        float nearPlane;
        float farPlane;
        float fieldOfView;
    };
    const Case cases[] = {
        {"perspective", perspective(1.2f, 10.0f, 5000.0f), 10.0f, 5000.0f, 1.2f},
        // Far plane and field of view fall to their lower bounds.
        {"identity", float4x4::identity(), 1.0f, 0.0001f, 0.01f},
        // Ratios that are not finite too.
        {"zero", float4x4{}, 0.00001f, 0.0001f, 0.01f},
    };
    // Moves first and then turns, so the inverse has to undo both a rotation and an offset.
    const float4x4 view = mul(translationMatrix({1.0f, 2.0f, 3.0f, 0.0f}), toMatrix4x4(rotationMatrixY(0.5f)));
    for (const Case& c : cases) {
        ProjectionWorkload fixture(view, c.projection);
        FreeCamera camera;
        // Any value but 0, so that the check below proves the index was written.
        camera.targetIndex = 3;
        camera.initFromProjection(fixture.workload, 0, 0);
        EXPECT_TRUE(camera.enabled) << c.name;
        EXPECT_EQ(camera.targetIndex, 0u) << c.name;
        EXPECT_EQ(camera.view, view) << c.name;
        EXPECT_EQ(camera.projection, c.projection) << c.name;
        expectNear(camera.inverseView, invert(toDouble(view)), 1e-5);
        // The tolerance scales with the plane: 0.5 at 5000 but 1e-8 at 0.0001, where a fixed one
        // would accept almost anything.
        EXPECT_NEAR(camera.nearPlane, c.nearPlane, c.nearPlane * 1e-4f) << c.name;
        EXPECT_NEAR(camera.farPlane, c.farPlane, c.farPlane * 1e-4f) << c.name;
        EXPECT_NEAR(camera.fieldOfView, c.fieldOfView, 1e-5f) << c.name;
    }
}

TEST(FreeCamera, StepsThroughASingularViewAreDropped) {
    // The constructed camera has no inverse view yet: a turn would make its view singular.
    FreeCamera fresh;
    fresh.enabled = true;
    fresh.rotate(1.0f, 0.5f);
    // Both matrices must keep their constructed values, since storing only one of them would leave
    // a pair that no longer belongs together.
    EXPECT_EQ(fresh.view, float4x4::identity());
    EXPECT_EQ(fresh.inverseView, float4x4{});

    // A singular estimated view switches the camera on but leaves what it had.
    FreeCamera camera = placedCamera();
    camera.enabled = false;
    const FreeCamera before = camera;
    // Only the view is singular. The projection is usable and its far plane of 300 differs from
    // the camera's 1000, so taking over part of the new state would be noticed below.
    ProjectionWorkload fixture(float4x4{}, perspective(1.0f, 2.0f, 300.0f));
    camera.initFromProjection(fixture.workload, 0, 0);
    EXPECT_TRUE(camera.enabled);
    EXPECT_EQ(camera.view, before.view);
    EXPECT_EQ(camera.inverseView, before.inverseView);
    EXPECT_EQ(camera.projection, before.projection);
    EXPECT_EQ(camera.farPlane, before.farPlane);
}

} // namespace
} // namespace Vaelo
