#pragma once

#include "thalvix/error.h"

namespace plixo::overlays {

// The game reached code the registry cannot serve (an unknown call target, an unload that
// would cut a section in half). Its own line is already on standard error; the process
// ends with `status` once pending saves are flushed, without the error box and without
// unwinding the game thread.
[[noreturn]] inline void end_process(int status) {
    thalvix::exit_after_flushes(status);
}

} // namespace plixo::overlays
