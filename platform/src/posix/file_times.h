#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace platform {

inline std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

// The last write of a file as stat reports it, in nanoseconds since the epoch.
inline std::int64_t modified_nanoseconds(const struct stat& status) {
    return nanoseconds(status.st_mtim);
}

// The file's last status change, which the system sets to the time of the change and no call
// sets back (utimensat included).
inline std::int64_t changed_nanoseconds(const struct stat& status) {
    return nanoseconds(status.st_ctim);
}

} // namespace platform
