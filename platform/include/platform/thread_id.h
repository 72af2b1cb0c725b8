#pragma once

#include <cstdint>

namespace platform {

// The OS's id of the calling thread (the one thread listings and debuggers show).
std::uint32_t current_thread_id();

} // namespace platform
