#pragma once

// The freeze watchdog of the profiler: a thread that wakes every half second and reports a
// freeze when no graphics task has arrived for four seconds: the game threads' state, then
// the host threads' stacks. Reports are at least ten seconds apart.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace glue {

class Profiler;

class FreezeWatchdog {
public:
    static constexpr double kFreezeGapMs = 4000.0;
    static constexpr double kReportSpacingMs = 10000.0;
    static constexpr std::chrono::milliseconds kPollInterval{500};

    struct Actions {
        std::function<void(double gap_ms)> report_freeze;
        std::function<void()> dump_host_threads;
    };

    // Default actions: the freeze report of `profiler` and the host-thread stacks.
    explicit FreezeWatchdog(Profiler& profiler);
    FreezeWatchdog(Profiler& profiler, Actions actions, std::chrono::milliseconds poll_interval = kPollInterval);
    ~FreezeWatchdog();
    FreezeWatchdog(const FreezeWatchdog&) = delete;
    FreezeWatchdog& operator=(const FreezeWatchdog&) = delete;

    // One check at the profiler's current time; true when it reported. The first graphics
    // task must have arrived, and the process must be more than ten seconds old.
    bool tick();

    // Starts the thread (only the first call does). stop() wakes it and waits until it has
    // ended, finishing a report in progress first; it cannot be started again.
    void start();
    void stop();

private:
    void run();

    Profiler& profiler_;
    Actions actions_;
    std::chrono::milliseconds poll_interval_;
    double last_report_ms_ = 0; // touched by the watchdog thread only

    std::mutex mutex_; // guards the flags and the thread object
    std::condition_variable wake_;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The process's watchdog, over the process's profiler. The first start also arranges a stop
// at normal process exit.
void start_freeze_watchdog();
void stop_freeze_watchdog();

} // namespace glue
