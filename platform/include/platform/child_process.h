#pragma once

// A copy of the running process that executes one function, for tests that must end a
// writer abruptly (as a crash or a killed program would) and then inspect what it left.

#include <functional>

namespace platform {

class ChildProcess {
public:
    // Runs `body` in a child process that starts as a copy of this one and ends with status
    // 0 when `body` returns (no exit handlers or static destructors run in the child). Only
    // the calling thread exists in the child, so call this while no other thread of the
    // process may hold a lock the body needs (in practice: from a single-threaded test).
    // Throws std::system_error when the process cannot be created.
    static ChildProcess start(const std::function<void()>& body);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child that is still running.
    ~ChildProcess();

    // Ends the child at once, wherever it is, without giving it a chance to clean up.
    void kill();
    // Waits for the child to end. Returns its exit status, or minus the number of the signal
    // that ended it.
    int wait();

private:
    explicit ChildProcess(long id) : id_(id) {}
    long id_;
    bool reaped_ = false;
};

} // namespace platform
