#include "platform/exclusive_lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

ExclusiveLockFile::~ExclusiveLockFile() {
    release();
}

LockFileResult ExclusiveLockFile::take(const std::filesystem::path& path) {
    release();
    // Not inherited by the programs this process starts: a helper that outlives it must not
    // keep the folder.
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        return {LockFileOutcome::Failed, std::error_code(errno, std::generic_category())};
    }
    // A lock of the open file, not of the process (as a classic record lock would be): a second
    // opening in this process is refused too, and closing some other descriptor of the same
    // file, anywhere in the process, does not drop it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(file, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        ::close(file);
        const bool held = error == EAGAIN || error == EACCES;
        return {held ? LockFileOutcome::HeldElsewhere : LockFileOutcome::Failed,
                std::error_code(error, std::generic_category())};
    }
    handle_ = file;
    return {LockFileOutcome::Taken, {}};
}

void ExclusiveLockFile::release() {
    if (handle_ != kNone) {
        ::close(static_cast<int>(handle_));
        handle_ = kNone;
    }
}

} // namespace platform
