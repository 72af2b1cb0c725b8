#pragma once

// The two error paths every subsystem uses for failures the game cannot survive:
// report_error tells the player, fatal_exit ends the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace thalvix {

// Writes the text and a newline to standard error, then shows it through the error
// callback when one is installed.
void report_error(const char* text);

// For a failure that something goes on mending while the program runs (a write that is tried
// again): writes the text and a newline to standard error at once, then shows it through the
// error callback on a thread of its own, one text after another, and returns without waiting.
// The writer goes on trying while the player reads the box, and the program's end never waits
// for the player to close it. A text that is still waiting to be shown is not queued again.
void report_error_in_background(const char* text);
// Whether a text of report_error_in_background is being shown or waits to be.
bool background_error_pending();
// Whether the calling thread is the one that shows the texts of report_error_in_background. A box
// it shows holds nothing the program's end needs: the end never waits for that thread.
bool on_background_error_thread();

// For a failure the program's end finds, with nothing left that tries again (a last write that
// failed): writes the text and a newline to standard error at once and keeps it for
// take_errors_at_end. Nothing is shown here: an error box waits for the player, and neither the
// orderly end nor the forced one may wait for it. The program shows what was kept once its end
// has done all its work. A text that is kept already is neither written nor kept again.
void report_error_at_end(const char* text);
// The texts report_error_at_end kept, in the order they came, separated by blank lines; they are
// forgotten. Empty when there were none.
std::string take_errors_at_end();

// Runs the registered pre-exit flushes (bounded by the flush timeout), writes
// "Exiting with exit status '<status>'. Function <function>, at file <path>:<line>" to
// standard error and ends the process with `status` at once: no static destructors run.
// Report the reason with report_error first.
[[noreturn]] void fatal_exit(const char* source_path, int line, const char* function, int status);

// For failures that have already printed their own report and must not add the exit line:
// runs the pre-exit flushes like fatal_exit, then ends the process with `status`.
[[noreturn]] void exit_after_flushes(int status);

// Work that must reach the disk before a fatal exit (pending saves, settings and mod settings).
// Each flush runs on a helper thread of its own, side by side; fatal_exit waits for them at most
// the flush timeout in all, so a flush that is stuck behind a lock the failing thread holds
// keeps neither the other flushes nor the process waiting.
using PreExitFlushId = std::uint64_t;
PreExitFlushId register_pre_exit_flush(std::function<void()> flush);
void unregister_pre_exit_flush(PreExitFlushId id);

inline constexpr std::chrono::milliseconds kDefaultPreExitFlushTimeout{5000};
void set_pre_exit_flush_timeout(std::chrono::milliseconds timeout);

} // namespace thalvix
