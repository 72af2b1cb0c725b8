/*
 * Splits a 4x4 matrix into rotation, scale, skew, translation and perspective, blends two such
 * splits, and multiplies the parts back into a matrix. Points are row vectors, so translation sits
 * in row 3 and perspective in column 3. decomposeMatrix and composeMatrix rely on the same factor
 * order and quaternion signs, so neither can change alone. Blending happens on the parts because a
 * direct blend of two rotated matrices would shrink the object on the way. The rotation blend uses
 * the polynomial sine and arc cosine defined first.
 */
#include "vaelo/transform_decomposition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vaelo {

float polynomialAcos(float x) {
    const float a = std::fabs(x);
    // The negated comparison also catches NaN, which would pass a plain a > 1 test.
    if (!(a <= 1.0f)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const float poly =
        ((((-0.0043601324f * a + 0.019467467f) * a - 0.045130268f) * a + 0.087973088f) * a - 0.21453293f) * a +
        1.5707964f;
    // At a = 1 the root makes the result exactly 0; at a = 0 the polynomial alone gives pi/2.
    // Negative inputs use acos(-a) = pi - acos(a), so -1 gives pi.
    const float r = std::sqrt(1.0f - a) * poly;
    return x < 0.0f ? constants::pi.x - r : r;
}

float polynomialSin(float radians) {
    // Into [-pi, pi], then folded into [-pi/2, pi/2] where sin(pi - v) = sin(v) keeps the value.
    float v = radians - std::round(radians * constants::invTwoPi.x) * constants::twoPi.x;
    // For example, 2.0 lies above pi/2 and becomes about 1.1416, which has the same sine, 0.909.
    if (v > constants::halfPi.x) {
        v = constants::pi.x - v;
    } else if (v < constants::negHalfPi.x) {
        v = constants::negPi.x - v;
    }
    const float v2 = v * v;
    return v * (1.0f + v2 * (-0.16665578f + v2 * (0.0083109383f - 0.00018447748f * v2)));
}

// Both failing returns come before the first output is written, so the result must be tested
// before the parts are read. After success composeMatrix gives, up to rounding, the input divided
// by its element (3, 3); that common factor is not kept.
bool decomposeMatrix(const float4x4& matrix, float4& rotation, float4& scale, float4& skew, float4& translation,
                     float4& perspective) {
    if (nearlyEqual(matrix(3, 3), 0.0f)) {
        return false;
    }
    float4x4 m = matrix;
    const float w = matrix(3, 3);
    for (float4& row : m.rows) {
        row = row / w;
    }

    // The matrix without its perspective column; a singular one has no scale to take out.
    float4x4 affine = m;
    for (int i = 0; i < 3; i++) {
        affine(i, 3) = 0.0f;
    }
    affine(3, 3) = 1.0f;
    if (nearlyEqual(determinant(affine), 0.0f)) {
        return false;
    }

    if (!nearlyEqual(m(0, 3), 0.0f) || !nearlyEqual(m(1, 3), 0.0f) || !nearlyEqual(m(2, 3), 0.0f)) {
        // m = affine x (identity with column 3 = perspective), so the perspective column is
        // affine^-1 applied to m's column 3.
        const float4 column{m(0, 3), m(1, 3), m(2, 3), m(3, 3)};
        perspective = mul(column, transpose(inverse(affine)));
        m = affine;
    } else {
        perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    }

    translation = {m(3, 0), m(3, 1), m(3, 2), 0.0f};

    // Gram-Schmidt over the rows, collecting the scales and the shears between them.
    float4 r[3];
    for (int i = 0; i < 3; i++) {
        r[i] = {m(i, 0), m(i, 1), m(i, 2), 0.0f};
    }
    scale = {};
    skew = {};
    // With rows (2, 0, 0), (3, 4, 0), (0, 0, 5): scale.x is 2, the overlap skew.z is 3, and (0, 4,
    // 0) remains of row 1, so scale.y is 4 and skew.z ends as 0.75. Recomposed, 4 * (0.75, 1, 0)
    // is row 1 again.
    scale.x = length3(r[0]);
    r[0] = scaleTo3(r[0], 1.0f);
    skew.z = dot3(r[0], r[1]);
    r[1] = combine3(r[1], r[0], 1.0f, -skew.z);
    scale.y = length3(r[1]);
    r[1] = scaleTo3(r[1], 1.0f);
    skew.z /= scale.y;
    skew.y = dot3(r[0], r[2]);
    r[2] = combine3(r[2], r[0], 1.0f, -skew.y);
    skew.x = dot3(r[1], r[2]);
    r[2] = combine3(r[2], r[1], 1.0f, -skew.x);
    scale.z = length3(r[2]);
    r[2] = scaleTo3(r[2], 1.0f);
    skew.y /= scale.z;
    skew.x /= scale.z;

    // A left-handed basis is a rotation with a mirror; the mirror goes into the scales.
    if (dot3(r[0], cross3(r[1], r[2])) < 0.0f) {
        // Negating all three scales and all three rows cancels out in the product, so the shears
        // keep their signs.
        scale = -scale;
        for (float4& row : r) {
            row = -row;
        }
    }

    // For a rotation matrix trace + 1 is 4w², so root is 2w; the off-diagonal differences are 4wx,
    // 4wy and 4wz, which h reduces to x, y and z.
    const float trace = r[0].x + r[1].y + r[2].z;
    if (trace > 0.0f) {
        const float root = std::sqrt(trace + 1.0f);
        const float h = 0.5f / root;
        rotation = {h * (r[1].z - r[2].y), h * (r[2].x - r[0].z), h * (r[0].y - r[1].x), root / 2.0f};
    } else {
        // Start from the largest diagonal element, where the root is far from 0.
        int i = 0;
        if (r[1].y > r[0].x) {
            i = 1;
        }
        if (r[2].z > r[i][i]) {
            i = 2;
        }
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        // A half turn about x has the diagonal (1, -1, -1): the trace is -1, i is 0 and root is 2,
        // which gives rotation.x = 1 and w = 0.
        const float root = std::sqrt(r[i][i] - r[j][j] - r[k][k] + 1.0f);
        const float h = 0.5f / root;
        rotation[i] = root / 2.0f;
        rotation[j] = h * (r[i][j] + r[j][i]);
        rotation[k] = h * (r[i][k] + r[k][i]);
        rotation.w = h * (r[j][k] - r[k][j]);
    }
    return true;
}

DecomposedTransform::DecomposedTransform(const float4x4& matrix) {
    valid = decomposeMatrix(matrix, rotation, scale, skew, translation, perspective);
}

namespace {

// Expects a unit quaternion. The signs of the w terms are those for row vectors and match the
// differences taken in decomposeMatrix.
float4x4 quaternionMatrix(const float4& q) {
    const float x = q.x;
    const float y = q.y;
    const float z = q.z;
    const float w = q.w;
    float4x4 m = float4x4::identity();
    m.rows[0] = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f};
    m.rows[1] = {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f};
    m.rows[2] = {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f};
    return m;
}

// The identity with one shear element set.
float4x4 shearMatrix(int i, int j, float amount) {
    float4x4 m = float4x4::identity();
    m(i, j) = amount;
    return m;
}

} // namespace

