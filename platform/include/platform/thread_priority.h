#pragma once

// How much processor time the scheduler gives the calling thread, as the OS's nice value:
// -20 is the most favoured, 19 the least, 0 the default. Each thread has its own value, and
// threads it starts inherit it.

namespace platform {

// Sets the calling thread's nice value. Returns false when the system refused: a value below
// the current one (a raise) needs a privilege the process may not hold.
bool set_current_thread_nice_value(int nice);

// The calling thread's nice value.
int current_thread_nice_value();

} // namespace platform
