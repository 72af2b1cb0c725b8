#include "platform/locked_file.h"

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace platform {
namespace {

FileLockResult fail(FileLockStep step, DWORD error, HANDLE file, int descriptor, const void* view) {
    if (view != nullptr) {
        UnmapViewOfFile(view);
    }
    if (descriptor >= 0) {
        _close(descriptor); // closes the handle too
    } else if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return {step, static_cast<int>(error)};
}

} // namespace

FileLockResult map_and_lock_file(const std::filesystem::path& path, LockedFileView& out) {
    out = {};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(FileLockStep::Open, GetLastError(), file, -1, nullptr);
    }
    // The view is held by a C runtime descriptor, as on other systems; it owns the handle.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY);
    if (descriptor < 0) {
        return fail(FileLockStep::Open, ERROR_TOO_MANY_OPEN_FILES, file, -1, nullptr);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        return fail(FileLockStep::Size, GetLastError(), file, descriptor, nullptr);
    }
    // An empty file cannot be mapped; the system says so itself (ERROR_FILE_INVALID).
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return fail(FileLockStep::Map, GetLastError(), file, descriptor, nullptr);
    }
    // The view keeps the mapping alive by itself.
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const DWORD map_error = GetLastError();
    CloseHandle(mapping);
    if (view == nullptr) {
        return fail(FileLockStep::Map, map_error, file, descriptor, nullptr);
    }
    // What a process may lock is bounded by its working set: make room for the file on top.
    SIZE_T minimum = 0;
    SIZE_T maximum = 0;
    if (!GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum)) {
        return fail(FileLockStep::ReadLockLimit, GetLastError(), file, descriptor, view);
    }
    const auto bytes = static_cast<SIZE_T>(size.QuadPart);
    if (!SetProcessWorkingSetSize(GetCurrentProcess(), minimum + bytes, maximum + bytes)) {
        return fail(FileLockStep::RaiseLockLimit, GetLastError(), file, descriptor, view);
    }
    if (!VirtualLock(const_cast<void*>(view), bytes)) {
        return fail(FileLockStep::Lock, GetLastError(), file, descriptor, view);
    }
    out = {descriptor, static_cast<std::int64_t>(size.QuadPart), view};
    return {};
}

void unlock_and_unmap_file(LockedFileView& view) {
    if (view.view != nullptr) {
        VirtualUnlock(const_cast<void*>(view.view), static_cast<SIZE_T>(view.size));
        UnmapViewOfFile(view.view);
    }
    if (view.file >= 0) {
        _close(view.file);
    }
    view = {};
}

} // namespace platform
