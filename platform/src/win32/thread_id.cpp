/*
 * Gives the calling thread's Windows id as a 32-bit number.
 */
#include "platform/thread_id.h"

#include <windows.h>

namespace platform {

std::uint32_t current_thread_id() {
    return static_cast<std::uint32_t>(GetCurrentThreadId());
}

} // namespace platform
