#pragma once

// A copy of the running process that executes one function, for tests that must end a
// writer abruptly (as a crash or a killed program would) and then inspect what it left.
//
// On POSIX the child is forked. Windows has no fork: there the child is the test program
// started again to run the current test alone (with the same shuffle seed), told through an
// environment variable which test and which call of `start` it stands for. It runs the test
// from its start up to that call, runs `body` there and ends; the calls of `start` before it
// start nothing in the child and give a child that has ended with status 0. So on Windows,
// the code of a test before a call runs again in the child, and must give the same state
// there (a ScratchFolder keeps the parent's folder in the child and does not empty it); a
// test whose code before the call cannot run twice calls run_if_child first. A body cannot
// start children of its own there. This needs a test program of googletest (plixo_add_test links
// the platform_child_process library there).

#include <cstdint>
#include <functional>

#ifdef _WIN32
#include <cstdlib>
#endif

namespace platform {

class ChildProcess {
public:
    // Runs `body` in a child process that starts as a copy of this one and ends with status
    // 0 when `body` returns (no exit handlers or static destructors run in the child). Only
    // the calling thread exists in the child, so call this while no other thread of the
    // process may hold a lock the body needs (in practice: from a single-threaded test).
    // Throws std::system_error when the process cannot be created.
    static ChildProcess start(const std::function<void()>& body);

    // For a test whose every call of `start` runs the same `body` (reading what it needs from
    // files, not from the test's variables): in a child started again for such a call, runs
    // `body` at once and ends the process, so that the test's code before the call does not
    // run twice. Does nothing anywhere else (always on POSIX).
    static void run_if_child(const std::function<void()>& body);

#ifdef _WIN32
    // The variable that tells a child on Windows what it stands for: "<process id of the
    // test program that started it> <number of the call of start in the test, from 1>
    // <the test's full name>".
    static constexpr const char* kEnvironmentVariable = "PLIXO_CHILD_PROCESS";

    // In a child started again on Windows, the process id of the test program that started
    // it; 0 in any other process.
    static long parent_id() {
        const char* value = std::getenv(kEnvironmentVariable);
        return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
    }
#endif

    ChildProcess(ChildProcess&& other) noexcept : id_(other.id_), reaped_(other.reaped_) {
        other.reaped_ = true;
    }
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child that is still running.
    ~ChildProcess() {
        if (!reaped_) {
            kill();
            wait();
        }
    }

    // Ends the child at once, wherever it is, without giving it a chance to clean up.
    void kill();
    // Waits for the child to end. Returns its exit status, or minus the number of the signal
    // that ended it: -9 (SIGKILL's) after kill, on Windows too, where a crash gives the
    // exception code (negative) instead. A child on Windows that ended its test without
    // reaching its call of `start` gives 125.
    int wait();

private:
    explicit ChildProcess(std::intptr_t id, bool reaped = false) : id_(id), reaped_(reaped) {}
    // The process id on POSIX, the process handle on Windows.
    std::intptr_t id_;
    bool reaped_ = false;
};

} // namespace platform
