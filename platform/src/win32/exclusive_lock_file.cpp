#include "platform/exclusive_lock_file.h"

#include <windows.h>

namespace platform {

ExclusiveLockFile::~ExclusiveLockFile() {
    release();
}

LockFileResult ExclusiveLockFile::take(const std::filesystem::path& path) {
    release();
    // Shared for every use, so that a virus scanner or a backup that opens the file for a moment
    // is no second program; the byte-range lock is what excludes. The handle is not inheritable.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {LockFileOutcome::Failed, std::error_code(static_cast<int>(GetLastError()), std::system_category())};
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return {error == ERROR_LOCK_VIOLATION ? LockFileOutcome::HeldElsewhere : LockFileOutcome::Failed,
                std::error_code(static_cast<int>(error), std::system_category())};
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return {LockFileOutcome::Taken, {}};
}

void ExclusiveLockFile::release() {
    if (handle_ != kNone) {
        // Closing the handle drops its lock.
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = kNone;
    }
}

} // namespace platform
