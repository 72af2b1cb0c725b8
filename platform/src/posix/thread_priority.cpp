#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {
namespace {

// On Linux the "process" of setpriority is a thread id, so this touches only the caller.
id_t current_thread() {
    return static_cast<id_t>(::gettid());
}

} // namespace

bool set_current_thread_nice_value(int nice) {
    return ::setpriority(PRIO_PROCESS, current_thread(), nice) == 0;
}

int current_thread_nice_value() {
    // Cannot fail: the calling thread always exists.
    return ::getpriority(PRIO_PROCESS, current_thread());
}

} // namespace platform
