#pragma once

// The process's crash filter: when a host fault reaches it (translated code touching memory
// outside the RDRAM window, or any other crash) it prints one line that locates the fault and
// the crashed thread's stack, naming translated game functions, and then lets the system's
// default handling end the process.

#include "platform/crash_signals.h"

namespace glue {

// Prints "[qx] CRASH: exception 0x<signal> at <pc> (exe+0x<pc - program base>) in
// <module>+0x<pc - module base>", for a memory fault followed by ", <reading|writing|executing>
// address <data address>", then the crash stack. Runs inside the signal handler.
void crash_exception_filter(const platform::CrashContext& context);

// Installs the filter for the process and prepares the calling thread. False when the system
// refused (the program runs on, without crash reports).
bool install_crash_filter();

// Gives the calling thread the alternate signal stack the filter runs on, so that even a
// stack overflow is reported. Every long-lived thread calls it once at start.
bool prepare_thread_for_crash_reports();

} // namespace glue
