#pragma once

// Transforms taken apart into rotation, scale, skew, translation and perspective and put back
// together, so that frame interpolation can blend each part on its own.

#include "vaelo/vector_math.h"

namespace Vaelo {

struct DecomposedTransform {
    float4 rotation;    // quaternion x, y, z, w
    float4 scale;       // lanes 0 to 2
    float4 skew;        // lanes 0 to 2: yz, xz, xy shears
    float4 translation; // lanes 0 to 2
    float4 perspective;
    bool valid = false;

    DecomposedTransform() = default;
    // All parts zero, then valid when the matrix decomposes.
    explicit DecomposedTransform(const float4x4& matrix);
};

// Takes the matrix apart; false when it cannot be (M(3, 3) or the determinant of its
// perspective-free part within 2^-23 of 0), leaving the outputs unspecified. A left-handed
// basis comes out with all three scales negative.
bool decomposeMatrix(const float4x4& matrix, float4& rotation, float4& scale, float4& skew, float4& translation,
                     float4& perspective);

// The inverse of decomposeMatrix: a row vector is scaled, skewed (z, y, x), rotated,
// translated and projected, in that order.
float4x4 composeMatrix(const float4& rotation, const float4& scale, const float4& skew, const float4& translation,
                       const float4& perspective);

// Blends the parts whose flag is set from a to b and takes b's for the others. Rotations go the
// short way round, spherically with slerp, else linearly and renormalised.
DecomposedTransform interpolateTransform(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                         bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                         bool slerp);

// The arc cosine and sine the slerp uses: polynomials evaluated the same way everywhere, so an
// interpolated frame does not depend on the C library it runs on. acos is NaN outside [-1, 1].
float polynomialAcos(float x);
float polynomialSin(float radians);

} // namespace Vaelo
