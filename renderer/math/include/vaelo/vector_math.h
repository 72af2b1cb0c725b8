#pragma once

// The renderer's vectors and matrices, named after the shader types they mirror.
//
// A float4x4 is four 16-byte aligned rows; element (i, j) is float 4i + j, which is also how
// a `row_major float4x4` lies in a GPU buffer. Points are row vectors (p x M), so an affine
// matrix keeps its translation in row 3 and a perspective matrix its -1 in element (2, 3);
// mul(A, B) applies A first. A float3x3 is three such rows whose fourth lanes are 0, and a
// 3-vector is a float4 whose fourth lane the function in question documents.

#include <cstdint>
#include <limits>

namespace Vaelo {

struct float2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr bool operator==(const float2&) const = default;
};

struct alignas(16) float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr bool operator==(const float4&) const = default;
};

constexpr float4 splat(float v) {
    return {v, v, v, v};
}
constexpr float4 operator+(const float4& a, const float4& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
constexpr float4 operator-(const float4& a, const float4& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
constexpr float4 operator-(const float4& a) {
    return {-a.x, -a.y, -a.z, -a.w};
}
constexpr float4 operator*(const float4& a, const float4& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}
constexpr float4 operator*(const float4& a, float s) {
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}
constexpr float4 operator/(const float4& a, float s) {
    return {a.x / s, a.y / s, a.z / s, a.w / s};
}
// a + (b - a) x t on every lane.
constexpr float4 lerp(const float4& a, const float4& b, float t) {
    return a + (b - a) * t;
}
// Lanes 0 to 2 of a + (b - a) x t; lane 3 is w.
constexpr float4 lerp3(const float4& a, const float4& b, float t, float w) {
    float4 result = lerp(a, b, t);
    result.w = w;
    return result;
}
constexpr float dot3(const float4& a, const float4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr float dot4(const float4& a, const float4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
// Fourth lane 0.
constexpr float4 cross3(const float4& a, const float4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
float length3(const float4& v);
float length4(const float4& v);

struct alignas(16) float4x4 {
    float4 rows[4];

    constexpr float& operator()(int i, int j) { return rows[i][j]; }
    constexpr float operator()(int i, int j) const { return rows[i][j]; }
    const float* data() const { return &rows[0].x; }
    float* data() { return &rows[0].x; }

    static constexpr float4x4 identity() {
        return {
            {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
    }
    constexpr bool operator==(const float4x4&) const = default;
};

struct alignas(16) float3x3 {
    float4 rows[3];

    constexpr float& operator()(int i, int j) { return rows[i][j]; }
    constexpr float operator()(int i, int j) const { return rows[i][j]; }
    constexpr bool operator==(const float3x3&) const = default;
};

static_assert(sizeof(float4) == 16 && sizeof(float4x4) == 64 && sizeof(float3x3) == 48);

// Constants, four lanes wide like the vectors they combine with.
namespace constants {
inline constexpr float4 pi = splat(3.14159265358979f);
inline constexpr float4 twoPi = splat(6.28318530717959f);
inline constexpr float4 halfPi = splat(1.57079632679490f);
inline constexpr float4 quarterPi = splat(0.785398163397448f);
inline constexpr float4 threeHalvesPi = splat(4.71238898038469f);
inline constexpr float4 negPi = -pi;
inline constexpr float4 negTwoPi = -twoPi;
inline constexpr float4 negHalfPi = -halfPi;
inline constexpr float4 negQuarterPi = -quarterPi;
inline constexpr float4 negThreeHalvesPi = -threeHalvesPi;
inline constexpr float4 invPi = splat(0.318309886183791f);
inline constexpr float4 invTwoPi = splat(0.159154943091895f);
inline constexpr float4 invHalfPi = splat(0.636619772367581f);
inline constexpr float4 invQuarterPi = splat(1.27323954473516f);
inline constexpr float4 invThreeHalvesPi = splat(0.212206590789194f);
inline constexpr float4 e = splat(2.71828182845905f);
inline constexpr float4 radiansToDegrees = splat(57.29578f);
inline constexpr float4 degreesToRadians = splat(0.017453292f);
inline constexpr double radiansToDegreesDouble = 57.29577951308232;
inline constexpr double degreesToRadiansDouble = 0.017453292519943295;
inline constexpr float4 infinity = splat(std::numeric_limits<float>::infinity());
inline constexpr float4 negInfinity = -infinity;
} // namespace constants

// The ordinary product: element (i, j) is the sum over k of a(i, k) x b(k, j), summed in
// order of k.
float4x4 mul(const float4x4& a, const float4x4& b);
// The row vector v transformed by m.
float4 mul(const float4& v, const float4x4& m);
float4x4 transpose(const float4x4& m);
float determinant(const float4x4& m);
// The adjugate over the determinant; a singular matrix gives non-finite elements.
float4x4 inverse(const float4x4& m);

template <typename T> constexpr T square(T x) {
    return x * x;
}

bool matrixHasNaN(const float4x4& m);
// Whether every element is finite (neither NaN nor infinite).
bool matrixIsFinite(const float4x4& m);

float4x4 uniformScaleMatrix(float s);
// Diagonal (v.x, v.y, v.z, 1).
float4x4 scaleMatrix(const float4& v);
// The identity with row 3 = (v.x, v.y, v.z, 1).
float4x4 translationMatrix(const float4& v);
float3x3 rotationMatrixX(float radians);
float3x3 rotationMatrixY(float radians);
float3x3 rotationMatrixZ(float radians);
// A 3 x 3 as the upper-left block of an otherwise identity 4 x 4.
float4x4 toMatrix4x4(const float3x3& m);
float3x3 upper3x3(const float4x4& m);
// Each row scaled to unit length; a row of zero length stays zero instead of becoming NaN.
float3x3 normalizeRows3x3(const float3x3& m);
float trace3x3(const float3x3& m);
// The sum of the absolute differences of all 16 elements.
float matrixDistance(const float4x4& a, const float4x4& b);
// Exact comparisons: M(0..2, 3) = 0 and M(3, 3) = 1; false when any of them is NaN.
bool isAffineMatrix(const float4x4& m);
bool isIdentityMatrix(const float4x4& m);
// Whether M(3, 3) is clearly neither 0 (a pure perspective) nor 1 (an affine matrix).
bool hasProjectiveW(const float4x4& m);

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t);
// Rows 0 to 2: the first three lanes interpolated, the fourth lane b's; row 3 is b's.
float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t);
// Starts from b and interpolates only the parts whose flag is set: the rotation block (rows 0
// to 2, lanes 0 to 2), the translation (row 3, lanes 0 to 2) and the w column (lane 3 of
// every row).
float4x4 interpolateMatrix(const float4x4& a, const float4x4& b, bool translation, bool rotation, bool w, float t);

// The linear congruential generator of the renderer's debugging colours: advances the state
// and returns its low 24 bits as a fraction in [0, 1).
float nextRandom(std::uint32_t& state);

// (u, v) with p = a + u (b - a) + v (c - a), solved from the x and y lanes alone.
float2 triangleCoordinates(const float4& p, const float4& a, const float4& b, const float4& c);

// Within the float epsilon (2^-23) of each other.
bool nearlyEqual(float a, float b);
// First three lanes a x sa + b x sb, fourth lane 0.
float4 combine3(const float4& a, const float4& b, float sa, float sb);
// v rescaled to the given length over its first three lanes, fourth lane 0.
float4 scaleTo3(const float4& v, float length);

} // namespace Vaelo
