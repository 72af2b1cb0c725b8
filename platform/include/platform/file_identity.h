#pragma once

#include <compare>
#include <cstdint>

namespace platform {

// What tells one file from every other on the machine, whatever its names: the device and the
// inode on POSIX systems, the volume's serial number and the file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

} // namespace platform
