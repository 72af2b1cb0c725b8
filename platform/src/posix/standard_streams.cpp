/*
 * Points stdout and stderr at a file, or at /dev/null where they are closed; the console functions
 * do nothing here.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {

bool redirect_standard_streams(const std::filesystem::path& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error != nullptr) {
            *error = std::strerror(errno);
        }
        return false;
    }
    // Whatever the streams still buffer belongs to their old targets.
    std::fflush(stdout);
    std::fflush(stderr);
    // The copies dup2 makes do not inherit O_CLOEXEC, so programs started later write to the file
    // too.
    const bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
    const int saved_errno = errno;
    ::close(fd);
    if (!ok) {
        if (error != nullptr) {
            *error = std::strerror(saved_errno);
        }
        return false;
    }
    // Unbuffered, so text reaches the file at once and is not lost in a crash.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void reopen_closed_standard_streams() {
    const std::pair<std::FILE*, int> streams[] = {{stdout, STDOUT_FILENO}, {stderr, STDERR_FILENO}};
    for (const auto& [stream, fd] : streams) {
        // A closed descriptor's number would go to a file opened later, which would then receive
        // the printed text.
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            (void)std::freopen("/dev/null", "w", stream);
        }
    }
}

bool show_console() {
    return false;
}

void prepare_console() {}

} // namespace platform
