// The scalar core against qemu-mips on random ALU, memory and branch sequences.

#include <gtest/gtest.h>

#include "scalar_sequences.h"

namespace rsp_test {
namespace {

TEST(ScalarDifferentialTest, RandomSequencesMatchQemuMips) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        bool reference_missing = false;
        const std::string difference = compare_with_qemu(seed, 100, 200, reference_missing);
        if (reference_missing) {
            GTEST_SKIP() << difference;
        }
        ASSERT_EQ(difference, "");
    }
}

} // namespace
} // namespace rsp_test
