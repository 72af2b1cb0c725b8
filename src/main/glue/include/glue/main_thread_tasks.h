#pragma once

// SDL's window and event functions, and the UI built on them, belong to the main thread. Work
// that other threads need done there (the autostart thread hiding the launcher, for one) is
// posted here and runs at the main loop's next window pump.

#include <functional>

namespace glue {

// Records the calling thread as the main thread. Called first thing at start-up.
void set_main_thread();
bool is_main_thread();

// On the main thread runs `task` at once; on any other thread queues it for the next
// run_main_thread_tasks. Tasks run in the order they were posted. Never blocks on the main
// thread, so a thread that posts while the main thread waits for it cannot deadlock.
void run_on_main_thread(std::function<void()> task);

// Runs the queued tasks, including any they queue themselves. Main thread only (the window
// pump calls it).
void run_main_thread_tasks();

} // namespace glue
