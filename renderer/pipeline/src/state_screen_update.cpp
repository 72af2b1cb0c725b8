// The screen update: at every VI update of the game the State decides whether anything visible
// changed and, when it did, queues a present request for the present thread, first bringing what
// the CPU drew into the displayed framebuffer to the GPU. While the debugger holds the frame, the
// last workload and request are rendered and shown again with the current view settings.

#include <mutex>

#include <xxhash.h>

#include "vaelo/present_queue.h"
#include "vaelo/render_worker.h"
#include "vaelo/state.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

void State::fillWorkloadHeader(Workload* workload, bool repeat) {
    workloadId++;
    workload->workloadId = workloadId;
    workload->presentId = presentId;
    workload->partial.viewDepthBuffer = debugger.viewDepthBuffer ? 1 : 0;
    workload->partial.lastPairIndex = debugger.viewFramebuffer;
    workload->partial.viewAddress = debugger.viewAddress;
    workload->partial.lastCallIndex = debugger.viewDrawCall;
    workload->partial.repeatWeight = debugger.interpolationWeight;
    workload->freeCamera = debugger.camera;
    workload->repeat = repeat;
}

void State::fillPresentHeader(PresentRequest* request, bool repeat) {
    presentId++;
    request->presentId = presentId;
    request->workloadId = workloadId;
    request->isRepeat = repeat;
    request->overrideAddress = debugger.viewAddress;
    request->useOverrideAddress = debugger.viewFramebuffer >= 0;
}

bool State::uploadDisplayedChanges(Framebuffer& framebuffer, std::uint64_t hash, PresentRequest& request) {
    PresentQueue& presentQueue = *setupInfo.presentQueue;
    RenderWorker* worker = setupInfo.framebufferWorker;
    {
        RenderWorkerExecution execution(worker);
        // Released before the execution ends: the present thread only waits for the lock while
        // the operations are recorded, never for the GPU.
        std::lock_guard lock(presentQueue.operationsMutex);
        Framebuffer* records[] = {&framebuffer};
        std::vector<std::uint32_t> dropped;
        framebufferManager.uploadRDRAMChanges(worker, records, presentQueue.operationChangePool, rdram, false,
                                              request.operations, dropped, setupInfo.shaderLibrary);
        framebufferManager.processOperations(worker, presentQueue.operationChangePool, nullptr, setupInfo.shaderLibrary,
                                             setupInfo.textureCache, request.operations, renderTargetManager,
                                             float4{1.0f, 1.0f, 0.0f, 0.0f}, 0, fullSyncCount);
    }
    if (!request.operations.empty() && request.operations.front().type == FramebufferOperation::ChangeDraw) {
        framebuffer.rdramHash = hash;
        return true;
    }
    // Nothing was uploaded: the hash stays, so the next update tries again.
    request.operations.clear();
    return false;
}

void State::updateScreen(const VI& vi, bool fromFullSync) {
    WorkloadQueue& workloadQueue = *setupInfo.workloadQueue;
    PresentQueue& presentQueue = *setupInfo.presentQueue;
    if (debugger.paused && !fromFullSync) {
        // The frame is held: render and show the last one again with the current view. The game
        // editor runs only once both queues are idle, as the debugger rewrites the tint words of
        // the very workload the workload thread draws.
        workloadQueue.waitForWorkloadId(workloadId);
        presentQueue.waitForPresentId(presentId);
        workloadQueue.syncWithThread();
        presentQueue.syncWithThread();
        if (setupInfo.userConfig != nullptr && setupInfo.userConfig->developerMode) {
            inspect();
        }
        fillWorkloadHeader(&workloadQueue.workloads[workloadQueue.previousIndex()], true);
        fillPresentHeader(&presentQueue.requests[presentQueue.previousIndex()], true);
        workloadQueue.repeatPrevious();
        presentQueue.repeatPrevious();
        if (debugger.paused) {
            return;
        }
    }

    PresentRequest& request = presentQueue.requests[presentQueue.writeCursor];
    request.rdramCopy.clear();
    request.operations.clear();
    const bool presentEarly =
        !presentQueue.forceRDRAMPresent && setupInfo.enhancementConfig != nullptr &&
        setupInfo.enhancementConfig->presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly;
    const std::uint32_t address = vi.framebufferAddress();
    const VI::Size size = vi.framebufferSize();
    const std::uint8_t siz = vi.pixelSize();
    const bool visible = vi.visible() && vi.originCoversSkippedLines();

    bool viChanged = false;
    if (!fromFullSync) {
        viChanged = vi.differs(lastVI);
        lastVI = vi;
        if (visible && viChanged) {
            viChangeTimer.logAndRestart();
            viHistory.pushVI(vi, size.width);
            viHistory.pushVICount(static_cast<std::uint32_t>(viChangeCount + 1));
            viChangeCount = 0;
        } else if (visible) {
            viChangeCount++;
        }
        if (presentEarly) {
            return;
        }
    }

    screenTimer.start();
    bool cpuChanged = false;
    bool displayChanged = false;
    bool redrawn = false;
    if (visible) {
        Framebuffer* framebuffer = framebufferManager.findFramebuffer(address);
        if (framebuffer != nullptr && framebuffer->width == size.width && framebuffer->siz == siz) {
            const std::uint64_t hash =
                framebufferManager.hashSpan(rdram, framebuffer->addressStart, framebuffer->rdramByteSize);
            if (hash != framebuffer->rdramHash) {
                cpuChanged = uploadDisplayedChanges(*framebuffer, hash, request);
            }
            // A frame that was not written back leaves RDRAM as it was: that the game drew the
            // displayed framebuffer again shows only in its write stamp.
            redrawn =
                framebuffer->writeCounter > presentedWriteStamp && framebuffer->writeCounter <= unwrittenWriteStamp;
        }
        if (siz >= 2) {
            const std::uint64_t bytes = (std::uint64_t{size.width} * size.height) << (siz - 1);
            // A picture that does not lie inside RDRAM has no copy to show.
            const std::uint8_t* image =
                bytes <= UINT32_MAX ? fromRDRAM(address, static_cast<std::uint32_t>(bytes)) : nullptr;
            if (image != nullptr) {
                request.rdramCopy.assign(image, image + bytes);
                const std::uint64_t hash = XXH3_64bits(request.rdramCopy.data(), request.rdramCopy.size());
                displayChanged = hash != displayedHash;
                displayedHash = hash;
            }
        }
    }

    if (viChanged || cpuChanged || fromFullSync || displayChanged || redrawn) {
        request.vi = vi;
        fillPresentHeader(&request, false);
        presentedWriteStamp = committedWriteStamp;
        presentQueue.advanceWriteCursor();
        if (!viChanged && !cpuChanged && !fromFullSync) {
            // The game redrew the picture without touching the VI: the counts still see a frame.
            viHistory.pushVICount(static_cast<std::uint32_t>(viChangeCount));
            viChangeCount = 0;
        }
    }
    screenTimer.end();
}

} // namespace Vaelo
