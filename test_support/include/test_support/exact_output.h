#pragma once

// For death tests that check what a failing process prints, to the byte.

#include <gmock/gmock.h>

#include <ostream>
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
// the same everywhere. (Compiled once, in test_support: <regex> costs a test source seconds.)
::testing::Matcher<const std::string&> matches_whole(std::string pattern);

} // namespace test_support
