/*
 * Maps a file read-only through the platform layer and turns a failed step into a stderr message
 * and a false result.
 */
#include "vaelo/mapped_file.h"

#include <cstdio>

namespace Vaelo {

MappedFile::MappedFile(const std::filesystem::path& path) {
    open(path);
}

MappedFile::~MappedFile() {
    close();
}

bool MappedFile::open(const std::filesystem::path& path) {
    // Released first, so reopening drops the earlier mapping even when the new file then fails to
    // map.
    close();
    const platform::FileMapResult result = platform::map_file_read_only(path, mapping);
    const auto error = static_cast<unsigned long>(result.error);
    switch (result.failed_step) {
    case platform::FileMapStep::None:
        return true;
    case platform::FileMapStep::Open:
        // The temporary UTF-8 string lives until fprintf returns.
        fprintf(stderr, "open for %s failed with error %lu.\n", reinterpret_cast<const char*>(path.u8string().c_str()),
                error);
        break;
    case platform::FileMapStep::Size:
        fprintf(stderr, "fstat failed with error %lu.\n", error);
        break;
    case platform::FileMapStep::Map:
        fprintf(stderr, "mmap failed with error %lu.\n", error);
        break;
    }
    return false;
}

// Also runs before anything was mapped, through the constructor's open.
void MappedFile::close() {
    platform::unmap_file(mapping);
}

} // namespace Vaelo
