/*
 * Checks the matrix and vector helpers against hand-worked numbers, algebraic identities and plain
 * reference loops. Random matrices come from generators with fixed seeds, one per test, so the
 * tests do not depend on each other's draws. Exact comparison is used where the arithmetic is
 * exact or follows the same order of operations, and tolerances where rounding differs.
 */
#include "vaelo/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using Vaelo::float4;
using Vaelo::float4x4;

float4x4 randomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    float4x4 m;
    for (int e = 0; e < 16; e++) {
        m.data()[e] = value(rng);
    }
    return m;
}

TEST(VectorMathTest, ProductsApplyTheLeftMatrixFirstToRowVectors) {
    const float4x4 scale = Vaelo::uniformScaleMatrix(2.0f);
    const float4x4 move = Vaelo::translationMatrix({1.0f, 2.0f, 3.0f, 0.0f});
    const float4 p{1.0f, 1.0f, 1.0f, 1.0f};
    // Scaling first gives (2, 2, 2), then the move adds (1, 2, 3). With the order swapped below,
    // (2, 3, 4) is doubled to (4, 6, 8).
    EXPECT_EQ(Vaelo::mul(p, Vaelo::mul(scale, move)), (float4{3.0f, 4.0f, 5.0f, 1.0f}));
    EXPECT_EQ(Vaelo::mul(p, Vaelo::mul(move, scale)), (float4{4.0f, 6.0f, 8.0f, 1.0f}));

    // A point on +x turned a quarter about z lands on -y: rows (cos, -sin), (sin, cos).
    const float4x4 turn = Vaelo::toMatrix4x4(Vaelo::rotationMatrixZ(std::acos(-1.0f) / 2.0f));
    const float4 turned = Vaelo::mul(float4{1.0f, 0.0f, 0.0f, 1.0f}, turn);
    // The float nearest to a quarter turn is not exact, so its cosine is a tiny non-zero number
    // and needs the tolerance.
    EXPECT_NEAR(turned.x, 0.0f, 1e-7f);
    EXPECT_NEAR(turned.y, -1.0f, 1e-7f);
    EXPECT_EQ(turned.w, 1.0f);

    std::mt19937 rng(7);
    const float4x4 a = randomMatrix(rng);
    const float4x4 b = randomMatrix(rng);
    const float4x4 product = Vaelo::mul(a, b);
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) {
                sum += a(i, k) * b(k, j);
            }
            // Exact equality holds only while mul adds its products in the same order of k as this
            // loop, since float addition is not associative.
            EXPECT_EQ(product(i, j), sum) << i << "," << j;
        }
    }
}

TEST(VectorMathTest, InverseUndoesTheMatrix) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; round++) {
        const float4x4 m = randomMatrix(rng);
        // Dividing by a small determinant magnifies rounding errors beyond the fixed bound below,
        // so nearly singular matrices are skipped.
        if (std::fabs(Vaelo::determinant(m)) < 0.1f) {
            continue;
        }
        EXPECT_LT(Vaelo::matrixDistance(Vaelo::mul(m, Vaelo::inverse(m)), float4x4::identity()), 1e-4f);
        // det(m * m) equals det(m) squared; the tolerance is relative because that square varies
        // widely between rounds.
        EXPECT_NEAR(Vaelo::determinant(Vaelo::mul(m, m)), Vaelo::square(Vaelo::determinant(m)),
                    1e-4f * Vaelo::square(Vaelo::determinant(m)));
    }
    // The fourth scale component is 0 yet the result is 2 * 3 * 4 * 1, which shows that it is
    // ignored.
    EXPECT_EQ(Vaelo::determinant(Vaelo::scaleMatrix({2.0f, 3.0f, 4.0f, 0.0f})), 24.0f);
    EXPECT_FALSE(Vaelo::matrixIsFinite(Vaelo::inverse(Vaelo::uniformScaleMatrix(0.0f))));
}

