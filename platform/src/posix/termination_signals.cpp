#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The handler may only write: the signal's number goes through a pipe to the watching thread.
int pipe_write_end = -1;
std::atomic<void (*)(int)> callback{nullptr};

void on_termination_signal(int signal) {
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe means the watcher has plenty of signals to handle already.
    [[maybe_unused]] const ssize_t written = write(pipe_write_end, &number, 1);
    errno = saved_errno;
}

void watch(int read_end) {
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = read(read_end, &number, 1);
        if (got == 1) {
            callback.load()(number);
        } else if (got == 0 || errno != EINTR) {
            return;
        }
    }
}

bool install() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    pipe_write_end = ends[1];
    try {
        // Lives as long as the process: a signal may come at any moment until the end.
        std::thread(watch, ends[0]).detach();
    } catch (...) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = &on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        if (sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool watch_termination_signals(void (*on_signal)(int signal)) {
    static std::once_flag once;
    static bool installed = false;
    callback.store(on_signal);
    std::call_once(once, [] { installed = install(); });
    return installed;
}

} // namespace platform
