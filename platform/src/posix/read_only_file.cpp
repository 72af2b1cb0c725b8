#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "posix/file_times.h"
#include "posix/stored_bytes.h"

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
    file.stored_ = posix::stored_bytes(status);
    file.identity_ = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    file.modified_ = modified_nanoseconds(status);
    file.changed_ = changed_nanoseconds(status);
    return file;
}

std::uint64_t ReadOnlyFile::stored_bytes(std::uint64_t offset, std::uint64_t length) const {
    if (handle_ < 0 || offset >= size_) {
        return 0;
    }
    const std::uint64_t end = offset + std::min(length, size_ - offset);
    // A file that stores all its bytes has no holes to look for.
    if (stored_ >= size_) {
        return end - offset;
    }
    // The data and the holes alternate; each step costs two calls, and each data run holds at
    // least one allocated block, so the walk is as long as the range stores blocks. The calls
    // move the file's position, which no read uses: reads name their offsets.
    const int fd = static_cast<int>(handle_);
    std::uint64_t stored = 0;
    for (std::uint64_t at = offset; at < end;) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // nothing stored from `at` to the file's end
            }
            return std::min(end - offset, stored_); // the system cannot tell where the holes lie
        }
        if (static_cast<std::uint64_t>(data) >= end) {
            break;
        }
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) {
            return std::min(end - offset, stored_);
        }
        const std::uint64_t runEnd = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
        stored += runEnd - static_cast<std::uint64_t>(data);
        at = std::max<std::uint64_t>(runEnd, static_cast<std::uint64_t>(data) + 1);
    }
    return std::min(stored, stored_);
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
    modified_ = 0;
    changed_ = 0;
    stored_ = 0;
    identity_ = {};
}

} // namespace platform
