// The long variants of the vector differential test: many more random instructions, and
// every vs lane value against a set of edge and random vt values for each operation.

#include <gtest/gtest.h>

#include <random>

#include "vector_differential.h"

namespace rsp_test {
namespace {

TEST(VectorDifferentialSlowTest, ManyRandomOperationsMatchTheReference) {
    for (std::uint64_t seed = 100; seed < 140; seed++) {
        ASSERT_EQ(compare_random_operations(seed, 200000), "");
    }
}

TEST(VectorDifferentialSlowTest, EveryLaneValueMatchesTheReference) {
    std::vector<std::uint16_t> t_values = {0x0000, 0x0001, 0x0002, 0x001F, 0x0100, 0x3FFF, 0x4000, 0x7FFE,
                                           0x7FFF, 0x8000, 0x8001, 0xC000, 0xFF00, 0xFFE0, 0xFFFE, 0xFFFF};
    std::mt19937_64 rng(7);
    while (t_values.size() < 48) {
        t_values.push_back(static_cast<std::uint16_t>(rng()));
    }
    for (const unsigned funct : computational_functs()) {
        ASSERT_EQ(compare_lane_sweep(funct, t_values, funct), "") << "funct " << funct;
    }
}

} // namespace
} // namespace rsp_test
