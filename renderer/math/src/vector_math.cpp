/*
 * Builds, multiplies, inverts, blends and tests float matrices, with a few vector, random number
 * and triangle helpers beside them. Vectors are rows that multiply from the left, so mul(a, b)
 * applies a first and a translation sits in row 3. The 3 x 3 builders here store each row in a
 * float4 whose fourth lane is zero. Nothing is kept between calls; the random sequence lives in a
 * variable that the caller owns.
 */
#include "vaelo/vector_math.h"

#include <cmath>

namespace Vaelo {

float length3(const float4& v) {
    return std::sqrt(dot3(v, v));
}

float length4(const float4& v) {
    return std::sqrt(dot4(v, v));
}

// Row i of the product is row i of a sent through b as a vector, hence mul(mul(v, a), b) and
// mul(v, mul(a, b)) agree up to rounding.
float4x4 mul(const float4x4& a, const float4x4& b) {
    float4x4 result;
    for (int i = 0; i < 4; i++) {
        result.rows[i] = mul(a.rows[i], b);
    }
    return result;
}

float4 mul(const float4& v, const float4x4& m) {
    // Row by row, so each lane sums its four products in order of k, as the scalar product does.
    return m.rows[0] * v.x + m.rows[1] * v.y + m.rows[2] * v.z + m.rows[3] * v.w;
}

float4x4 transpose(const float4x4& m) {
    float4x4 result;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            result(i, j) = m(j, i);
        }
    }
    return result;
}

namespace {

// The 2 x 2 minors of rows 0-1 and of rows 2-3 that the Laplace expansion of a 4 x 4 along
// those row pairs needs, shared by the determinant and the inverse.
struct Minors {
    // Equal indices in s and c mean the same column pair, in the order 01, 02, 03, 12, 13, 23.
    float s[6];
    float c[6];

    explicit Minors(const float4x4& m) {
        s[0] = m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1);
        s[1] = m(0, 0) * m(1, 2) - m(1, 0) * m(0, 2);
        s[2] = m(0, 0) * m(1, 3) - m(1, 0) * m(0, 3);
        s[3] = m(0, 1) * m(1, 2) - m(1, 1) * m(0, 2);
        s[4] = m(0, 1) * m(1, 3) - m(1, 1) * m(0, 3);
        s[5] = m(0, 2) * m(1, 3) - m(1, 2) * m(0, 3);
        c[5] = m(2, 2) * m(3, 3) - m(3, 2) * m(2, 3);
        c[4] = m(2, 1) * m(3, 3) - m(3, 1) * m(2, 3);
        c[3] = m(2, 1) * m(3, 2) - m(3, 1) * m(2, 2);
        c[2] = m(2, 0) * m(3, 3) - m(3, 0) * m(2, 3);
        c[1] = m(2, 0) * m(3, 2) - m(3, 0) * m(2, 2);
        c[0] = m(2, 0) * m(3, 1) - m(3, 0) * m(2, 1);
    }

    float determinant() const {
        // Each s[i] meets c[5 - i], the minor over the two columns it leaves out. For scales 2, 3,
        // 4 only s[0] = 6 and c[5] = 4 are non-zero, giving 24.
        return s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0];
    }
};

} // namespace

float determinant(const float4x4& m) {
    return Minors(m).determinant();
}

