// The interpreter's eight-lane handlers against the per-lane reference model on random,
// edge-biased registers, accumulators and flags, with every operation and selector.

#include <gtest/gtest.h>

#include <algorithm>

#include "vector_differential.h"

namespace rsp_test {
namespace {

TEST(VectorDifferentialTest, RandomOperationsMatchTheReference) {
    for (const std::uint64_t seed : {11u, 12u, 13u, 14u}) {
        ASSERT_EQ(compare_random_operations(seed, 20000), "");
    }
}

TEST(VectorDifferentialTest, UnsupportedFunctionCodesAreRefusedByBoth) {
    ReferenceVectorUnit model;
    rsp::RspVectorUnit unit{};
    const auto& supported = computational_functs();
    for (unsigned funct = 0; funct < 64; funct++) {
        const bool expected = std::find(supported.begin(), supported.end(), funct) != supported.end();
        EXPECT_EQ(interpreter_vector_op(unit, vector_word(funct, 1, 2, 3, 0)), expected) << "funct " << funct;
        EXPECT_EQ(reference_vector_op(model, funct, 1, 2, 3, 0), expected) << "funct " << funct;
    }
}

} // namespace
} // namespace rsp_test
