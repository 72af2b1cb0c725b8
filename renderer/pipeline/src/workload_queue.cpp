#include "vaelo/workload_queue.h"

namespace Vaelo {

WorkloadQueue::~WorkloadQueue() {
    stop();
}

void WorkloadQueue::syncWithThread() {
    std::lock_guard lock(processingMutex);
}

void WorkloadQueue::waitForWorkloadId(std::uint64_t id) {
    std::unique_lock lock(completedMutex);
    completedCondition.wait(lock, [&] { return completedId >= id || !running; });
}

void WorkloadQueue::setCompletedId(std::uint64_t id) {
    {
        std::lock_guard lock(completedMutex);
        completedId = id;
    }
    completedCondition.notify_all();
}

void WorkloadQueue::stop() {
    stopRing();
    wakeUnder(completedMutex, completedCondition);
}

} // namespace Vaelo