// Adjugate divided by the determinant. A determinant of zero makes invDet infinite, so the
// elements come out infinite or NaN; callers can test the result with matrixIsFinite.
float4x4 inverse(const float4x4& m) {
    const Minors k(m);
    const float* s = k.s;
    const float* c = k.c;
    const float invDet = 1.0f / k.determinant();
    float4x4 r;
    // Columns 0 and 1 of the result use the minors of rows 2-3, columns 2 and 3 those of rows 0-1,
    // because element (i, j) is the cofactor that leaves out row j and column i of m.
    r(0, 0) = (m(1, 1) * c[5] - m(1, 2) * c[4] + m(1, 3) * c[3]) * invDet;
    r(0, 1) = (-m(0, 1) * c[5] + m(0, 2) * c[4] - m(0, 3) * c[3]) * invDet;
    r(0, 2) = (m(3, 1) * s[5] - m(3, 2) * s[4] + m(3, 3) * s[3]) * invDet;
    r(0, 3) = (-m(2, 1) * s[5] + m(2, 2) * s[4] - m(2, 3) * s[3]) * invDet;
    r(1, 0) = (-m(1, 0) * c[5] + m(1, 2) * c[2] - m(1, 3) * c[1]) * invDet;
    r(1, 1) = (m(0, 0) * c[5] - m(0, 2) * c[2] + m(0, 3) * c[1]) * invDet;
    r(1, 2) = (-m(3, 0) * s[5] + m(3, 2) * s[2] - m(3, 3) * s[1]) * invDet;
    r(1, 3) = (m(2, 0) * s[5] - m(2, 2) * s[2] + m(2, 3) * s[1]) * invDet;
    r(2, 0) = (m(1, 0) * c[4] - m(1, 1) * c[2] + m(1, 3) * c[0]) * invDet;
    r(2, 1) = (-m(0, 0) * c[4] + m(0, 1) * c[2] - m(0, 3) * c[0]) * invDet;
    r(2, 2) = (m(3, 0) * s[4] - m(3, 1) * s[2] + m(3, 3) * s[0]) * invDet;
    r(2, 3) = (-m(2, 0) * s[4] + m(2, 1) * s[2] - m(2, 3) * s[0]) * invDet;
    r(3, 0) = (-m(1, 0) * c[3] + m(1, 1) * c[1] - m(1, 2) * c[0]) * invDet;
    r(3, 1) = (m(0, 0) * c[3] - m(0, 1) * c[1] + m(0, 2) * c[0]) * invDet;
    r(3, 2) = (-m(3, 0) * s[3] + m(3, 1) * s[1] - m(3, 2) * s[0]) * invDet;
    r(3, 3) = (m(2, 0) * s[3] - m(2, 1) * s[1] + m(2, 2) * s[0]) * invDet;
    return r;
}

// Infinities pass this check as harmless; matrixIsFinite rejects them as well.
bool matrixHasNaN(const float4x4& m) {
    for (int i = 0; i < 16; i++) {
        if (std::isnan(m.data()[i])) {
            return true;
        }
    }
    return false;
}

bool matrixIsFinite(const float4x4& m) {
    for (int i = 0; i < 16; i++) {
        if (!std::isfinite(m.data()[i])) {
            return false;
        }
    }
    return true;
}

float4x4 uniformScaleMatrix(float s) {
    return scaleMatrix({s, s, s, 1.0f});
}

// Reads x, y and z only; element (3, 3) stays 1 whatever v.w holds.
float4x4 scaleMatrix(const float4& v) {
    float4x4 m = float4x4::identity();
    m(0, 0) = v.x;
    m(1, 1) = v.y;
    m(2, 2) = v.z;
    return m;
}

float4x4 translationMatrix(const float4& v) {
    float4x4 m = float4x4::identity();
    // Row 3 is multiplied by the vector's w, so points with w = 1 move and directions with w = 0
    // do not.
    m.rows[3] = {v.x, v.y, v.z, 1.0f};
    return m;
}

// With row vectors a positive quarter turn takes +y to -z here, +x to +z in rotationMatrixY and +x
// to -y in rotationMatrixZ.
float3x3 rotationMatrixX(float radians) {
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, c, -s, 0.0f}, {0.0f, s, c, 0.0f}}};
}

float3x3 rotationMatrixY(float radians) {
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return {{{c, 0.0f, s, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-s, 0.0f, c, 0.0f}}};
}

