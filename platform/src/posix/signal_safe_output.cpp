/*
 * Sends the collected line to standard error with plain write calls, which a signal handler may
 * make, and restores errno for the interrupted code.
 */
#include "platform/signal_safe_output.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

void SignalSafeLine::flush() {
    const int saved_errno = errno;
    std::size_t done = 0;
    while (done < length_) {
        const ssize_t n = ::write(STDERR_FILENO, buffer_ + done, length_ - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The unwritten rest is dropped, as length_ is reset either way.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    length_ = 0;
    errno = saved_errno;
}

} // namespace platform
