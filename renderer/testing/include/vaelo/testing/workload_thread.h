#pragma once

// The workload thread as the renderer application starts it, for tests that run the real thread:
// a "Workload Graphics" worker and three buffer uploaders of its own, and a queue set up with them
// (which starts the queue's thread). The queue stops (shutdown, or freed) before these go.
//
// Header only: test programs that include it link the frame pipeline.

#include <memory>

#include "vaelo/buffer_uploader.h"
#include "vaelo/render_worker.h"
#include "vaelo/workload_queue.h"

namespace Vaelo::testing {

struct WorkloadThread {
    explicit WorkloadThread(RenderDevice* device) : device(device) {
        worker = std::make_unique<RenderWorker>(device, "Workload Graphics", RenderCommandListType::DIRECT);
        for (auto& uploader : uploaders) {
            uploader = std::make_unique<BufferUploader>(device);
        }
    }
    WorkloadThread(const WorkloadThread&) = delete;
    WorkloadThread& operator=(const WorkloadThread&) = delete;

    // Sets `queue` up with this worker and these uploaders, which starts its thread. Without a
    // texture cache the thread draws no call that samples TMEM.
    void start(WorkloadQueue& queue, PresentQueue& presentQueue, SharedQueueState& sharedState,
               const ShaderLibrary& shaderLibrary, ShaderCache* shaderCache = nullptr,
               TextureCache* textureCache = nullptr) const {
        WorkloadQueueSetup setup;
        setup.device = device;
        setup.worker = worker.get();
        setup.uploaderA = uploaders[0].get();
        setup.uploaderB = uploaders[1].get();
        setup.uploaderC = uploaders[2].get();
        setup.presentQueue = &presentQueue;
        setup.sharedState = &sharedState;
        setup.shaderCache = shaderCache;
        setup.textureCache = textureCache;
        setup.shaderLibrary = &shaderLibrary;
        queue.setup(setup);
    }

    RenderDevice* const device;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> uploaders[3];
};

} // namespace Vaelo::testing
