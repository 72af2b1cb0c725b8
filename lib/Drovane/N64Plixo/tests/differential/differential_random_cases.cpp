// The random variant of the differential suite: thousands of cases over the integer and
// memory functions, with boundary values mixed in, against qemu's output for the same cases.
#include "differential_support.h"

#include <test_support/build_path.h>

#include <gtest/gtest.h>

namespace N64Plixo::differential {
namespace {

// The console's divider differs from qemu's for a zero divisor (see differential_cases.cpp);
// those random cases are left to the fixed ones.
bool divides_by_zero(const std::string& function, const std::array<uint32_t, 4>& a) {
    if (function == "div_raw" || function == "divu_raw") {
        return a[1] == 0;
    }
    if (function == "ddiv_raw" || function == "ddivu_raw") {
        return a[2] == 0 && a[3] == 0;
    }
    if (function == "muldiv32_on64") {
        return a[3] == 0;
    }
    return false;
}

void check_random(const char* elf_definition, const char* reference_definition, bool n32) {
    guest_runner::GuestProgram program(test_support::build_path(elf_definition));
    const std::vector<ReferenceBlock> reference =
        read_reference(test_support::build_path(reference_definition).string());
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(DIFF_RANDOM_COUNT));
    const std::set<std::string> dumping = dumping_functions(n32);
    int mismatches = 0;
    std::size_t compared = 0;
    for (const ReferenceBlock& block : reference) {
        const auto [function, args] = parse_header(block.header);
        if (divides_by_zero(function, args)) {
            continue;
        }
        ++compared;
        const std::string ours = run_case(program, dumping, function, args);
        if (ours != block.body && ++mismatches <= 10) {
            ADD_FAILURE() << block.header << "\nqemu:\n" << block.body << "translated:\n" << ours;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(compared, reference.size() / 2);
}

TEST(DifferentialRandom, O32FunctionsMatchQemu) {
    check_random(N64PLIXO_DIFF_O32_ELF, N64PLIXO_DIFF_O32_RANDOM, false);
}

TEST(DifferentialRandom, N32FunctionsMatchQemu) {
    check_random(N64PLIXO_DIFF_N32_ELF, N64PLIXO_DIFF_N32_RANDOM, true);
}

} // namespace
} // namespace N64Plixo::differential
