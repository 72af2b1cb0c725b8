#include "platform/read_only_file.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <vector>

#include "win32/file_times.h"
#include "win32/stored_bytes.h"

namespace platform {
namespace {

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

bool FileOpenResult::missing() const {
    return failed_step == FileOpenStep::Open && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
}

ReadOnlyFile ReadOnlyFile::open(const std::filesystem::path& path, FileOpenResult& result) {
    result = {};
    // Other programs may go on writing, renaming or deleting the file while it is read. The
    // backup-semantics flag opens a folder too, so that it is refused as not a file rather
    // than with a sharing error.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result = {FileOpenStep::Open, static_cast<int>(GetLastError())};
        return {};
    }
    // Devices (NUL, CON) and pipes are not disk files.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        result = {FileOpenStep::NotAFile, 0};
        CloseHandle(handle);
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        result = {FileOpenStep::Size, static_cast<int>(GetLastError())};
        CloseHandle(handle);
        return {};
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result = {FileOpenStep::NotAFile, 0};
        CloseHandle(handle);
        return {};
    }
    std::int64_t changed = 0;
    if (!changed_nanoseconds(handle, changed)) {
        result = {FileOpenStep::Size, static_cast<int>(GetLastError())};
        CloseHandle(handle);
        return {};
    }
    ReadOnlyFile file;
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    file.size_ = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    file.stored_ = stored_bytes_of(handle, file.size_);
    file.identity_ = {information.dwVolumeSerialNumber,
                      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    file.modified_ = file_time_nanoseconds(information.ftLastWriteTime);
    file.changed_ = changed;
    return file;
}

std::uint64_t ReadOnlyFile::stored_bytes(std::uint64_t offset, std::uint64_t length) const {
    if (handle_ == -1 || offset >= size_) {
        return 0;
    }
    const std::uint64_t end = offset + std::min(length, size_ - offset);
    // A file that stores all its bytes has no holes to look for.
    if (stored_ >= size_) {
        return end - offset;
    }
    // The allocated ranges of the range asked, a batch at a time; each range holds at least one
    // allocated cluster, so the answer is as long as the range stores clusters.
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(64);
    std::uint64_t stored = 0;
    for (std::uint64_t at = offset; at < end;) {
        FILE_ALLOCATED_RANGE_BUFFER asked{};
        asked.FileOffset.QuadPart = static_cast<LONGLONG>(at);
        asked.Length.QuadPart = static_cast<LONGLONG>(end - at);
        DWORD returned = 0;
        const BOOL done =
            DeviceIoControl(native(handle_), FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, ranges.data(),
                            static_cast<DWORD>(ranges.size() * sizeof(ranges[0])), &returned, nullptr);
        if (!done && GetLastError() != ERROR_MORE_DATA) {
            return std::min(end - offset, stored_); // the system cannot tell where the holes lie
        }
        const std::size_t count = returned / sizeof(ranges[0]);
        std::uint64_t next = end;
        for (std::size_t i = 0; i < count; i++) {
            const auto start = std::max<std::uint64_t>(static_cast<std::uint64_t>(ranges[i].FileOffset.QuadPart), at);
            const auto stop = std::min<std::uint64_t>(
                static_cast<std::uint64_t>(ranges[i].FileOffset.QuadPart + ranges[i].Length.QuadPart), end);
            stored += stop > start ? stop - start : 0;
            next = std::max(stop, start + 1);
        }
        if (done || count == 0) {
            break;
        }
        at = next;
    }
    return std::min(stored, stored_);
}

bool ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out, int* error) const {
    if (error != nullptr) {
        *error = 0;
    }
    if (handle_ == -1 || offset > size_ || out.size() > size_ - offset) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // Each read names its offset, so threads reading at once do not share a file position.
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(native(handle_), out.data() + done, asked, &got, &position)) {
            const DWORD failure = GetLastError();
            if (failure == ERROR_HANDLE_EOF) {
                return false; // the file ended before the size it had when opened
            }
            if (error != nullptr) {
                *error = static_cast<int>(failure);
            }
            return false;
        }
        if (got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ != -1) {
        CloseHandle(native(handle_));
    }
    handle_ = -1;
    size_ = 0;
    modified_ = 0;
    changed_ = 0;
    stored_ = 0;
    identity_ = {};
}

} // namespace platform
