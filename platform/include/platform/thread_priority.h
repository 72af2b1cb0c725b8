#pragma once

// How much processor time the scheduler gives the calling thread, as the OS's nice value:
// -20 is the most favoured, 19 the least, 0 the default. Each thread has its own value, and
// threads it starts inherit it. Windows has seven priority levels for the forty values
// (-20; -19 to -10; -9 to -1; 0; 1 to 9; 10 to 18; 19), and new threads start at the normal one.

namespace platform {

// Sets the calling thread's nice value. Returns false when the system refused: a value below
// the current one (a raise) needs a privilege the process may not hold (Windows lets a process
// raise its own threads).
bool set_current_thread_nice_value(int nice);

// The calling thread's nice value.
int current_thread_nice_value();

} // namespace platform
