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

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

} // namespace

// A read-only file does not stop a replace here, and root writes into one.
void set_read_only_targets_refused(bool) {}

// An open file never stands in the way of a rename or a copy here.
bool is_held_file_error(const std::error_code&) {
    return false;
}

std::error_code write_new_file(const std::filesystem::path& file, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // Told as on Windows, where the system's answer (access denied) would mislead.
        return error == EISDIR ? make_error_code(FileRefusal::Folder) : std::error_code(error, std::generic_category());
    }
    std::error_code result;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing without an error has nowhere to go: the disk is full.
            result.assign(written < 0 ? errno : ENOSPC, std::generic_category());
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some file systems (NFS) tell a failed write only at the close. An interrupted close has
    // closed the file all the same on the systems this runs on.
    if (::close(fd) != 0 && errno != EINTR && !result) {
        result.assign(errno, std::generic_category());
    }
    return result;
}

std::error_code sync_file(const std::filesystem::path& file) {
    return sync_path(file, 0);
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    return sync_path(folder.empty() ? std::filesystem::path(".") : folder, O_DIRECTORY);
}

// A folder in the way is told as the same refusal as on Windows, so that the reason reads the same.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec && is_folder(to) && !is_folder(from)) {
        return make_error_code(FileRefusal::Folder);
    }
    return ec;
}

std::error_code copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec && (is_folder(to) || is_folder(from))) {
        return make_error_code(FileRefusal::Folder);
    }
    if (!ec) {
        // The copy takes the original's permissions. A copy of a read-only file must not stay
        // read-only: it is the program's own (a backup), written over at the next save.
        std::error_code ignored;
        std::filesystem::permissions(to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                     ignored);
    }
    return ec;
}

} // namespace platform
