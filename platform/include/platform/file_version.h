#pragma once

// How a file stood when it was looked at: which file it is, whatever its names, its size and
// when it was last written. Two looks that give the same version saw the same bytes, unless a
// program wrote the file and set its time back, which no tool of a player's does.

#include <cstdint>

#include "platform/folder_handle.h"

namespace platform {

struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    // The last write, in nanoseconds of the system's own epoch (0 when the system does not say).
    std::int64_t modified = 0;

    bool operator==(const FileVersion&) const = default;
};

} // namespace platform