float4x4 composeMatrix(const float4& rotation, const float4& scale, const float4& skew, const float4& translation,
                       const float4& perspective) {
    // Built from the last factor to the first: each product puts its new factor on the left, so a
    // row vector meets scale, shears, rotation, translation and perspective in that order.
    float4x4 m = float4x4::identity();
    for (int i = 0; i < 4; i++) {
        m(i, 3) = perspective[i];
    }
    m = mul(translationMatrix(translation), m);
    m = mul(quaternionMatrix(rotation), m);
    // The order of the shears matters: this one gives row 2 as (skew.y, skew.x, 1), while the
    // reverse order would add skew.x * skew.z to its first element. A zero shear is the identity
    // and is skipped.
    if (skew.x != 0.0f) {
        m = mul(shearMatrix(2, 1, skew.x), m);
    }
    if (skew.y != 0.0f) {
        m = mul(shearMatrix(2, 0, skew.y), m);
    }
    if (skew.z != 0.0f) {
        m = mul(shearMatrix(1, 0, skew.z), m);
    }
    return mul(scaleMatrix(scale), m);
}

namespace {

float4 interpolateRotation(const float4& a, float4 b, float t, bool slerp) {
    if (dot4(a, b) <= 0.0f) {
        b = -b; // the same rotation, reached the short way round
    }
    float4 result;
    if (slerp) {
        const float theta = polynomialAcos(std::clamp(dot4(a, b), -1.0f, 1.0f));
        const float sinTheta = polynomialSin(theta);
        // Equal rotations have an angle of 0, where the slerp weights would divide by zero.
        if (sinTheta == 0.0f) {
            result = lerp(a, b, t);
        } else {
            result = a * (polynomialSin((1.0f - t) * theta) / sinTheta) + b * (polynomialSin(t * theta) / sinTheta);
        }
    } else {
        result = lerp(a, b, t);
    }
    // A linear blend cuts inside the unit sphere, and quaternionMatrix needs unit length.
    return result / length4(result);
}

} // namespace

// A part whose flag is off is taken whole from b. The inputs' valid flags are not read, so both
// must have decomposed successfully.
DecomposedTransform interpolateTransform(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                         bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                         bool slerp) {
    DecomposedTransform result;
    result.translation = translation ? lerp3(a.translation, b.translation, t, a.translation.w) : b.translation;
    result.rotation = rotation ? interpolateRotation(a.rotation, b.rotation, t, slerp) : b.rotation;
    result.scale = scale ? lerp3(a.scale, b.scale, t, a.scale.w) : b.scale;
    result.skew = skew ? lerp3(a.skew, b.skew, t, a.skew.w) : b.skew;
    result.perspective = perspective ? lerp(a.perspective, b.perspective, t) : b.perspective;
    result.valid = true;
    return result;
}

} // namespace Vaelo
