#pragma once

// What the renderer reads back from the games' projection matrices: the clip planes and the
// field of view, and the camera that a projection with a view transform folded in carries.
// Projections are row-vector perspectives as the console library builds them: -1 in element
// (2, 3), the depth terms in column 2.

#include "vaelo/vector_math.h"

namespace Vaelo {

// The near and far plane distances, never below 0.00001 and 0.0001 (also for degenerate
// matrices, whose ratios are not finite).
float projectionNearPlane(const float4x4& projection);
float projectionFarPlane(const float4x4& projection);
// The vertical field of view in radians, never below 0.01.
float projectionFieldOfView(const float4x4& projection);

// Splits a projection P into a view V and a pure perspective Q with P = V x Q. When no camera
// can be taken out (P(0, 3) = 0, as in a perspective without camera or an orthographic
// projection), V is the identity and Q is P.
void splitProjectionMatrix(const float4x4& projection, float4x4& view, float4x4& perspective);

} // namespace Vaelo
