// The long variant of the scalar differential test: many more seeds and longer sequences.

#include <gtest/gtest.h>

#include "scalar_sequences.h"

namespace rsp_test {
namespace {

TEST(ScalarDifferentialSlowTest, ManyRandomSequencesMatchQemuMips) {
    for (std::uint64_t seed = 1000; seed < 1040; seed++) {
        bool reference_missing = false;
        const std::string difference = compare_with_qemu(seed, 500, 600, reference_missing);
        if (reference_missing) {
            GTEST_SKIP() << difference;
        }
        ASSERT_EQ(difference, "");
    }
}

} // namespace
} // namespace rsp_test
