// The native-code generator against qemu: every fixed case of cases.h, translated and run,
// must print what the same MIPS object code printed under qemu (the checked-in goldens).
#include "differential_support.h"

#include <test_support/build_path.h>

#include <gtest/gtest.h>

#include <map>
#include <span>

namespace N64Plixo::differential {
namespace {

// Cases where qemu is not the console. The VR4300's documentation leaves the result of a
// division by zero undefined, and qemu computes it as a division by 1 (lo = dividend,
// hi = 0). The console's divider leaves hi = the dividend and lo = -1, or 1 for a negative
// dividend of a signed division; games and the translator rely on that, so these cases
// expect the console's registers instead of the golden's.
const std::map<std::string, std::string> kConsoleResults = {
    {"> div_raw 00000005 00000000 00000000 00000000", "v0=0x0000000000000005 v1=0xffffffffffffffff\n"},
    {"> div_raw fffffffb 00000000 00000000 00000000", "v0=0xfffffffffffffffb v1=0x0000000000000001\n"},
    {"> div_raw 00000000 00000000 00000000 00000000", "v0=0x0000000000000000 v1=0xffffffffffffffff\n"},
    {"> divu_raw 00000005 00000000 00000000 00000000", "v0=0x0000000000000005 v1=0xffffffffffffffff\n"},
    {"> ddiv_raw 00000000 00000005 00000000 00000000", "v0=0x0000000000000005 v1=0xffffffffffffffff\n"},
    {"> ddiv_raw ffffffff fffffffb 00000000 00000000", "v0=0xfffffffffffffffb v1=0x0000000000000001\n"},
    {"> ddivu_raw 00000000 00000005 00000000 00000000", "v0=0x0000000000000005 v1=0xffffffffffffffff\n"},
};

void check_group(const char* elf_definition, const char* golden_definition, std::span<const diff_case> cases,
                 bool n32) {
    guest_runner::GuestProgram program(test_support::build_path(elf_definition));
    const std::string golden = test_support::build_path(golden_definition).string();
    const std::vector<ReferenceBlock> reference = read_reference(golden);
    ASSERT_EQ(reference.size(), cases.size())
        << golden << " is out of date: cmake --build <build folder> --target N64Plixo_differential_goldens";
    const std::set<std::string> dumping = dumping_functions(n32);
    std::size_t console_overrides = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const diff_case& c = cases[i];
        const std::array<uint32_t, 4> args{c.args[0], c.args[1], c.args[2], c.args[3]};
        const std::string header = case_header(c.function, args);
        ASSERT_EQ(reference[i].header, header) << golden << " is out of date";
        std::string expected = reference[i].body;
        if (const auto console = kConsoleResults.find(header); console != kConsoleResults.end()) {
            expected = console->second;
            ++console_overrides;
        }
        EXPECT_EQ(run_case(program, dumping, c.function, args), expected) << header;
    }
    if (n32) {
        EXPECT_EQ(console_overrides, 3u);
    } else {
        EXPECT_EQ(console_overrides, 4u);
    }
}

TEST(Differential, O32FunctionsMatchQemu) {
    check_group(N64PLIXO_DIFF_O32_ELF, N64PLIXO_DIFF_O32_GOLDEN, diff_o32_cases, false);
}

TEST(Differential, N32FunctionsMatchQemu) {
    check_group(N64PLIXO_DIFF_N32_ELF, N64PLIXO_DIFF_N32_GOLDEN, diff_n32_cases, true);
}

} // namespace
} // namespace N64Plixo::differential
