#include "platform/file_sync.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace platform {
namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

std::atomic<bool> read_only_targets_refused{false};

// Whether `attributes` are those of a file (not a folder) with the read-only attribute.
bool read_only_file(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
}

// Where the system itself may not refuse a read-only target (Wine run as root), refuses it as
// Windows does: false with ERROR_ACCESS_DENIED as the last error.
bool passes_read_only_check(const std::filesystem::path& target) {
    if (!read_only_targets_refused.load()) {
        return true;
    }
    if (read_only_file(GetFileAttributesW(target.c_str()))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Which of the names a step needs may stand in its way for good.
enum Check : unsigned { Nothing = 0, FolderThere = 1, ReadOnlyThere = 2 };

// After an access-denied answer: what lies at `path` when it refuses the step for good (`check`
// says what counts), none otherwise. A file that cannot even be asked for its attributes is on
// its way out (deleted while another program still holds it open): that passes by itself.
std::error_code refusal_at(const std::filesystem::path& path, unsigned check) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    if ((check & FolderThere) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return make_error_code(FileRefusal::Folder);
    }
    if ((check & ReadOnlyThere) != 0 && read_only_file(attributes)) {
        return make_error_code(FileRefusal::ReadOnly);
    }
    return {};
}

// The error of a failed step on `from` and `to`: a refusal for good when access was denied
// because of what lies at one of them, else the system's own answer.
std::error_code step_error(const std::filesystem::path& from, unsigned from_check, const std::filesystem::path& to,
                           unsigned to_check) {
    std::error_code error = last_error();
    if (error.value() != ERROR_ACCESS_DENIED) {
        return error;
    }
    if (std::error_code refusal = refusal_at(to, to_check)) {
        return refusal;
    }
    if (std::error_code refusal = refusal_at(from, from_check)) {
        return refusal;
    }
    return error;
}

// Opens `file` to write it (`disposition`: CREATE_ALWAYS or OPEN_EXISTING), tried again while
// another opener holds it; the sharing flags let other openers be, as the C library's open does.
// A scanner that looks at a file as soon as it is closed may refuse it for a moment.
std::error_code open_for_writing(const std::filesystem::path& file, DWORD disposition, HANDLE& handle) {
    return retry_while_held(
        [&]() -> std::error_code {
            handle = passes_read_only_check(file) ? CreateFileW(file.c_str(), GENERIC_WRITE,
                                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                                nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)
                                                  : INVALID_HANDLE_VALUE;
            return handle == INVALID_HANDLE_VALUE ? step_error(file, Nothing, file, FolderThere | ReadOnlyThere)
                                                  : std::error_code();
        },
        held_file_wait(), is_held_file_error, retry_clock());
}

} // namespace

void set_read_only_targets_refused(bool refused) {
    read_only_targets_refused.store(refused);
}

bool is_held_file_error(const std::error_code& error) {
    if (error.category() != std::system_category()) {
        return false;
    }
    // A replace over a file that is open anywhere fails with access denied, whatever sharing its
    // opener allowed. A read-only file or a folder in the way gives the same answer; the steps
    // below report those as refusals, so what is left here is a hold (or a real lack of
    // permission, which then costs one wait).
    switch (error.value()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

std::error_code write_new_file(const std::filesystem::path& file, std::string_view bytes) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const std::error_code opened = open_for_writing(file, CREATE_ALWAYS, handle)) {
        return opened;
    }
    std::error_code result;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            result = last_error();
            break;
        }
        if (written == 0) {
            // A write that takes nothing without an error has nowhere to go: the disk is full.
            result.assign(ERROR_DISK_FULL, std::system_category());
            break;
        }
        bytes.remove_prefix(written);
    }
    if (!CloseHandle(handle) && !result) {
        result = last_error();
    }
    return result;
}

std::error_code sync_file(const std::filesystem::path& file) {
    // Flushing needs a handle that may write.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const std::error_code opened = open_for_writing(file, OPEN_EXISTING, handle)) {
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
// target (or the staged file) is open anywhere, so it is tried again while the hold lasts; a
// read-only target or a folder in the target's place refuses it for good. (What is renamed may
// itself be a folder, or read-only: that does not stop a rename.)
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return retry_while_held(
        [&]() -> std::error_code {
            if (!passes_read_only_check(to) ||
                !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                return step_error(from, Nothing, to, FolderThere | ReadOnlyThere);
            }
            return {};
        },
        held_file_wait(), is_held_file_error, retry_clock());
}

std::error_code copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    return retry_while_held(
        [&]() -> std::error_code {
            if (!passes_read_only_check(to) || !CopyFileW(from.c_str(), to.c_str(), FALSE)) {
                return step_error(from, FolderThere, to, FolderThere | ReadOnlyThere);
            }
            // The copy takes the original's attributes. A copy of a read-only file must not stay
            // read-only: it is the program's own (a backup), written over at the next save.
            const DWORD attributes = GetFileAttributesW(to.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
                SetFileAttributesW(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
            }
            return {};
        },
        held_file_wait(), is_held_file_error, retry_clock());
}

} // namespace platform
