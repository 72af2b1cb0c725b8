/*
 * Lets other threads wait until a present id is published or the queue stops, and wait out the
 * request in hand.
 */
#include "vaelo/present_queue.h"

namespace Vaelo {

void PresentQueue::syncWithThread() {
    // threadLoop holds this mutex for a whole request, so acquiring it once is the wait.
    std::lock_guard lock(presentMutex);
}

void PresentQueue::waitForPresentId(std::uint64_t id) {
    std::unique_lock lock(presentedMutex);
    presentedCondition.wait(lock, [&] { return presentedId >= id || !running; });
}

void PresentQueue::waitForPresentId(std::uint64_t id, const std::atomic<bool>& waiterRunning) {
    std::unique_lock lock(presentedMutex);
    // Clearing waiterRunning wakes nobody by itself: presentedCondition must be notified
    // afterwards.
    presentedCondition.wait(lock, [&] { return presentedId >= id || !running || !waiterRunning; });
}

void PresentQueue::setPresentedId(const PresentRequest& request) {
    {
        std::lock_guard lock(presentedMutex);
        presentedId = request.presentId;
    }
    presentedCondition.notify_all();
}

void PresentQueue::stop() {
    stopRing();
    wakeUnder(presentedMutex, presentedCondition);
}

} // namespace Vaelo