TEST(VectorMathTest, MatrixPredicates) {
    // One matrix is altered step by step, so later checks build on earlier edits: the 5 written to
    // (3, 0) stays until the end.
    float4x4 m = float4x4::identity();
    EXPECT_TRUE(Vaelo::isIdentityMatrix(m));
    EXPECT_TRUE(Vaelo::isAffineMatrix(m));
    EXPECT_FALSE(Vaelo::hasProjectiveW(m));
    EXPECT_FALSE(Vaelo::matrixHasNaN(m));

    m(3, 0) = 5.0f;
    EXPECT_FALSE(Vaelo::isIdentityMatrix(m));
    EXPECT_TRUE(Vaelo::isAffineMatrix(m));

    m(3, 3) = 0.5f;
    EXPECT_FALSE(Vaelo::isAffineMatrix(m));
    EXPECT_TRUE(Vaelo::hasProjectiveW(m));
    m(3, 3) = 0.0f;
    EXPECT_FALSE(Vaelo::hasProjectiveW(m));
    // Off from 1 by about 1e-7, inside the 1e-6 tolerance, so it counts as 1.
    m(3, 3) = 1.0f - 1e-7f;
    EXPECT_FALSE(Vaelo::hasProjectiveW(m));

    m(3, 3) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(Vaelo::isAffineMatrix(m));
    EXPECT_TRUE(Vaelo::matrixHasNaN(m));
    EXPECT_FALSE(Vaelo::matrixIsFinite(m));
    // Infinity separates the two checks: it is not NaN, but it is not finite either.
    m(3, 3) = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(Vaelo::matrixHasNaN(m));
    EXPECT_FALSE(Vaelo::matrixIsFinite(m));

    // Float epsilon is about 1.19e-7, so these two values lie just on either side of it.
    EXPECT_TRUE(Vaelo::nearlyEqual(0.0f, -1.1e-7f));
    EXPECT_FALSE(Vaelo::nearlyEqual(0.0f, 1.2e-7f));
    // The difference is exactly epsilon, and the comparison is strict.
    EXPECT_FALSE(Vaelo::nearlyEqual(1.0f, 1.0f + std::numeric_limits<float>::epsilon()));
}

TEST(VectorMathTest, InterpolateMatrixBlendsOnlyTheFlaggedParts) {
    float4x4 a;
    float4x4 b;
    for (int e = 0; e < 16; e++) {
        a.data()[e] = static_cast<float>(e);
        // Blended elements become 25 + 1.25 * e and unblended ones stay 100 + 2 * e, so the two
        // never coincide. Element 5 gives 31.25 against 110. All these values are exact in binary,
        // which allows EXPECT_EQ.
        b.data()[e] = static_cast<float>(100 + 2 * e);
    }
    const float t = 0.25f;
    // The three low bits run through all eight flag combinations.
    for (int flags = 0; flags < 8; flags++) {
        const bool translation = flags & 1;
        const bool rotation = flags & 2;
        const bool w = flags & 4;
        const float4x4 r = Vaelo::interpolateMatrix(a, b, translation, rotation, w, t);
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                // The last column is decided first, so (3, 3) belongs to w and not to translation.
                const bool blended = j == 3 ? w : i == 3 ? translation : rotation;
                const float expected = blended ? a(i, j) + (b(i, j) - a(i, j)) * t : b(i, j);
                EXPECT_EQ(r(i, j), expected) << "flags " << flags << " element " << i << "," << j;
            }
        }
    }
    EXPECT_EQ(Vaelo::lerpMatrix(a, b, t), Vaelo::interpolateMatrix(a, b, true, true, true, t));
}

