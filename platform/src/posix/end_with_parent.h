#pragma once

#include <sys/types.h>

namespace platform::posix {

// In a child just forked from the process `parent`: asks the kernel to kill this process when
// the thread that forked it ends, which it does when the parent process ends; a parent that
// already ended before the request ends the child at once. Async-signal-safe, so it may run
// between fork and exec in a child of a process with several threads.
void end_with_parent(pid_t parent);

} // namespace platform::posix
