#include "platform/thread_priority.h"

#include <algorithm>

#include <windows.h>

namespace platform {
namespace {

// Windows has seven priority levels for a thread where the nice scale has forty steps. Each
// nice value maps to a level; a level read back maps to the value the thread last set when
// that value gives the level, else to a representative of the level.
int level_of(int nice) {
    if (nice <= -20) {
        return THREAD_PRIORITY_TIME_CRITICAL;
    }
    if (nice <= -10) {
        return THREAD_PRIORITY_HIGHEST;
    }
    if (nice < 0) {
        return THREAD_PRIORITY_ABOVE_NORMAL;
    }
    if (nice == 0) {
        return THREAD_PRIORITY_NORMAL;
    }
    if (nice < 10) {
        return THREAD_PRIORITY_BELOW_NORMAL;
    }
    if (nice < 19) {
        return THREAD_PRIORITY_LOWEST;
    }
    return THREAD_PRIORITY_IDLE;
}

int nice_of(int level) {
    switch (level) {
    case THREAD_PRIORITY_TIME_CRITICAL:
        return -20;
    case THREAD_PRIORITY_HIGHEST:
        return -10;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        return -5;
    case THREAD_PRIORITY_BELOW_NORMAL:
        return 5;
    case THREAD_PRIORITY_LOWEST:
        return 10;
    case THREAD_PRIORITY_IDLE:
        return 19;
    default:
        return 0;
    }
}

// A new thread starts with no value of its own: the level decides.
thread_local int last_nice = 0;
thread_local bool has_nice = false;

} // namespace

bool set_current_thread_nice_value(int nice) {
    // As the POSIX call does, values past either end mean that end.
    nice = std::clamp(nice, -20, 19);
    if (!SetThreadPriority(GetCurrentThread(), level_of(nice))) {
        return false;
    }
    last_nice = nice;
    has_nice = true;
    return true;
}

int current_thread_nice_value() {
    const int level = GetThreadPriority(GetCurrentThread());
    if (has_nice && level_of(last_nice) == level) {
        return last_nice;
    }
    return nice_of(level);
}

} // namespace platform
