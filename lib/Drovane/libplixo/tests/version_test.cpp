/*
 * Pins down how ModVersion reads, writes, compares and stores versions. Tables of texts go through
 * parse, and the results are checked field by field, through to_string or with the comparison
 * operators. SCOPED_TRACE names the text at fault when a check in a loop fails. The last test
 * checks that the program version is held apart from the caller's object.
 */
#include "plixo/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plixo::ModVersion;

struct AcceptedCase {
    const char* text;
    std::uint32_t major, minor, patch;
    // The suffix with its leading '-' or '+', or empty when the text ends after the patch number.
    const char* label;
};

TEST(ModVersionTest, ParsesAcceptedTexts) {
    const std::vector<AcceptedCase> cases = {
        {"0.1.0", 0, 1, 0, ""},
        {"1.2.3-beta", 1, 2, 3, "-beta"},
        {"10.0.7+abc", 10, 0, 7, "+abc"},
        {"01.02.03", 1, 2, 3, ""},
        {"1.2.65535", 1, 2, 65535, ""},
        {"1.2.3-", 1, 2, 3, "-"},
        {"1.2.3+", 1, 2, 3, "+"},
        {"1.2.3-rc.1", 1, 2, 3, "-rc.1"},
        {"65535.65535.65535+a-b.c", 65535, 65535, 65535, "+a-b.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ModVersion v;
        // ASSERT leaves the test at once, so the checks below don't read a value that was not
        // parsed.
        ASSERT_TRUE(ModVersion::parse(c.text, v));
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.label, c.label);
    }
}

TEST(ModVersionTest, RejectedTextsLeaveTheValueUnchanged) {
    const char* rejected[] = {"",        "1",          "1.",     "1.2",       "1..3",  ".1.2",   "1.2.",
                              "1.2.3.4", "1.2.3 beta", "-1.2.3", "1.2.65536", "a.b.c", "1.2.-3", "+1.2.3",
                              " 1.2.3",  "1. 2.3",     "1.2a.3", "70000.0.0", "1.2.x"};
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        // A default value has all bits set in each number, so a parse that stored 1 and 2 from
        // "1.2.x" before failing would show here.
        ModVersion fresh;
        EXPECT_FALSE(ModVersion::parse(text, fresh));
        EXPECT_EQ(fresh.major, 0xFFFFFFFFu);
        EXPECT_EQ(fresh.minor, 0xFFFFFFFFu);
        EXPECT_EQ(fresh.patch, 0xFFFFFFFFu);
        EXPECT_TRUE(fresh.label.empty());

        // Catches a parse that resets its output on failure, which the default value above could
        // not reveal.
        ModVersion previous{4, 5, 6, "-keep"};
        EXPECT_FALSE(ModVersion::parse(text, previous));
        EXPECT_EQ(previous.to_string(), "4.5.6-keep");
    }
}

TEST(ModVersionTest, TextFormRoundTripsLabelsButNotLeadingZeros) {
    for (const char* text : {"1.2.3-beta", "1.2.3+build", "0.1.0", "1.2.3-rc.1"}) {
        ModVersion v;
        ASSERT_TRUE(ModVersion::parse(text, v));
        EXPECT_EQ(v.to_string(), text);
    }
    ModVersion v;
    ASSERT_TRUE(ModVersion::parse("01.02.03", v));
    EXPECT_EQ(v.to_string(), "1.2.3");
}

TEST(ModVersionTest, OrdersByNumbersIgnoringLabels) {
    const auto parsed = [](const char* text) {
        ModVersion v;
        // EXPECT, because ASSERT returns without a value and can't be used in a lambda that
        // returns one.
        EXPECT_TRUE(ModVersion::parse(text, v)) << text;
        return v;
    };
    struct OrderCase {
        const char* lower;
        const char* higher;
    };
    // "1.2.9" before "1.2.10" and "9.0.0" before "10.0.0" fail if parts are compared as text.
    const OrderCase ordered[] = {
        {"0.1.0", "0.1.1"},  {"0.9.9", "1.0.0"},  {"1.2.3", "1.3.0"},
        {"1.2.9", "1.2.10"}, {"9.0.0", "10.0.0"}, {"1.2.3+zzz", "1.2.4-aaa"},
    };
    for (const auto& c : ordered) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        EXPECT_LT(parsed(c.lower), parsed(c.higher));
        EXPECT_GT(parsed(c.higher), parsed(c.lower));
    }
    EXPECT_EQ(parsed("1.2.3-beta"), parsed("1.2.3"));
    EXPECT_EQ(parsed("1.2.3-beta"), parsed("01.2.3+build"));
    // Equal numbers must not order either way, even though '-beta' marks only one side.
    EXPECT_FALSE(parsed("1.2.3-beta") < parsed("1.2.3"));
}

TEST(ModVersionTest, ProgramVersionIsAStoredCopy) {
    ModVersion v;
    ASSERT_TRUE(ModVersion::parse("0.1.0", v));
    plixo::set_program_version(v);
    v.major = 7;
    EXPECT_EQ(plixo::program_version().to_string(), "0.1.0");
}

} // namespace
