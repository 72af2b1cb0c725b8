#pragma once

#include <windows.h>

#include <cstdint>

namespace platform {

// A file time (100-nanosecond steps since 1601) in nanoseconds since 1970, which 64 bits hold.
inline std::int64_t file_time_nanoseconds(std::uint64_t steps) {
    constexpr std::int64_t StepsBefore1970 = 116444736000000000;
    return (static_cast<std::int64_t>(steps) - StepsBefore1970) * 100;
}

inline std::int64_t file_time_nanoseconds(const FILETIME& time) {
    return file_time_nanoseconds((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// The open file's last status change (ChangeTime: a write, its times or attributes set, a rename),
// which the system sets to the time of the change and no call of an ordinary program sets back.
// False when the system cannot tell; GetLastError says why.
inline bool changed_nanoseconds(HANDLE handle, std::int64_t& changed) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    changed = file_time_nanoseconds(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
    return true;
}

} // namespace platform
