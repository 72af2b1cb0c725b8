#pragma once

// The matcher's own count of what one wildcardMatch does, in the steps wildcardMatchWork
// estimates before a match: the tests hold the estimate to it and the benchmark times a step.

#include <cstdint>
#include <string_view>

namespace Vaelo {

struct CountedWildcardMatch {
    bool matches = false;
    std::uint64_t steps = 0;
};
CountedWildcardMatch countedWildcardMatch(std::string_view text, std::string_view wildcard);

} // namespace Vaelo
