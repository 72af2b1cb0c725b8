#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Names the calling thread. The OS may keep only a short prefix (15 bytes on Linux);
// the full name is kept for crash and freeze reports.
void set_current_thread_name(std::string_view name);

// The full name last given to the calling thread, or "" when it has none. The text lives
// in thread-local storage, so it may be read from a signal handler on the same thread.
const char* current_thread_name();

// The longest name the OS itself keeps (the rest is cut off there): 15 bytes on Linux; a
// Windows thread description keeps the whole name.
#ifdef _WIN32
inline constexpr std::size_t kOsThreadNameLength = 255;
#else
inline constexpr std::size_t kOsThreadNameLength = 15;
#endif

} // namespace platform
