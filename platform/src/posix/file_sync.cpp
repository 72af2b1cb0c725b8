#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

std::error_code sync_path(const std::filesystem::path& path, int open_flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), open_flags | O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    std::error_code result;
    if (::fsync(fd) != 0) {
        result.assign(errno, std::generic_category());
    }
    ::close(fd);
    return result;
}

} // namespace

// An open file never stands in the way of a rename or a copy here.
bool is_held_file_error(const std::error_code&) {
    return false;
}

std::error_code sync_file(const std::filesystem::path& file) {
    return sync_path(file, 0);
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    return sync_path(folder.empty() ? std::filesystem::path(".") : folder, O_DIRECTORY);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
}

std::error_code copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return ec;
}

} // namespace platform
