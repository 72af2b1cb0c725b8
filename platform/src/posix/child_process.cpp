/*
 * Runs a function in a forked child process, which the parent can kill or wait for.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

ChildProcess ChildProcess::start(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        // Once the body returns, the child leaves through _exit, which skips the exit handlers and
        // static destructors copied from the parent.
        body();
        ::_exit(0);
    }
    return ChildProcess(pid);
}

// A forked child starts where `start` was called: nothing of the test runs twice.
void ChildProcess::run_if_child(const std::function<void()>&) {}

void ChildProcess::kill() {
    // After reaping, the system may give the id to another process.
    if (!reaped_) {
        ::kill(static_cast<pid_t>(id_), SIGKILL);
    }
}

int ChildProcess::wait() {
    if (reaped_) {
        return 0;
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(id_), &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    if (r < 0) {
        return -1;
    }
    if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL gives -9.
        return -WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace platform
