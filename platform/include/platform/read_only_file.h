#pragma once

// A read-only mapping of a whole file. Large archives are read through such a view rather than
// through a file handle, so every reader sees the same bytes and no call copies or locks.

#include <cstdint>
#include <filesystem>

namespace platform {

struct ReadOnlyFileView {
    const void* view = nullptr;
    std::int64_t size = 0;
};

// The step at which map_file_read_only gave up.
enum class FileMapStep {
    None, // success
    Open,
    Size,
    Map, // includes an empty file: there is nothing to map
};

struct FileMapResult {
    FileMapStep failed_step = FileMapStep::None;
    int error = 0; // the system's error number of the failed step
};

// Maps the whole of the existing file at `path` read-only. The file itself is closed again at
// once; the mapping stays valid on its own. On failure `out` is left empty.
FileMapResult map_file_read_only(const std::filesystem::path& path, ReadOnlyFileView& out);

// Undoes a successful map_file_read_only and empties `view`; an empty view is left alone.
void unmap_file(ReadOnlyFileView& view);

} // namespace platform
