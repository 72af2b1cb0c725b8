#pragma once

// What the heap holds at this moment, as the address sanitiser's allocator counts it: tests of
// memory that a small hostile file could claim read it before and after, never by exhausting the
// machine. Nothing in a build without the sanitiser.

#include <cstddef>
#include <cstdint>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// The sanitiser's runtime has it; its header is not installed with every compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace plixo_test {

inline std::optional<std::uint64_t> allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return std::nullopt;
#endif
}

} // namespace plixo_test
