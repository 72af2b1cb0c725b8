#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace platform {

// The last write of a file as stat reports it, in nanoseconds since the epoch.
inline std::int64_t modified_nanoseconds(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(status.st_mtim.tv_nsec);
}

} // namespace platform
