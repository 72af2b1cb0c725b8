#pragma once

// The greedy wildcard matcher that backtracks to the last "*", as the texture-pack filters were
// first matched: right by construction, but text x wildcard steps on "*aaa...ab". The tests
// check the linear matcher against it and the benchmark times the two.

#include <string_view>

namespace Vaelo::testing {

inline bool backtrackingWildcardMatch(std::string_view text, std::string_view wildcard) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t s = 0;
    std::size_t p = 0;
    std::size_t starP = none;
    std::size_t starS = 0;
    while (s < text.size()) {
        // "*" first, so that a "*" in the text does not make it match only itself.
        if (p < wildcard.size() && wildcard[p] == '*') {
            starP = p++;
            starS = s;
        } else if (p < wildcard.size() && (wildcard[p] == '?' || wildcard[p] == text[s])) {
            s++;
            p++;
        } else if (starP != none) {
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < wildcard.size() && wildcard[p] == '*') {
        p++;
    }
    return p == wildcard.size();
}

} // namespace Vaelo::testing
