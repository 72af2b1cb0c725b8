#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileMapResult map_file_read_only(const std::filesystem::path& path, ReadOnlyFileView& out) {
    out = {};
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return {FileMapStep::Open, errno};
    }
    struct stat status {};
    if (fstat(file, &status) != 0) {
        const int error = errno;
        close(file);
        return {FileMapStep::Size, error};
    }
    // mmap refuses a length of 0 with EINVAL, which is the failure an empty file reports.
    const auto size = static_cast<std::size_t>(status.st_size);
    void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    const int error = errno;
    close(file);
    if (view == MAP_FAILED) {
        return {FileMapStep::Map, error};
    }
    out = {view, static_cast<std::int64_t>(size)};
    return {};
}

void unmap_file(ReadOnlyFileView& view) {
    if (view.view != nullptr) {
        munmap(const_cast<void*>(view.view), static_cast<std::size_t>(view.size));
    }
    view = {};
}

} // namespace platform
