// What microcode builds from pairs and chains of vector instructions, checked on the
// interpreter against ordinary integer arithmetic: 32-bit products from four partial
// multiplies, Q15 dot products, 32-bit adds, compares and clip tests over two registers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "vector_differential.h"

namespace rsp_test {
namespace {
// Names that other sources of this program also define.
namespace vector_properties {

constexpr unsigned kRounds = 2000;

std::int16_t s16(std::uint16_t x) {
    return static_cast<std::int16_t>(x);
}

// 32-bit values whose halves are often at an edge, and pairs that often share a high half
// or are equal, where the low halves decide.
struct Pair {
    std::int32_t a;
    std::int32_t b;
};

Pair random_pair(std::mt19937_64& rng) {
    auto word = [&] { return static_cast<std::int32_t>(std::uint32_t{edge_biased(rng)} << 16 | edge_biased(rng)); };
    Pair p{word(), word()};
    switch (rng() % 4) {
    case 0:
        p.b = static_cast<std::int32_t>((static_cast<std::uint32_t>(p.a) & 0xFFFF0000u) | edge_biased(rng));
        break;
    case 1:
        p.b = p.a;
        break;
    default:
        break;
    }
    return p;
}

std::uint16_t high_half(std::int32_t x) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(x) >> 16);
}
std::uint16_t low_half(std::int32_t x) {
    return static_cast<std::uint16_t>(x);
}

// Eight random pairs loaded as halves: a in v1 (high) and v2 (low), b in v3 and v4.
struct Lanes {
    std::array<Pair, 8> pairs;
    rsp::RspVectorUnit unit{};
};

Lanes random_lanes(std::mt19937_64& rng, Pair (*make)(std::mt19937_64&) = random_pair) {
    Lanes l;
    for (unsigned k = 0; k < 8; k++) {
        l.pairs[k] = make(rng);
        l.unit.vregs[1].set_lane(k, high_half(l.pairs[k].a));
        l.unit.vregs[2].set_lane(k, low_half(l.pairs[k].a));
        l.unit.vregs[3].set_lane(k, high_half(l.pairs[k].b));
        l.unit.vregs[4].set_lane(k, low_half(l.pairs[k].b));
    }
    // Whatever an earlier instruction left in the flags and the accumulator.
    for (rsp::RspVector* flags : {&l.unit.vco_low, &l.unit.vco_high, &l.unit.vcc_low, &l.unit.vcc_high, &l.unit.vce}) {
        for (unsigned k = 0; k < 8; k++) {
            flags->set_lane(k, rng() & 1 ? 0xFFFF : 0);
        }
    }
    for (rsp::RspVector* slice : {&l.unit.acc_high, &l.unit.acc_mid, &l.unit.acc_low}) {
        for (unsigned k = 0; k < 8; k++) {
            slice->set_lane(k, edge_biased(rng));
        }
    }
    return l;
}

void run(rsp::RspVectorUnit& unit, unsigned funct, unsigned vd, unsigned vs, unsigned vt) {
    ASSERT_TRUE(interpreter_vector_op(unit, vector_word(funct, vd, vs, vt, 0)));
}

std::int64_t accumulator(const rsp::RspVectorUnit& unit, unsigned k) {
    const std::uint64_t raw =
        std::uint64_t{unit.acc_high.lane(k)} << 32 | std::uint64_t{unit.acc_mid.lane(k)} << 16 | unit.acc_low.lane(k);
    return static_cast<std::int64_t>(raw << 16) >> 16;
}

TEST(VectorPropertiesTest, FourPartialMultipliesGiveThe32BitProduct) {
    std::mt19937_64 rng(31);
    for (unsigned round = 0; round < kRounds; round++) {
        Lanes l = random_lanes(rng);
        run(l.unit, VMUDL, 5, 2, 4); // low x low, its high half
        run(l.unit, VMADM, 5, 1, 4); // signed high x unsigned low
        run(l.unit, VMADN, 5, 2, 3); // unsigned low x signed high
        run(l.unit, VMADH, 6, 1, 3); // high x high
        for (unsigned k = 0; k < 8; k++) {
            const std::int64_t product = std::int64_t{l.pairs[k].a} * l.pairs[k].b;
            const std::int64_t above16 = product >> 16; // bits 63..16; the multiplies drop bits 15..0
            ASSERT_EQ(accumulator(l.unit, k), above16) << l.pairs[k].a << " x " << l.pairs[k].b;
            ASSERT_EQ(s16(l.unit.vregs[6].lane(k)), std::clamp<std::int64_t>(product >> 32, -32768, 32767));
        }
    }
}

TEST(VectorPropertiesTest, VmulfThenVmacfIsARoundedQ15DotProduct) {
    std::mt19937_64 rng(32);
    for (unsigned round = 0; round < kRounds; round++) {
        Lanes l = random_lanes(rng);
        // (v1 . v3) + (v2 . v4) as Q15 fractions, then a third term v1 . v4.
        run(l.unit, VMULF, 5, 1, 3);
        run(l.unit, VMACF, 5, 2, 4);
        rsp::RspVectorUnit two_terms = l.unit;
        run(l.unit, VMACF, 6, 1, 4);
        for (unsigned k = 0; k < 8; k++) {
            const std::int64_t a = s16(high_half(l.pairs[k].a)), b = s16(low_half(l.pairs[k].a));
            const std::int64_t c = s16(high_half(l.pairs[k].b)), d = s16(low_half(l.pairs[k].b));
            auto rounded = [](std::int64_t doubled) {
                const std::int64_t q = doubled + 32768;
                return std::clamp<std::int64_t>(q >= 0 ? q / 65536 : -((-q + 65535) / 65536), -32768, 32767);
            };
            ASSERT_EQ(s16(two_terms.vregs[5].lane(k)), rounded(2 * (a * c + b * d)));
            ASSERT_EQ(s16(l.unit.vregs[6].lane(k)), rounded(2 * (a * c + b * d + a * d)));
        }
    }
}

// 32-bit values whose sum or difference fits in 32 bits.
Pair small_pair(std::mt19937_64& rng) {
    Pair p = random_pair(rng);
    p.a /= 2;
    p.b /= 2;
    return p;
}

TEST(VectorPropertiesTest, VaddcThenVaddIsA32BitAdd) {
    std::mt19937_64 rng(33);
    for (unsigned round = 0; round < kRounds; round++) {
        Lanes l = random_lanes(rng, small_pair);
        run(l.unit, VADDC, 6, 2, 4);
        run(l.unit, VADD, 5, 1, 3);
        rsp::RspVectorUnit difference = l.unit;
        run(difference, VSUBC, 6, 2, 4);
        run(difference, VSUB, 5, 1, 3);
        for (unsigned k = 0; k < 8; k++) {
            const auto [a, b] = l.pairs[k];
            auto joined = [k](const rsp::RspVectorUnit& u) {
                return static_cast<std::int32_t>(std::uint32_t{u.vregs[5].lane(k)} << 16 | u.vregs[6].lane(k));
            };
            ASSERT_EQ(joined(l.unit), a + b) << a << " + " << b;
            ASSERT_EQ(joined(difference), a - b) << a << " - " << b;
            ASSERT_EQ(l.unit.vco_low.lane(k), 0) << "VADD consumes the carry";
        }
    }
}

TEST(VectorPropertiesTest, VsubcThenACompareIsA32BitCompare) {
    std::mt19937_64 rng(34);
    struct Compare {
        unsigned funct;
        bool (*holds)(std::int32_t, std::int32_t);
    };
    const Compare compares[] = {
        {VLT, [](std::int32_t a, std::int32_t b) { return a < b; }},
        {VEQ, [](std::int32_t a, std::int32_t b) { return a == b; }},
        {VNE, [](std::int32_t a, std::int32_t b) { return a != b; }},
        {VGE, [](std::int32_t a, std::int32_t b) { return a >= b; }},
    };
    for (unsigned round = 0; round < kRounds; round++) {
        const Lanes l = random_lanes(rng);
        for (const Compare& c : compares) {
            rsp::RspVectorUnit unit = l.unit;
            run(unit, VSUBC, 6, 2, 4);
            run(unit, c.funct, 5, 1, 3);
            for (unsigned k = 0; k < 8; k++) {
                const auto [a, b] = l.pairs[k];
                ASSERT_EQ(unit.vcc_low.lane(k) != 0, c.holds(a, b)) << "funct " << c.funct << ": " << a << ", " << b;
            }
        }
    }
}

// The clip test of S against the bound T over 32 bits: "le" says S <= -T where the signs
// differ (else whether T is negative), "ge" says S >= T where they agree (else whether T
// is negative). The low half of the result is that of the bound (negated when the signs
// differ) where the test holds, else that of S.
TEST(VectorPropertiesTest, VchThenVclIsA32BitClipTest) {
    std::mt19937_64 rng(35);
    for (unsigned round = 0; round < kRounds; round++) {
        Lanes l = random_lanes(rng);
        run(l.unit, VCH, 5, 1, 3);
        run(l.unit, VCL, 6, 2, 4);
        for (unsigned k = 0; k < 8; k++) {
            const std::int64_t s = l.pairs[k].a;
            const std::int64_t t = l.pairs[k].b;
            const bool signs_differ = (s < 0) != (t < 0);
            const bool le = signs_differ ? s + t <= 0 : t < 0;
            const bool ge = signs_differ ? t < 0 : s >= t;
            ASSERT_EQ(l.unit.vcc_low.lane(k) != 0, le) << s << " against " << t;
            ASSERT_EQ(l.unit.vcc_high.lane(k) != 0, ge) << s << " against " << t;
            const std::int64_t bound = signs_differ ? -t : t;
            const bool clipped = signs_differ ? le : ge;
            ASSERT_EQ(l.unit.vregs[6].lane(k), low_half(static_cast<std::int32_t>(clipped ? bound : s)));
            if (!signs_differ) {
                ASSERT_EQ(l.unit.vregs[5].lane(k), high_half(static_cast<std::int32_t>(clipped ? t : s)));
            }
        }
    }
}

} // namespace vector_properties
} // namespace
} // namespace rsp_test
