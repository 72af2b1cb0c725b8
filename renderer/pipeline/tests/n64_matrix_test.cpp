#include "vaelo/n64_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using Vaelo::float4x4;

// A console matrix as the RSP finds it in RDRAM: the s15.16 elements are laid out big-endian
// (16 integer halves, then 16 fraction halves), and RDRAM keeps each 32-bit word of those bytes
// in host order. The matrix sits 64 bytes into a larger buffer, as it would inside a list.
struct ConsoleMatrix {
    alignas(8) std::uint32_t words[48] = {};

    explicit ConsoleMatrix(const std::int32_t (&fixed)[16]) {
        std::uint8_t bytes[64];
        for (int e = 0; e < 16; e++) {
            const auto value = static_cast<std::uint32_t>(fixed[e]);
            bytes[2 * e] = static_cast<std::uint8_t>(value >> 24);
            bytes[2 * e + 1] = static_cast<std::uint8_t>(value >> 16);
            bytes[32 + 2 * e] = static_cast<std::uint8_t>(value >> 8);
            bytes[32 + 2 * e + 1] = static_cast<std::uint8_t>(value);
        }
        for (int w = 0; w < 16; w++) {
            words[16 + w] = (std::uint32_t{bytes[4 * w]} << 24) | (std::uint32_t{bytes[4 * w + 1]} << 16) |
                            (std::uint32_t{bytes[4 * w + 2]} << 8) | bytes[4 * w + 3];
        }
    }
    const std::uint16_t* halfwords() const { return reinterpret_cast<const std::uint16_t*>(&words[16]); }
};

float fixedValue(std::int32_t fixed) {
    return static_cast<float>(static_cast<double>(fixed) / 65536.0);
}

TEST(N64MatrixTest, FixedToFloatJoinsTheHalvesAsSigned) {
    EXPECT_EQ(Vaelo::fixedToFloat(0xFFFF, 0x8000), -0.5f);
    EXPECT_EQ(Vaelo::fixedToFloat(1, 0), 1.0f);
    EXPECT_EQ(Vaelo::fixedToFloat(0, 0x0001), 1.0f / 65536.0f);
    EXPECT_EQ(Vaelo::fixedToFloat(0x8000, 0), -32768.0f);
    EXPECT_EQ(Vaelo::fixedToFloat(0x7FFF, 0xFFFF), fixedValue(0x7FFFFFFF));
}

TEST(N64MatrixTest, DecodesRandomMatricesEncodedInConsoleOrder) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> small(-4.0f, 4.0f);
    std::uniform_real_distribution<float> large(-30000.0f, 30000.0f);
    for (int round = 0; round < 50; round++) {
        float source[16];
        std::int32_t fixed[16];
        for (int e = 0; e < 16; e++) {
            source[e] = (e >= 12 ? large : small)(rng); // translations span the whole range
            fixed[e] = static_cast<std::int32_t>(std::lround(source[e] * 65536.0));
        }
        if (round == 0) {
            fixed[0] = std::numeric_limits<std::int32_t>::min();
            fixed[5] = std::numeric_limits<std::int32_t>::max();
            fixed[10] = -1;
        }
        const ConsoleMatrix console(fixed);
        float4x4 decoded;
        Vaelo::decodeN64Matrix(console.halfwords(), decoded);
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                const int e = 4 * i + j;
                ASSERT_EQ(decoded(i, j), fixedValue(fixed[e])) << "element " << i << "," << j;
                ASSERT_EQ(Vaelo::n64MatrixElement(console.halfwords(), i, j), decoded(i, j));
                if (round != 0) {
                    ASSERT_NEAR(decoded(i, j), source[e], std::fabs(source[e]) * 1e-7 + 1.0 / 131072.0);
                }
            }
        }
    }
}

TEST(N64MatrixTest, SingleWordWritesReplaceOneHalf) {
    struct Case {
        float element;
        bool integerHalf;
        std::uint16_t value;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {2.75f, false, 0x4000, 2.25f},
        {2.75f, true, 5, 5.75f},
        {-0.5f, true, 2, 2.5f},         // 0xFFFF.8000: the fraction 0x8000 stays
        {-0.5f, false, 0x4000, -0.75f}, // the integer 0xFFFF stays
        {-2.25f, true, 0, 0.75f},       // 0xFFFD.C000
        // Elements a product pushed out of the s15.16 range saturate; NaN reads as 0.
        {1e20f, false, 0, 32767.0f},
        {-1e20f, true, 1, 1.0f},
        {nan, true, 3, 3.0f},
        {nan, false, 0x8000, 0.5f},
    };
    for (const Case& c : cases) {
        float4x4 m = float4x4::identity();
        m(2, 1) = c.element;
        if (c.integerHalf) {
            Vaelo::setMatrixInteger(m, 2, 1, c.value);
        } else {
            Vaelo::setMatrixFraction(m, 2, 1, c.value);
        }
        EXPECT_EQ(m(2, 1), c.expected) << c.element << (c.integerHalf ? " integer " : " fraction ") << c.value;
        m(2, 1) = 0.0f;
        EXPECT_TRUE(Vaelo::isIdentityMatrix(m));
    }
}

TEST(N64MatrixTest, WordWritesOverAnyMatrixRebuildTheConsoleMatrix) {
    // A microcode that rewrites a whole matrix word by word, integer halves first, ends with
    // exactly the matrix a load of the same bytes gives, whatever was there before.
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::int32_t> value(-255 * 65536, 255 * 65536);
    std::int32_t fixed[16];
    float4x4 m;
    for (int e = 0; e < 16; e++) {
        fixed[e] = value(rng);
        m.data()[e] = static_cast<float>(value(rng)) / 65536.0f;
    }
    for (int e = 0; e < 16; e++) {
        Vaelo::setMatrixInteger(m, e / 4, e % 4, static_cast<std::uint16_t>(fixed[e] >> 16));
    }
    for (int e = 0; e < 16; e++) {
        Vaelo::setMatrixFraction(m, e / 4, e % 4, static_cast<std::uint16_t>(fixed[e]));
    }
    float4x4 loaded;
    Vaelo::decodeN64Matrix(ConsoleMatrix(fixed).halfwords(), loaded);
    EXPECT_EQ(m, loaded);
}

} // namespace
