#include "platform/children_end_with_program.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <mutex>

#include "end_with_parent.h"

namespace platform {

namespace {

// Per thread: how many scopes are open, and the process that last forked on it. Plain values, so
// that the child's handler reads them without any lock or allocation.
thread_local int open_scopes = 0;
thread_local pid_t forking_process = 0;

// Runs in the parent before each fork(), on the thread that forks.
void before_fork() {
    forking_process = ::getpid();
}

// Runs in every child that fork() makes, on the copy of the thread that forked.
void on_forked_child() {
    if (open_scopes > 0) {
        posix::end_with_parent(forking_process);
    }
}

} // namespace

void posix::end_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent ended before the request, no signal would ever come.
    if (::getppid() != parent) {
        ::_exit(127);
    }
}

ForkedChildrenEndWithProgram::ForkedChildrenEndWithProgram() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(&before_fork, nullptr, &on_forked_child); });
    ++open_scopes;
}

ForkedChildrenEndWithProgram::~ForkedChildrenEndWithProgram() {
    --open_scopes;
}

} // namespace platform
