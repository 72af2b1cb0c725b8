#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/file_times.h"

namespace platform {

bool FileOpenResult::missing() const {
    return failed_step == FileOpenStep::Open && (error == ENOENT || error == ENOTDIR);
}

ReadOnlyFile ReadOnlyFile::open(const std::filesystem::path& path, FileOpenResult& result) {
    result = {};
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0) {
        result = {FileOpenStep::Open, errno};
        return {};
    }
    struct stat status {};
    if (fstat(handle, &status) != 0) {
        result = {FileOpenStep::Size, errno};
        ::close(handle);
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        result = {FileOpenStep::NotAFile, 0};
        ::close(handle);
        return {};
    }
    ReadOnlyFile file;
    file.handle_ = handle;
    file.size_ = static_cast<std::uint64_t>(status.st_size);
    file.version_ = {{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
                     file.size_,
                     modified_nanoseconds(status)};
    return file;
}

bool ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out, int* error) const {
    if (error != nullptr) {
        *error = 0;
    }
    if (handle_ < 0 || offset > size_ || out.size() > size_ - offset) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            pread(static_cast<int>(handle_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (error != nullptr) {
                *error = errno;
            }
            return false;
        }
        if (got == 0) {
            return false; // the file ended before the size it had when opened
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
    handle_ = -1;
    size_ = 0;
}

} // namespace platform