TEST(VectorMathTest, ThreeByThreeHelpers) {
    const float4x4 m = {
        {{3.0f, 0.0f, 4.0f, 9.0f}, {0.0f, 2.0f, 0.0f, 9.0f}, {0.0f, 0.0f, -5.0f, 9.0f}, {9.0f, 9.0f, 9.0f, 9.0f}}};
    const Vaelo::float3x3 upper = Vaelo::upper3x3(m);
    EXPECT_EQ(upper.rows[0], (float4{3.0f, 0.0f, 4.0f, 0.0f}));
    // 3 + 2 - 5 = 0; the 9s outside the upper block must not enter.
    EXPECT_EQ(Vaelo::trace3x3(upper), 0.0f);
    const Vaelo::float3x3 unit = Vaelo::normalizeRows3x3(upper);
    // Row 0 has length 5 once the 9 in its fourth lane has been dropped; had that lane survived,
    // the check would fail.
    EXPECT_EQ(unit.rows[0], (float4{0.6f, 0.0f, 0.8f, 0.0f}));
    EXPECT_EQ(unit.rows[2], (float4{0.0f, 0.0f, -1.0f, 0.0f}));

    EXPECT_EQ(Vaelo::scaleTo3({3.0f, 0.0f, 4.0f, 7.0f}, 10.0f), (float4{6.0f, 0.0f, 8.0f, 0.0f}));
    // Each lane is 2 * a - b, and the fourth is forced to 0 where the formula would give 7.
    EXPECT_EQ(Vaelo::combine3({1.0f, 2.0f, 3.0f, 4.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, 2.0f, -1.0f),
              (float4{1.0f, 3.0f, 5.0f, 0.0f}));
    // Rows differ from the identity by 2 + 4 + 9, 1 + 9, 6 + 9 and 9 + 9 + 9 + 8.
    EXPECT_EQ(Vaelo::matrixDistance(m, float4x4::identity()), 75.0f);
}

TEST(VectorMathTest, RandomSequenceFromStateZero) {
    std::uint32_t state = 0;
    // Fixed states pin both constants and the wrap at 32 bits; a changed constant would alter the
    // whole sequence.
    const std::uint32_t states[] = {1013904223u, 1196435762u, 3519870697u, 2868466484u};
    for (std::uint32_t expected : states) {
        const float value = Vaelo::nextRandom(state);
        EXPECT_EQ(state, expected);
        EXPECT_EQ(value, static_cast<float>(expected & 0xFFFFFFu) / 16777216.0f);
    }
    state = 0xFFFFFFFFu;
    for (int i = 0; i < 1000; i++) {
        const float value = Vaelo::nextRandom(state);
        // ASSERT leaves the test at the first value out of range instead of reporting up to 1000
        // of them.
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
    }
}

TEST(VectorMathTest, TriangleCoordinatesSolveForTheEdgeWeights) {
    // The z values differ widely to show that only x and y count.
    const float4 a{1.0f, 1.0f, 7.0f, 1.0f};
    const float4 b{5.0f, 1.0f, -3.0f, 1.0f};
    const float4 c{1.0f, 3.0f, 0.0f, 1.0f};
    // Edges are (4, 0) and (0, 2), det is 8 and p - a is (1, 1.5), so x = 2 / 8 and y = 6 / 8.
    // They sum to 1, which puts the point on the edge from b to c.
    const Vaelo::float2 inside = Vaelo::triangleCoordinates({2.0f, 2.5f, 0.0f, 0.0f}, a, b, c);
    EXPECT_FLOAT_EQ(inside.x, 0.25f);
    EXPECT_FLOAT_EQ(inside.y, 0.75f);
    EXPECT_EQ(Vaelo::triangleCoordinates(b, a, b, c), (Vaelo::float2{1.0f, 0.0f}));
    // Here p - a is (-4, -1), giving -8 / 8 and -4 / 8: points beyond the triangle get unclamped
    // negative weights.
    const Vaelo::float2 outside = Vaelo::triangleCoordinates({-3.0f, 0.0f, 0.0f, 0.0f}, a, b, c);
    EXPECT_FLOAT_EQ(outside.x, -1.0f);
    EXPECT_FLOAT_EQ(outside.y, -0.5f);
}

} // namespace
