#pragma once

// Requests from outside to end the program: SIGTERM (the session ending, `kill`, a service
// manager) and SIGINT (Ctrl+C in the terminal the program was started from). On Windows the
// console's control events stand for them: Ctrl+C and Ctrl+Break arrive as SIGINT; closing
// the console window, logging off and shutting down as SIGTERM, and the system then waits
// for the program to end by itself (for as long as it grants: a few seconds).

namespace platform {

// Each time SIGTERM or SIGINT arrives, calls `on_signal` with the signal's number on a thread
// of its own, so it may do anything an ordinary thread may (take locks, start threads, end the
// process). The signals no longer end the process by themselves. Installed once per process,
// before any library installs handlers of its own (SDL leaves handlers it did not install
// alone); a second call changes nothing. False when the handlers could not be installed.
bool watch_termination_signals(void (*on_signal)(int signal));

} // namespace platform
