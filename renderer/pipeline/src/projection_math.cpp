#include "vaelo/projection_math.h"

#include <cmath>

namespace Vaelo {
namespace {

// value when it is above the floor; the floor otherwise, also for NaN.
float atLeast(float value, float floor) {
    return value > floor ? value : floor;
}

} // namespace

float projectionNearPlane(const float4x4& p) {
    return atLeast((p(3, 3) + p(3, 2)) / (p(2, 2) + p(2, 3)), 0.00001f);
}

float projectionFarPlane(const float4x4& p) {
    return atLeast((p(3, 2) - p(3, 3)) / (p(2, 2) - p(2, 3)), 0.0001f);
}

float projectionFieldOfView(const float4x4& p) {
    return atLeast(2.0f * std::atan(-p(2, 3) / p(1, 1)), 0.01f);
}

void splitProjectionMatrix(const float4x4& p, float4x4& view, float4x4& perspective) {
    float4x4 q = float4x4::identity();
    q(2, 3) = -1.0f;
    q(3, 3) = 0.0f;
    float4x4 v = float4x4::identity();
    for (int i = 0; i < 4; i++) {
        v(i, 2) = -p(i, 3);
    }
    const float k = p(0, 2) / v(0, 2);
    q(2, 2) = k;
    q(3, 2) = p(3, 2) - k * v(3, 2);
    q(0, 0) = length3({p(0, 0), p(1, 0), p(2, 0), 0.0f});
    q(1, 1) = length3({p(0, 1), p(1, 1), p(2, 1), 0.0f});
    for (int i = 0; i < 4; i++) {
        v(i, 0) = p(i, 0) / q(0, 0);
        v(i, 1) = p(i, 1) / q(1, 1);
    }
    // A division by a zero camera column gives NaN, or infinity when its numerator is not 0
    // (a rotated orthographic camera); neither is a usable split.
    if (!matrixIsFinite(v) || !matrixIsFinite(q)) {
        view = float4x4::identity();
        perspective = p;
        return;
    }
    view = v;
    perspective = q;
}

} // namespace Vaelo
