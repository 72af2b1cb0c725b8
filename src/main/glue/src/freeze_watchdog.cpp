/*
 * Runs a background thread that wakes at a fixed interval and reports when graphics tasks have
 * stopped coming. Each tick compares the profiler's clock with the time of the last task and, past
 * the limit, calls the two actions, by default the game thread report and the host thread dump.
 * The mutex guards the thread handle and the start and stop flags.
 */
#include "glue/freeze_watchdog.h"

#include <cstdlib>

#include "glue/crash_report.h"
#include "glue/freeze_report.h"
#include "glue/profiling.h"
#include "platform/thread_name.h"

namespace glue {

FreezeWatchdog::FreezeWatchdog(Profiler& profiler)
    : FreezeWatchdog(profiler, Actions{[&profiler](double gap_ms) { report_freeze(profiler, gap_ms); },
                                       [] { dump_host_threads(); }}) {}

FreezeWatchdog::FreezeWatchdog(Profiler& profiler, Actions actions, std::chrono::milliseconds poll_interval)
    : profiler_(profiler), actions_(std::move(actions)), poll_interval_(poll_interval) {}

FreezeWatchdog::~FreezeWatchdog() {
    stop();
}

bool FreezeWatchdog::tick() {
    const double now = profiler_.now_ms();
    const double last = profiler_.last_gfx_task_ms();
    // A last time of 0 means no graphics task has been seen yet, so a long start-up is not a
    // freeze. The final test spaces out reports while the same freeze goes on.
    if (last == 0 || now - last <= kFreezeGapMs || now - last_report_ms_ <= kReportSpacingMs) {
        return false;
    }
    actions_.report_freeze(now - last);
    actions_.dump_host_threads();
    last_report_ms_ = now;
    return true;
}

void FreezeWatchdog::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) {
        return;
    }
    started_ = true;
    thread_ = std::thread([this] { run(); });
}

void FreezeWatchdog::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        started_ = true; // a stopped watchdog stays stopped
        // Taking the handle out under the lock lets the join happen without it, which run needs to
        // lock again before it can leave. A second stop finds nothing to join.
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (!thread.joinable()) {
        return;
    }
    // A thread cannot join itself, which happens when a report ends up in the exit handler.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // the process is exiting from within a report; it ends by itself
    } else {
        thread.join();
    }
}

void FreezeWatchdog::run() {
    platform::set_current_thread_name("Freeze Watchdog");
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate: false after a full interval, which leads to a tick, and true
    // once stopping_ is set, which ends the loop at once.
    while (!wake_.wait_for(lock, poll_interval_, [this] { return stopping_; })) {
        // Reports can be slow, so the lock is released to let stop set its flag meanwhile.
        lock.unlock();
        tick();
        lock.lock();
    }
}

namespace {

FreezeWatchdog& process_watchdog() {
    // Never destroyed, like the profiler it watches; the exit handler stops its thread.
    static FreezeWatchdog* const watchdog = new FreezeWatchdog(process_profiler());
    return *watchdog;
}

} // namespace

void start_freeze_watchdog() {
    // The static initializer runs once, so repeated starts register a single exit handler.
    static const bool exit_stop_registered = [] {
        // The watchdog reads guest memory and standard error: it must not outlive them.
        std::atexit([] { stop_freeze_watchdog(); });
        return true;
    }();
    (void)exit_stop_registered;
    process_watchdog().start();
}

void stop_freeze_watchdog() {
    process_watchdog().stop();
}

} // namespace glue
