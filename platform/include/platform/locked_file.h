#pragma once

// A read-only mapping of a whole file, locked into physical memory, so its pages are never
// paged out (used to keep the program's own large image resident).

#include <cstdint>
#include <filesystem>

namespace platform {

struct LockedFileView {
    int file = -1;
    std::int64_t size = 0;
    const void* view = nullptr;
};

// The step at which map_and_lock_file gave up.
enum class FileLockStep {
    None, // success
    Open,
    Size,
    Map,
    ReadLockLimit,  // the process's limit on locked memory could not be read
    RaiseLockLimit, // ... or not raised by the file's size
    Lock,
};

struct FileLockResult {
    FileLockStep failed_step = FileLockStep::None;
    int error = 0; // the system's error number of the failed step (Windows: its error code)
};

// Maps `path` read-only, raises the process's locked-memory limit by the file's size (as far
// as the hard limit allows; on Windows both bounds of the working set, which bounds what a
// process may lock) and locks the mapping. On failure everything opened is closed and `out` is left empty; a
// raised limit stays raised.
FileLockResult map_and_lock_file(const std::filesystem::path& path, LockedFileView& out);

// Undoes a successful map_and_lock_file and empties `view`; an empty view is left alone.
void unlock_and_unmap_file(LockedFileView& view);

} // namespace platform
