#include "vaelo/workload_queue.h"

#include "vaelo/framebuffer_renderer.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/rsp_world_processor.h"
#include "vaelo/shared_queue_state.h"

namespace Vaelo {

WorkloadQueue::WorkloadQueue(TimeSource& clock)
    : HandOffRing(3), clock(&clock), processingTimer(120, clock), matchingTimer(120, clock), workloadTimer(120, clock) {
}

WorkloadQueue::~WorkloadQueue() {
    shutdown();
}

void WorkloadQueue::shutdown() {
    stop();
    wakeUnder(idleMutex, idleCondition);
    if (setupRecord.presentQueue != nullptr) {
        wakeUnder(setupRecord.presentQueue->presentedMutex, setupRecord.presentQueue->presentedCondition);
    }
    if (setupRecord.sharedState != nullptr) {
        // The frame-counter waits of the workload thread also end once `running` is clear.
        wakeUnder(setupRecord.sharedState->counterMutex, setupRecord.sharedState->counterCondition);
    }
    if (workloadThread.joinable()) {
        workloadThread.join();
    }
    if (idleThread.joinable()) {
        idleThread.join();
    }
    // A present thread waiting for a workload id returns now.
    wakeUnder(completedMutex, completedCondition);
    // Nothing of this queue waits on the present queue any more, and the destructor's shutdown
    // must not reach it: it may be freed first.
    setupRecord.presentQueue = nullptr;
}

void WorkloadQueue::setup(const WorkloadQueueSetup& setup) {
    setupRecord = setup;
    RenderDevice* device = setup.device;
    rspProcessor = std::make_unique<RSPProcessor>(device);
    rspWorldProcessor = std::make_unique<RSPWorldProcessor>(device);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(device, setup.shaderLibrary);
    framebufferCache = std::make_unique<RenderFramebufferCache>(device);
    viewInterpolator.setup(setup.worker);
    worldInterpolator.setup(setup.worker);
    tileInterpolator.setup(setup.worker);
    running = true;
    // std::thread reports a thread it cannot start as std::system_error; a workload thread
    // already running is stopped and joined by the destructor.
    workloadThread = std::thread(&WorkloadQueue::threadLoop, this);
    idleThread = std::thread(&WorkloadQueue::idleThreadLoop, this);
}

void WorkloadQueue::updateMultisampling() {
    if (framebufferCache != nullptr) {
        framebufferCache->clear();
    }
    workloadRenderTarget.reset();
    if (framebufferRenderer != nullptr) {
        framebufferRenderer->releaseDummyTargets();
    }
}

void WorkloadQueue::syncWithThread() {
    std::lock_guard lock(processingMutex);
}

void WorkloadQueue::waitForWorkloadId(std::uint64_t id) {
    std::unique_lock lock(completedMutex);
    completedCondition.wait(lock, [&] { return completedId >= id || !running; });
}

void WorkloadQueue::waitForWorkloadId(std::uint64_t id, const std::atomic<bool>& waiterRunning) {
    std::unique_lock lock(completedMutex);
    completedCondition.wait(lock, [&] { return completedId >= id || !running || !waiterRunning; });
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
