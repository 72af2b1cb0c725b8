/*
 * Tests the guest runner at two levels against one sample ELF. Most tests go through
 * run_command_line in process, using a helper that collects the status and both output texts; one
 * drives GuestProgram directly to see what guest memory holds between calls, and one starts the
 * built program to cover real argument passing. Expected texts are compared exactly where they are
 * fixed, so a change in the register line, the dump format or an error message shows up here.
 */
#include "guest_runner/guest_program.h"

#include <platform/helper_program.h>
#include <platform/paths.h>
#include <test_support/build_path.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace guest_runner {
namespace {

// The argument lists hold views into this string, so it has to outlive them; a temporary would
// leave them dangling.
const std::string kSampleElf = test_support::build_path(GUEST_RUNNER_SAMPLE_ELF).string();

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The list holds only what follows the program's name, because run_command_line is called directly
// and fills both texts by reference.
Outcome run(std::vector<std::string_view> args) {
    Outcome o;
    o.status = run_command_line(args, o.out, o.err);
    return o;
}

TEST(GuestRunner, PrintsTheResultRegistersAndDumps) {
    // -2 becomes the word 0xFFFFFFFE, and the dump shows each stored word with its most
    // significant byte first: cafebabe, then fffffffe.
    const Outcome o = run({"--dump=scratch:8", kSampleElf, "store_words", "0xCAFEBABE", "-2"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "v0=0x0000000000000000 v1=0x0000000000000000\nscratch=cafebabefffffffe\n");
    EXPECT_EQ(o.err, "");
}

TEST(GuestRunner, ArgumentsAreSignExtendedWordsAndMissingOnesAreZero) {
    // 0x7FFFFFFF + 1 wraps to the word 0x80000000, which v0 shows sign-extended to 64 bits.
    EXPECT_EQ(run({kSampleElf, "add_args", "0x7FFFFFFF", "1"}).out, "v0=0xffffffff80000000 v1=0x000000007fffffff\n");
    // The first two arguments are the same word in two spellings. Their sum wraps to 0, which
    // leaves 3 + 4 = 7 in v0.
    EXPECT_EQ(run({kSampleElf, "calls_add_args", "0x80000000", "-2147483648", "3", "4"}).out,
              "v0=0x0000000000000007 v1=0xffffffff80000000\n");
    // Each run starts from the program's own data again.
    EXPECT_EQ(run({"--dump=scratch:4", kSampleElf, "add_args"}).out,
              "v0=0x0000000000000000 v1=0x0000000000000000\nscratch=01020304\n");
}

TEST(GuestRunner, ACallKeepsGuestMemoryAsTheLastRunLeftItAndARunPlacesItAgain) {
    GuestProgram program(kSampleElf);
    const uint32_t stored[] = {0xCAFEBABE, 0xFFFFFFFE};
    program.run("store_words", stored);
    EXPECT_EQ(program.dump({"scratch", 8}), "cafebabefffffffe");
    const uint32_t added[] = {5, 6};
    EXPECT_EQ(program.call("add_args", added).v0, 11u);
    EXPECT_EQ(program.dump({"scratch", 8}), "cafebabefffffffe");
    // Unlike call, run puts the program's initial data back first, so the words stored above give
    // way to 01 to 08.
    program.run("add_args", added);
    EXPECT_EQ(program.dump({"scratch", 8}), "0102030405060708");
    EXPECT_THROW(program.call("missing", added), std::runtime_error);
}

TEST(GuestRunner, TheProgramTakesAnElfWhoseNameHoldsAnyCharacter) {
    // A name no code page holds in full: a Windows program reads it only from its wide command
    // line. Started with an argument vector, as a player's shell would.
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() /
        platform::path_from_utf8("guest_runner_" + std::to_string(std::random_device{}()) + " Ωμέγα 測試 🎮");
    fs::create_directories(folder);
    const fs::path elf = folder / platform::path_from_utf8("programme_été.elf");
    fs::copy_file(test_support::build_path(GUEST_RUNNER_SAMPLE_ELF), elf);
    const auto result = platform::run_helper_program(
        {test_support::build_path(GUEST_RUNNER).string(), platform::path_to_utf8(elf), "add_args", "5", "6"});
    // Removed before the checks, so that a failing ASSERT, which returns at once, leaves no folder
    // behind.
    fs::remove_all(folder);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_status, 0);
    std::string output = result->standard_output;
    std::erase(output, '\r');
    EXPECT_EQ(output, "v0=0x000000000000000b v1=0x0000000000000005\n");
}

TEST(GuestRunner, BadInputAndGuestFailuresReportOnStandardErrorWithAFailureStatus) {
    struct Case {
        std::vector<std::string_view> args;
        // The start of the expected message, not all of it. Empty means that only the
        // "guest-runner: " prefix is required, as for the ELF that can't be opened.
        std::string err;
    };
    const Case cases[] = {
        {{kSampleElf}, "usage: guest-runner [--dump=SYMBOL:LEN]... ELF FUNCTION [A0 [A1 [A2 [A3]]]]\n"},
        {{kSampleElf, "add_args", "1", "2", "3", "4", "5"},
         "usage: guest-runner [--dump=SYMBOL:LEN]... ELF FUNCTION [A0 [A1 [A2 [A3]]]]\n"},
        {{kSampleElf, "add_args", "0x100000000"},
         "guest-runner: invalid argument '0x100000000': expected a 32-bit decimal or 0x-hex number\n"},
        {{kSampleElf, "add_args", "12abc"},
         "guest-runner: invalid argument '12abc': expected a 32-bit decimal or 0x-hex number\n"},
        {{"--dump=scratch", kSampleElf, "add_args"},
         "guest-runner: invalid dump 'scratch': expected SYMBOL:LEN with LEN > 0\n"},
        {{"--dump=scratch:0", kSampleElf, "add_args"},
         "guest-runner: invalid dump 'scratch:0': expected SYMBOL:LEN with LEN > 0\n"},
        {{"--dump=nothing:4", kSampleElf, "add_args"}, "guest-runner: no symbol named nothing in the program\n"},
        {{kSampleElf, "missing"}, "guest-runner: no function named missing in the program\n"},
        {{"/nonexistent/program.elf", "add_args"}, ""},
        {{kSampleElf, "breaks"}, "guest-runner: Encountered break at original vram 0x"},
        {{kSampleElf, "reads_unmapped"}, "guest-runner: the guest accessed unmapped address 0x0000000000400000\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_NE(o.status, 0) << o.err;
        // Holds for guest failures too: a function that starts and then breaks must leave no
        // partial register line.
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.err.starts_with(c.err.empty() ? "guest-runner: " : c.err)) << o.err;
    }
}

TEST(GuestRunner, ParsesDecimalNegativeAndHexWords) {
    EXPECT_EQ(parse_word("0"), 0u);
    EXPECT_EQ(parse_word("4294967295"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_word("-1"), 0xFFFFFFFFu);
    // The accepted range joins the signed and unsigned ones, -2147483648 to 4294967295; negative
    // values map to their two's complement word.
    EXPECT_EQ(parse_word("-2147483648"), 0x80000000u);
    EXPECT_EQ(parse_word("0xdeadBEEF"), 0xDEADBEEFu);
    // One past either end is refused rather than wrapped, a minus sign goes with decimal only, and
    // "0x" needs at least one digit.
    EXPECT_EQ(parse_word("4294967296"), std::nullopt);
    EXPECT_EQ(parse_word("-2147483649"), std::nullopt);
    EXPECT_EQ(parse_word("-0x1"), std::nullopt);
    EXPECT_EQ(parse_word(""), std::nullopt);
    EXPECT_EQ(parse_word("0x"), std::nullopt);
}

} // namespace
} // namespace guest_runner
