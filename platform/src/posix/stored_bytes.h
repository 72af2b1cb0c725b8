#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace platform::posix {

// The bytes a file occupies on disk: its allocated blocks (512 bytes each, whatever the file
// system's own block size), at most its size, since the last block is rarely full.
inline std::uint64_t stored_bytes(const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return std::min(size, static_cast<std::uint64_t>(status.st_blocks) * 512);
}

} // namespace platform::posix
