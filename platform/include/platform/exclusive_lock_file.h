#pragma once

// A lock file that one process at a time holds: the way a program keeps a folder to itself
// while it runs. The system drops the lock when the holder ends, however it ends (a crash or
// SIGKILL too), so a program that died never stands in the way of the next one. The file
// itself stays; only holding it open counts.
//
// The lock belongs to the open file: another holder, in this process or another, is refused.
// Programs the holder starts do not get it (the file is not inherited across exec, nor by a
// Windows child). On Linux a child forked without exec shares it until it ends, as it shares
// every open file.

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace platform {

enum class LockFileOutcome {
    Taken,         // this object holds the lock now
    HeldElsewhere, // another holder has it
    Failed,        // the file cannot be made, opened or locked at all (`error` says why)
};

struct LockFileResult {
    LockFileOutcome outcome = LockFileOutcome::Failed;
    std::error_code error; // empty when taken
};

class ExclusiveLockFile {
public:
    ExclusiveLockFile() = default;
    // Releases the lock.
    ~ExclusiveLockFile();
    ExclusiveLockFile(const ExclusiveLockFile&) = delete;
    ExclusiveLockFile& operator=(const ExclusiveLockFile&) = delete;

    // Opens `path`, making the file when it does not exist, and takes its lock without waiting.
    // A lock this object held before is released first.
    LockFileResult take(const std::filesystem::path& path);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    // A descriptor on POSIX, a handle on Windows.
    std::intptr_t handle_ = kNone;
};

} // namespace platform
