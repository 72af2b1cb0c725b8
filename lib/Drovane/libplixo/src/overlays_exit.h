#pragma once

#include <cstdio>
#include <cstdlib>

namespace plixo::overlays {

// The game reached code the registry cannot serve (an unknown call target, an unload that
// would cut a section in half). Its own line is already on standard error; the process
// ends at once with `status`, without the error box and without unwinding the game thread.
[[noreturn]] inline void end_process(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

} // namespace plixo::overlays
