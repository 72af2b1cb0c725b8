#include "platform/file_sync.h"

#include <windows.h>

namespace platform {
namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

} // namespace

std::error_code sync_file(const std::filesystem::path& file) {
    // Flushing needs a handle that may write; the sharing flags let other openers be.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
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
// part-way it can leave the target's name without a file.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

std::error_code copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return last_error();
    }
    return {};
}

} // namespace platform
