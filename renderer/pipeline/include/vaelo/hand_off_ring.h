#pragma once

// The cursors of a four-slot ring that hands slots from the display-list thread (the producer)
// to one renderer thread (the consumer), shared by the workload and present queues.
//
// The producer fills the slot at `writeCursor` and commits it; the consumer takes slots from
// `readCursor` up to the write cursor and keeps each until it advances `releasedCursor` past
// it. The producer never makes the write cursor equal to the released cursor, so the slots it
// writes are never ones the consumer still reads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vaelo {

class HandOffRing {
public:
    static constexpr std::uint32_t slotCount = 4;

    explicit HandOffRing(std::uint32_t releasedStart) : releasedCursor(releasedStart) {}
    HandOffRing(const HandOffRing&) = delete;
    HandOffRing& operator=(const HandOffRing&) = delete;

    // Commits the slot at the write cursor. While the next slot is still held by the consumer
    // the producer sleeps until a slot is released, instead of polling the cursor (which would
    // take a whole core of a small machine while the GPU catches up). False when the ring
    // stopped during the wait; the slot is then not committed.
    bool advanceWriteCursor();
    // The slot most recently committed.
    std::uint32_t previousIndex() const;
    // Makes the consumer take the last committed slot again; the caller has marked it as a
    // repeat, so the consumer does not release it a second time.
    void repeatPrevious();
    // Hands the oldest kept slot back to the producer.
    void advanceReleaseCursor();

    // Guarded by `ringMutex`. The producer reads `writeCursor` without the lock: only it writes
    // that cursor.
    std::uint32_t readCursor = 0;
    std::uint32_t writeCursor = 0;
    std::uint32_t releasedCursor;
    std::mutex ringMutex;
    // Wakes the consumer when a slot is committed or repeated.
    std::condition_variable ringCondition;
    // Wakes a producer waiting for a slot to be released.
    std::condition_variable releaseCondition;
    // Set while the consumer thread should run; the queues' id waits end when it clears.
    std::atomic<bool> running = false;
    // Set once by `stopRing`; ends the producer's wait for a free slot.
    std::atomic<bool> stopped = false;

protected:
    ~HandOffRing() = default;
    // Clears `running`, sets `stopped` and wakes the producer and the consumer. The flags change
    // under `ringMutex`, so a thread between its check and its wait cannot miss the wake-up.
    void stopRing();
};

// Wakes the waiters of `condition` after an empty critical section of `mutex`: a waiter that
// checked its predicate before a flag changed is then already waiting and gets the wake-up.
void wakeUnder(std::mutex& mutex, std::condition_variable& condition);

} // namespace Vaelo
