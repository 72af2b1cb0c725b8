#pragma once

// Stopping the console threads before guest memory is released. Console threads are never
// joined: once the exit flag is set each one parks for good at its next scheduling point,
// and a parked thread never touches guest memory again.

#include <chrono>

namespace thalvix {

// Sets the exit flag, releases the boot code if it parked (it then unwinds with
// thread_terminated, so the game start thread can be joined), wakes a console thread that
// idles waiting for external messages, and waits until no console thread can touch guest
// memory. False when a console thread still ran guest code at the time-out (the caller
// must then keep guest memory mapped). Call before joining the game start thread.
bool shutdown_console_threads(std::chrono::milliseconds timeout);

// For hosts that run more than one game in a process (the tests): after a successful
// shutdown, forgets the parked threads, the run queue and undelivered external messages,
// and clears the exit flag.
void forget_console_threads();

} // namespace thalvix
