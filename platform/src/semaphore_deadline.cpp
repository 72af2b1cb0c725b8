/*
 * Turns a timeout into a deadline, held at time_point::max() where now + timeout would overflow.
 */
#include "platform/semaphore.h"

namespace platform {

Semaphore::Clock::time_point Semaphore::deadline_after(Clock::duration timeout) {
    const auto now = Clock::now();
    if (timeout > Clock::time_point::max() - now) {
        return Clock::time_point::max();
    }
    return now + timeout;
}

} // namespace platform
