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

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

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

// Whether a file's read-only attribute refuses a replace of it. It is Windows' own: elsewhere a
// replace goes by the folder's permissions, not the file's, so tests leave those cases out there.
#ifdef _WIN32
inline constexpr bool kReadOnlyFilesRefuseReplace = true;
#else
inline constexpr bool kReadOnlyFilesRefuseReplace = false;
#endif

// Windows' refusal of a read-only target, also where the system does not make it (Wine run as
// root), for the life of the object.
class ScopedReadOnlyRefusal {
public:
    ScopedReadOnlyRefusal() { set_read_only_targets_refused(true); }
    ~ScopedReadOnlyRefusal() { set_read_only_targets_refused(false); }
    ScopedReadOnlyRefusal(const ScopedReadOnlyRefusal&) = delete;
    ScopedReadOnlyRefusal& operator=(const ScopedReadOnlyRefusal&) = delete;
};

// A retry clock that moves only when the retry sleeps, and records every pause: a test sees
// whether a replace waited at all, and a wait costs it no time.
class FakeRetryClock {
public:
    RetryClock clock() {
        return {[this] {
                    std::lock_guard lock(mutex_);
                    return now_;
                },
                [this](std::chrono::milliseconds pause) {
                    std::lock_guard lock(mutex_);
                    pauses_.push_back(pause);
                    now_ += pause;
                }};
    }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
    std::vector<std::chrono::milliseconds> pauses_;
};

// Makes every replace, copy and flush wait by a FakeRetryClock for the life of the object.
class ScopedFakeRetryClock : public FakeRetryClock {
public:
    ScopedFakeRetryClock() { set_retry_clock(clock()); }
    ~ScopedFakeRetryClock() { set_retry_clock({}); }
    ScopedFakeRetryClock(const ScopedFakeRetryClock&) = delete;
    ScopedFakeRetryClock& operator=(const ScopedFakeRetryClock&) = delete;
};

} // namespace platform::testing