float3x3 rotationMatrixZ(float radians) {
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return {{{c, -s, 0.0f, 0.0f}, {s, c, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}};
}

float4x4 toMatrix4x4(const float3x3& m) {
    float4x4 result = float4x4::identity();
    for (int i = 0; i < 3; i++) {
        result.rows[i] = {m(i, 0), m(i, 1), m(i, 2), 0.0f};
    }
    return result;
}

float3x3 upper3x3(const float4x4& m) {
    float3x3 result;
    for (int i = 0; i < 3; i++) {
        result.rows[i] = {m(i, 0), m(i, 1), m(i, 2), 0.0f};
    }
    return result;
}

float3x3 normalizeRows3x3(const float3x3& m) {
    float3x3 result;
    for (int i = 0; i < 3; i++) {
        const float length = length3(m.rows[i]);
        // A zero row is kept as it is instead of being divided by zero; a NaN length fails the
        // comparison too and also keeps the row.
        result.rows[i] = length > 0.0f ? m.rows[i] / length : m.rows[i];
    }
    return result;
}

float trace3x3(const float3x3& m) {
    return m(0, 0) + m(1, 1) + m(2, 2);
}

// Sum of the 16 absolute differences, not an average or a maximum, so a tolerance has to allow for
// all elements together.
float matrixDistance(const float4x4& a, const float4x4& b) {
    float sum = 0.0f;
    for (int i = 0; i < 16; i++) {
        sum += std::fabs(a.data()[i] - b.data()[i]);
    }
    return sum;
}

bool isAffineMatrix(const float4x4& m) {
    // Exact comparison of the last column with (0, 0, 0, 1); a NaN there makes the result false.
    return m(0, 3) == 0.0f && m(1, 3) == 0.0f && m(2, 3) == 0.0f && m(3, 3) == 1.0f;
}

bool isIdentityMatrix(const float4x4& m) {
    return m == float4x4::identity();
}

bool hasProjectiveW(const float4x4& m) {
    constexpr float kTolerance = 0.000001f;
    // True only when element (3, 3) is away from both 0 and 1, such as 0.5. The rest of the last
    // column is not looked at.
    return std::fabs(m(3, 3)) >= kTolerance && std::fabs(1.0f - m(3, 3)) >= kTolerance;
}

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t) {
    float4x4 result;
    for (int i = 0; i < 4; i++) {
        result.rows[i] = lerp(a.rows[i], b.rows[i], t);
    }
    return result;
}

float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t) {
    // Starting from b supplies row 3 unblended; the fourth argument of lerp3 keeps b's last column
    // in rows 0 to 2.
    float4x4 result = b;
    for (int i = 0; i < 3; i++) {
        result.rows[i] = lerp3(a.rows[i], b.rows[i], t, b(i, 3));
    }
    return result;
}

float4x4 interpolateMatrix(const float4x4& a, const float4x4& b, bool translation, bool rotation, bool w, float t) {
    float4x4 result = rotation ? lerpMatrix3x3(a, b, t) : b;
    if (translation) {
        // result(3, 3) still equals b(3, 3) here, since neither choice above alters row 3.
        result.rows[3] = lerp3(a.rows[3], b.rows[3], t, result(3, 3));
    }
    if (w) {
        for (int i = 0; i < 4; i++) {
            // Blends from a and b rather than from result, so it covers the whole last column, (3,
            // 3) included, whichever flags were set.
            result(i, 3) = a(i, 3) + (b(i, 3) - a(i, 3)) * t;
        }
    }
    return result;
}

float nextRandom(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // The low 24 bits fit a float exactly, so the largest value is 16777215 / 16777216 and 1 is
    // never returned.
    return static_cast<float>(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// Solves p - a = x * (b - a) + y * (c - a) in the xy plane by Cramer's rule; z and w play no part.
// The weight of a is 1 - x - y. The corners must not be collinear in xy, as det is then 0.
float2 triangleCoordinates(const float4& p, const float4& a, const float4& b, const float4& c) {
    const float4 ab = b - a;
    const float4 ac = c - a;
    const float4 ap = p - a;
    const float det = ab.x * ac.y - ac.x * ab.y;
    return {(ap.x * ac.y - ac.x * ap.y) / det, (ab.x * ap.y - ap.x * ab.y) / det};
}

bool nearlyEqual(float a, float b) {
    // The tolerance is absolute: from magnitude 1 upwards neighbouring floats are at least epsilon
    // apart, so there only equal values pass.
    return std::fabs(a - b) < std::numeric_limits<float>::epsilon();
}

float4 combine3(const float4& a, const float4& b, float sa, float sb) {
    return {a.x * sa + b.x * sb, a.y * sa + b.y * sb, a.z * sa + b.z * sb, 0.0f};
}

// The xyz part of v must not be zero, or the division is 0 / 0. Example: (3, 0, 4) to length 10 is
// (30, 0, 40) / 5 = (6, 0, 8).
float4 scaleTo3(const float4& v, float length) {
    const float4 scaled = v * length / length3(v);
    return {scaled.x, scaled.y, scaled.z, 0.0f};
}

} // namespace Vaelo
