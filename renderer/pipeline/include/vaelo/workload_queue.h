#pragma once

// The ring of four workloads between the State on the display-list thread and the "Vaelo
// Workload" thread. The State fills the slot at the write cursor between two full syncs; the
// producer never makes the write cursor equal to the released cursor, so the thread always owns
// the slots from the read cursor up to the released one.
//
// With the reset cursors (write 0, released 3) the State can commit two workloads and fill a
// third before the thread has finished one; committing that third waits until the first is
// released. A repeated workload is processed again without being released a second time.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vaelo/hand_off_ring.h"
#include "vaelo/workload.h"

namespace Vaelo {

class WorkloadQueue : public HandOffRing {
public:
    WorkloadQueue() : HandOffRing(3) {}
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Returns once no slot is being processed.
    void syncWithThread();
    // Waits until the first frame of workload `id` was rendered, or `running` clears.
    void waitForWorkloadId(std::uint64_t id);
    void setCompletedId(std::uint64_t id);
    // Ends every wait on the queue (producer, thread and id waits) for good; the destructor
    // calls it before anything is freed.
    void stop();

    Workload workloads[slotCount];
    // Id of the last workload whose first frame was rendered.
    std::uint64_t completedId = 0;
    // Present id of the last workload that started a new set of frame counters.
    std::uint64_t lastPresentId = 0;
    std::mutex completedMutex;
    std::condition_variable completedCondition;

    // Held by the workload thread while it handles one slot.
    std::mutex processingMutex;
};

} // namespace Vaelo
