#pragma once

// For tests only: a file held open the way another program holds it (a virus scanner, a backup
// tool, an editor). On Windows it is opened without delete sharing, so the file cannot be
// renamed over or deleted while it is held; POSIX systems let open files be replaced, so there
// the hold changes nothing for a writer. Released by release() or at the end of its life.

#include "platform/testing/system.h" // windows.h on Windows

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <mutex>

#include "platform/file_sync.h"

namespace platform::testing {

class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& path) {
#ifdef _WIN32
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0;
#endif
    }
    ~HeldFile() {
        release();
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Whether the file was opened (and is not yet released).
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

    // Closes the file; later calls do nothing. May be called from another thread.
    void release() {
        std::lock_guard lock(mutex_);
        if (!held_) {
            return;
        }
#ifdef _WIN32
        CloseHandle(handle_);
#else
        ::close(fd_);
#endif
        held_ = false;
    }

private:
    mutable std::mutex mutex_;
    bool held_ = false;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// Sets how long replaces wait for a held file, for the life of the object, and restores the
// wait there was before.
class ScopedHeldFileWait {
public:
    explicit ScopedHeldFileWait(const HeldFileWait& wait) : saved_(held_file_wait()) { set_held_file_wait(wait); }
    ~ScopedHeldFileWait() { set_held_file_wait(saved_); }
    ScopedHeldFileWait(const ScopedHeldFileWait&) = delete;
    ScopedHeldFileWait& operator=(const ScopedHeldFileWait&) = delete;

private:
    HeldFileWait saved_;
};

} // namespace platform::testing
