/*
 * Stops the console threads by raising the exit flag, waking waiters and polling the turn count,
 * then resets the shared scheduler state.
 */
#include "thalvix/console_shutdown.h"

#include "console_thread_state.h"
#include "external_message_queue.h"
#include "thalvix/exit_flag.h"

#include <thread>

namespace thalvix {
namespace {

constexpr std::chrono::milliseconds kShutdownPollInterval{1};

} // namespace

bool shutdown_console_threads(std::chrono::milliseconds timeout) {
    // Set before the wake-ups, since a woken thread tests the flag to decide whether to park.
    exit_flag().store(true);
    detail::release_boot_contexts();
    // Only the console thread that holds the turn can be waiting for an external message.
    detail::external_queue().wake();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is tested before the deadline, so a zero timeout still succeeds when no turn is
    // held.
    while (detail::turn_holders() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kShutdownPollInterval);
    }
    return true;
}

// Needs every turn released first, as the run queue head has no lock.
void forget_console_threads() {
    detail::run_queue_head() = 0;
    BlockingQueue<QueuedMessage>& queue = detail::external_queue();
    QueuedMessage discarded{};
    while (queue.size_approx() > 0) {
        queue.try_dequeue(discarded);
    }
    exit_flag().store(false);
}

} // namespace thalvix
