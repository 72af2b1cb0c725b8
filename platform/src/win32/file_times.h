#pragma once

#include <windows.h>

#include <cstdint>

namespace platform {

// A FILETIME (100-nanosecond steps since 1601) in nanoseconds since 1970, which 64 bits hold.
inline std::int64_t file_time_nanoseconds(const FILETIME& time) {
    constexpr std::int64_t StepsBefore1970 = 116444736000000000;
    const std::uint64_t steps = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return (static_cast<std::int64_t>(steps) - StepsBefore1970) * 100;
}

} // namespace platform
