/*
 * Requests a one-millisecond minimum timer period from the Windows multimedia timer.
 */
#include "platform/timer_resolution.h"

#include <windows.h>

#include <timeapi.h>

namespace platform {

void raise_timer_resolution() {
    timeBeginPeriod(1);
}

} // namespace platform
