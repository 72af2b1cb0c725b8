#pragma once

// For death tests that check what a failing process prints, to the byte.

#include <gmock/gmock.h>

#include <ostream>
#include <regex>
#include <string>
#include <string_view>

namespace test_support {

// A regular expression that matches exactly `text` and nothing around it.
inline std::string exactly(std::string_view text) {
    std::string re = "^";
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) {
            re += '\\';
        }
        re += c;
    }
    return re + "$";
}

// Matches a text that `pattern`, an ECMAScript regular expression (std::regex), matches as a
// whole. The expressions of gtest's own matchers and death tests are POSIX extended ones on
// POSIX systems but a simple dialect without bracket expressions on Windows; this one reads
// the same everywhere.
class WholeRegexMatcher : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit WholeRegexMatcher(std::string pattern) : pattern_(std::move(pattern)), regex_(pattern_) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        return std::regex_match(text, regex_);
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "matches the regular expression " << ::testing::PrintToString(pattern_) << " as a whole";
    }
    void DescribeNegationTo(std::ostream* os) const override {
        *os << "does not match the regular expression " << ::testing::PrintToString(pattern_) << " as a whole";
    }

private:
    std::string pattern_;
    std::regex regex_;
};

inline ::testing::Matcher<const std::string&> matches_whole(std::string pattern) {
    return ::testing::MakeMatcher(new WholeRegexMatcher(std::move(pattern)));
}

} // namespace test_support
