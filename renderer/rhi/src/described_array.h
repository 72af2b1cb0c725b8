#pragma once

// The arrays of the interface's descriptions come as a pointer and a count, the pointer null
// when there are none.

#include <cstdint>
#include <span>

namespace Vaelo {

// The array as a span; empty for a null pointer whatever the count says.
template <typename T> std::span<const T> describedArray(const T* items, std::uint32_t count) {
    if (items == nullptr) {
        return {};
    }
    return {items, count};
}

} // namespace Vaelo
