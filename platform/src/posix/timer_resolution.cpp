/*
 * Does nothing on this platform, so calling it is harmless.
 */
#include "platform/timer_resolution.h"

namespace platform {

void raise_timer_resolution() {}

} // namespace platform
