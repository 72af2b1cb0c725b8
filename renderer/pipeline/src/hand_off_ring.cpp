/*
 * Moves the cursors of a slot ring under one mutex and wakes the waiting threads after each
 * change; the writer blocks while the next slot is unreleased.
 */
#include "vaelo/hand_off_ring.h"

namespace Vaelo {

bool HandOffRing::advanceWriteCursor() {
    // The mask wraps correctly only if slotCount is a power of two: with 4 slots, 3 is followed by
    // 0.
    const std::uint32_t next = (writeCursor + 1) & (slotCount - 1);
    {
        std::unique_lock lock(ringMutex);
        releaseCondition.wait(lock, [&] { return next != releasedCursor || stopped; });
        // Tested again because a stop also ends the wait; a free slot is still taken after a stop.
        if (next == releasedCursor) {
            return false;
        }
        writeCursor = next;
    }
    ringCondition.notify_all();
    return true;
}

std::uint32_t HandOffRing::previousIndex() const {
    return writeCursor == 0 ? slotCount - 1 : writeCursor - 1;
}

void HandOffRing::repeatPrevious() {
    {
        std::lock_guard lock(ringMutex);
        readCursor = previousIndex();
    }
    ringCondition.notify_all();
}

void HandOffRing::advanceReleaseCursor() {
    {
        std::lock_guard lock(ringMutex);
        releasedCursor = (releasedCursor + 1) & (slotCount - 1);
    }
    releaseCondition.notify_all();
}

void HandOffRing::stopRing() {
    {
        std::lock_guard lock(ringMutex);
        running = false;
        stopped = true;
    }
    ringCondition.notify_all();
    releaseCondition.notify_all();
}

// Passing through the mutex lets a waiter that has just tested its condition go to sleep first, so
// it cannot miss the notification.
void wakeUnder(std::mutex& mutex, std::condition_variable& condition) {
    { std::lock_guard lock(mutex); }
    condition.notify_all();
}

} // namespace Vaelo
