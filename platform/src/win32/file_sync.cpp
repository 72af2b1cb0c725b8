#include "platform/file_sync.h"

#include <windows.h>

namespace platform {
namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

} // namespace

bool is_held_file_error(const std::error_code& error) {
    if (error.category() != std::system_category()) {
        return false;
    }
    // A replace over a file that is open anywhere fails with access denied, whatever sharing
    // its opener allowed; so does a real lack of permission, which then costs one wait.
    switch (error.value()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

std::error_code sync_file(const std::filesystem::path& file) {
    // Flushing needs a handle that may write; the sharing flags let other openers be. A scanner
    // that looks at the new file as soon as it is closed may refuse it even so, for a moment.
    HANDLE handle = INVALID_HANDLE_VALUE;
    const std::error_code opened = retry_while_held(
        [&]() -> std::error_code {
            handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            return handle == INVALID_HANDLE_VALUE ? last_error() : std::error_code();
        },
        held_file_wait());
    if (opened) {
        return opened;
    }
    std::error_code result;
    if (!FlushFileBuffers(handle)) {
        result = last_error();
    }
    CloseHandle(handle);
    return result;
}

// Windows has no flush of a folder's entries: replace_file writes its rename through instead.
// What is left is telling a folder from what is not one.
std::error_code sync_folder(const std::filesystem::path& folder) {
    const DWORD attributes = GetFileAttributesW(folder.empty() ? L"." : folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_error();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

// One rename that replaces the target: MoveFileExW. ReplaceFileW is not used: when it fails
// part-way it can leave the target's name without a file. The rename is refused while the
// target (or the staged file) is open anywhere, so it is tried again while the hold lasts.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return retry_while_held(
        [&]() -> std::error_code {
            if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                return last_error();
            }
            return {};
        },
        held_file_wait());
}

std::error_code copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    return retry_while_held(
        [&]() -> std::error_code {
            if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
                return last_error();
            }
            return {};
        },
        held_file_wait());
}

} // namespace platform
