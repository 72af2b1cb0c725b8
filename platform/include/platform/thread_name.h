#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Names the calling thread. The OS keeps only a short prefix (15 bytes on Linux);
// the full name is kept for crash and freeze reports.
void set_current_thread_name(std::string_view name);

// The full name last given to the calling thread, or "" when it has none. The text lives
// in thread-local storage, so it may be read from a signal handler on the same thread.
const char* current_thread_name();

// The longest name the OS itself keeps (the rest is cut off there).
inline constexpr std::size_t kOsThreadNameLength = 15;

} // namespace platform
