#pragma once

// For death tests that check what a failing process prints, to the byte.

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

} // namespace test_support
