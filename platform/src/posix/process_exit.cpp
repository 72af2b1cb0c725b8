/*
 * Ends the process without running static destructors or atexit handlers.
 */
#include "platform/process_exit.h"

#include <cstdlib>

namespace platform {

void quick_exit(int status) {
    std::quick_exit(status);
}

} // namespace platform
