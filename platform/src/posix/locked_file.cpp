/*
 * Maps a whole file read-only and locks its pages in memory, so that reading the view does not
 * wait for the disk. map_and_lock_file fills `out` only after every step has succeeded; a failing
 * step goes through fail, which undoes the earlier ones and names the step. The caller later hands
 * the view to unlock_and_unmap_file.
 */
#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// The caller's errno arrives by value, so munmap and close cannot change what is reported.
FileLockResult fail(FileLockStep step, int error, int file, void* view, std::size_t size) {
    if (view != nullptr) {
        munmap(view, size);
    }
    if (file >= 0) {
        close(file);
    }
    return {step, error};
}

} // namespace

FileLockResult map_and_lock_file(const std::filesystem::path& path, LockedFileView& out) {
    // Overwritten without being released, so a view still held in `out` has to be unlocked first.
    out = {};
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return fail(FileLockStep::Open, errno, -1, nullptr, 0);
    }
    struct stat status {};
    if (fstat(file, &status) != 0) {
        return fail(FileLockStep::Size, errno, file, nullptr, 0);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file is reported as a failed Map step with
    // EINVAL.
    void* view = size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    if (view == MAP_FAILED) {
        return fail(FileLockStep::Map, size == 0 ? EINVAL : errno, file, nullptr, 0);
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
        return fail(FileLockStep::ReadLockLimit, errno, file, view, size);
    }
    if (limit.rlim_cur != RLIM_INFINITY) {
        // Room for the file on top of what may already be locked. Only the soft limit can be
        // raised without privileges, and never past the hard one; whether the file then fits
        // is for the lock itself to find out.
        rlim_t wanted = limit.rlim_cur + size;
        // With a soft limit of 8 MiB, a hard one of 64 and a file of 100, wanted is 108 and
        // becomes 64.
        if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) {
            wanted = limit.rlim_max;
        }
        if (wanted != limit.rlim_cur) {
            limit.rlim_cur = wanted;
            if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
                return fail(FileLockStep::RaiseLockLimit, errno, file, view, size);
            }
        }
    }
    if (mlock(view, size) != 0) {
        return fail(FileLockStep::Lock, errno, file, view, size);
    }
    out = {file, static_cast<std::int64_t>(size), view};
    return {};
}

void unlock_and_unmap_file(LockedFileView& view) {
    if (view.view != nullptr) {
        void* address = const_cast<void*>(view.view);
        munlock(address, static_cast<std::size_t>(view.size));
        munmap(address, static_cast<std::size_t>(view.size));
    }
    if (view.file >= 0) {
        close(view.file);
    }
    view = {};
}

} // namespace platform
