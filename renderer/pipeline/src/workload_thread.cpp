// The workload queue's two threads: "Vaelo Workload", which takes committed workloads from the
// ring, decides how many frames to draw from each against the display rate the user asked for,
// and draws them; and "Vaelo Idle", which keeps the GPU busy while the user wants it to.

#include <algorithm>
#include <cmath>

#include "vaelo/buffer_uploader.h"
#include "vaelo/framebuffer_renderer.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_worker.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/rsp_world_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/thread.h"
#include "vaelo/timestamp.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

void WorkloadQueue::updateConfiguration(WorkloadConfiguration& snapshot) {
    SharedQueueState& shared = *setupRecord.sharedState;
    bool invalidateTargets = false;
    bool configurationChanged = false;
    bool idleWork = false;
    {
        std::lock_guard configurationLock(shared.configurationMutex);
        const bool sizeChanged = shared.swapChainSizeChanged;
        shared.swapChainSizeChanged = false;

        const OutputDescription output = {shared.swapChainWidth, shared.swapChainHeight, shared.displayRefreshRate};
        computeWorkloadConfiguration(shared.userConfig, shared.enhancementConfig, shared.emulatorConfig, output,
                                     snapshot);
        shared.resolutionScale = snapshot.resolutionScale;
        shared.targetRate = snapshot.targetRate;

        // Taken here: a request made while the targets go away below is served by the next workload.
        invalidateTargets = shared.renderTargetsInvalid || sizeChanged;
        shared.renderTargetsInvalid = false;
        configurationChanged = shared.configurationChanged;
        idleWork = shared.userConfig.idleWorkActive;
    }

    // The configuration lock is not held from here on. The present thread takes it before it can
    // show the frames waited for below; and it draws the inspector under the frame mutex taken
    // below, while the inspector, on the game's thread, takes the configuration under the same
    // inspector mutex.
    if (invalidateTargets) {
        {
            // The present thread must have shown every interpolated frame before the targets
            // those frames live in go away.
            std::unique_lock counterLock(shared.counterMutex);
            shared.counterCondition.wait(counterLock, [&] {
                const FrameCounters& counters = shared.frameCounters[shared.currentCounters];
                return counters.presentedFrames >= counters.renderedFrames || !running;
            });
        }
        // The present thread draws its first frame from an ordinary target under the frame
        // mutex, a request that follows no new workload included.
        std::lock_guard frameLock(shared.frameMutex);
        std::lock_guard targetLock(shared.renderTargetMutex);
        if (framebufferCache != nullptr) {
            framebufferCache->clear();
        }
        shared.renderTargetManager.destroyAll();
        shared.framebufferManager.clearCopyTargets();
        shared.interpolationTargets.clear();
    }

    if (configurationChanged) {
        {
            std::lock_guard idleLock(idleMutex);
            idleWorkActive = idleWork;
        }
        idleCondition.notify_all();
    }
}

void WorkloadQueue::acknowledgeConfiguration() {
    SharedQueueState& shared = *setupRecord.sharedState;
    std::lock_guard configurationLock(shared.configurationMutex);
    if (shared.configurationChanged) {
        shared.configurationChanged = false;
        shared.configurationSeen = true;
    }
}

void WorkloadQueue::findPresentableFramebuffers(const Workload& workload, RenderTargetKey& key,
                                                std::int32_t& pairIndex) {
    SharedQueueState& shared = *setupRecord.sharedState;
    std::lock_guard targetLock(shared.renderTargetMutex);
    shared.presentableFramebuffers.clear();
    shared.presentableSet.clear();
    key = {};
    pairIndex = -1;
    // From the last pair back: the framebuffer drawn last is the likeliest to be shown.
    for (std::uint32_t k = workload.pairCount; k-- > 0;) {
        const FramebufferPair& pair = workload.pairs[k];
        if (pair.drawnRect.isEmpty() || shared.presentableSet.contains(pair.colorAddress)) {
            continue;
        }
        // A pair that blends with what the framebuffer held cannot stand for the whole image.
        const bool candidate = pair.noMemoryAlphaRectangle();
        if (candidate) {
            shared.presentableFramebuffers.push_back(pair.colorAddress);
        }
        shared.presentableSet.insert(pair.colorAddress);
        if (candidate && pairIndex < 0) {
            const Framebuffer* framebuffer = shared.framebufferManager.findFramebuffer(pair.colorAddress);
            if (framebuffer != nullptr && framebuffer->presented) {
                key = {pair.colorAddress, pair.colorWidth, pair.colorSize, RenderTarget::ColorType};
                pairIndex = static_cast<std::int32_t>(k);
            }
        }
    }
}

bool WorkloadQueue::startsNewMatchingFrame(const MatchingFrame& current, const Workload& workload, std::uint32_t slot) {
    return !workload.repeat || (!current.workloadIndices.empty() && current.workloadIndices.front() != slot);
}

void WorkloadQueue::threadLoop() {
    Thread::setCurrentThreadName("Vaelo Workload");
    SharedQueueState& shared = *setupRecord.sharedState;
    WorkloadConfiguration snapshot;
    // Ticks count display frames times game frames per second. They are signed: the weights
    // subtract the accumulated from the consumed ticks, which is negative at the first frame of
    // every workload but the first.
    std::int64_t accumulatedTicks = 0;
    std::int64_t consumedTicks = 0;
    std::uint32_t previousRate = 0;
    std::uint32_t previousTargetRate = 0;
    bool waitedForPresent = false;

    while (running) {
        std::uint32_t slot = 0;
        {
            std::unique_lock ringLock(ringMutex);
            ringCondition.wait(ringLock, [&] { return writeCursor != readCursor || !running; });
            if (!running) {
                break;
            }
            slot = readCursor;
            readCursor = (slot + 1) & (slotCount - 1);
        }

        std::unique_lock processingLock(processingMutex);
        Workload& workload = workloads[slot];
        // The workload follows a present; it is not drawn before that present was shown. The wait
        // also ends when this queue stops, whether or not the present queue still runs.
        if (setupRecord.presentQueue != nullptr) {
            setupRecord.presentQueue->waitForPresentId(workload.presentId, running);
        }
        if (!running) {
            break;
        }

        const Timestamp start = Timestamp::now(*clock);
        workloadTimer.start();
        updateConfiguration(snapshot);

        // Matching: the frame built from this workload is matched against the one built before,
        // except that a repeat of the workload the current frame starts with rebuilds in place.
        if (startsNewMatchingFrame(matchingFrames[currentFrameIndex], workload, slot)) {
            previousFrameIndex = currentFrameIndex;
            currentFrameIndex = 1 - currentFrameIndex;
        }
        MatchingFrame* current = &matchingFrames[currentFrameIndex];
        MatchingFrame* previous = &matchingFrames[previousFrameIndex];
        current->build(workloads, &slot, 1);

        RenderTargetKey key;
        std::int32_t pairIndex = -1;
        findPresentableFramebuffers(workload, key, pairIndex);

        // How many frames this workload gives.
        const std::uint32_t rate = workload.gameFrameRate;
        const std::uint32_t targetRate = snapshot.targetRate;
        std::uint32_t frames = 1;
        bool interpolating = false;
        float frameDuration = rate != 0 ? 1.0f / static_cast<float>(rate) : 1.0f / 30.0f;
        bool velocitiesUploaded = false;
        bool tilesMoved = false;
        if (targetRate != 0) {
            matchingTimer.start();
            current->match(setupRecord.worker, workloads, *previous, setupRecord.uploaderB, velocitiesUploaded,
                           tilesMoved);
            matchingTimer.end();
            matchingTimer.log();
            matchingTimer.reset();

            const bool noInterpolation = workload.repeat || rate == 0 || rate >= targetRate || pairIndex < 0;
            if (noInterpolation || targetRate != previousTargetRate || rate != previousRate) {
                accumulatedTicks = 0;
                consumedTicks = 0;
                previousRate = rate;
                previousTargetRate = targetRate;
            }
            if (!noInterpolation) {
                accumulatedTicks += targetRate;
                // Every workload adds more ticks than one frame consumes (rate < targetRate), so
                // at least one frame is due.
                frames =
                    static_cast<std::uint32_t>(std::max<std::int64_t>(1, (accumulatedTicks - consumedTicks) / rate));
                interpolating = true;
                frameDuration = 1.0f / static_cast<float>(targetRate);
                if (frames >= 2 && waitedForPresent) {
                    // The present thread fell behind last time: draw one frame fewer.
                    consumedTicks += rate;
                    frames -= 1;
                    waitedForPresent = false;
                }
            }
        }

        std::uint32_t sampleCount = 1;
        {
            std::lock_guard targetLock(shared.renderTargetMutex);
            shared.gameFrameRate = rate;
            sampleCount = shared.renderTargetManager.getMultisampling().sampleCount;
        }

        // Frame counters: a workload that follows a new present starts the other set, so the
        // present thread can still show the frames of the previous set.
        bool startedNewCounters = false;
        {
            std::unique_lock counterLock(shared.counterMutex);
            if (workload.presentId == lastPresentId) {
                if (interpolating) {
                    shared.counterCondition.wait(counterLock, [&] {
                        const FrameCounters& counters = shared.frameCounters[shared.currentCounters];
                        return !(counters.presentedFrames > 0 && counters.presentedFrames < counters.renderedFrames) ||
                               !running;
                    });
                }
            } else {
                shared.currentCounters ^= 1;
                lastPresentId = workload.presentId;
                startedNewCounters = true;
            }
            shared.frameCounters[shared.currentCounters] = {0, 0, frames, false};
        }

        // Interpolation targets: with one sample the first frame goes to the ordinary targets.
        const std::uint32_t needed = !interpolating || sampleCount < 2 ? frames - 1 : frames;
        if (needed > 0) {
            std::lock_guard targetLock(shared.renderTargetMutex);
            while (shared.interpolationTargets.size() < needed) {
                shared.interpolationTargets.push_back(
                    std::make_unique<RenderTarget>(key.address, RenderTarget::ColorType, RenderMultisampling{},
                                                   shared.renderTargetManager.getUsesHDR()));
            }
        }

        // The frames, paced to the game frame's time budget.
        const std::int64_t budget = rate != 0 ? 1000000 / rate : 0;
        const std::int64_t elapsed0 = start.elapsedMicroseconds(*clock);
        const std::int64_t remaining = budget - elapsed0;
        const std::int64_t slice = remaining / frames;
        std::uint32_t targetIndex = 0;
        std::int64_t totalRenderTime = 0;
        std::int64_t renderedCount = 0;
        bool skipped = false;
        bool stoppedEarly = false;
        for (std::uint32_t i = 0; i < frames && !stoppedEarly && running; i++) {
            if (i > 0 && budget != 0) {
                const std::int64_t spent = start.elapsedMicroseconds(*clock) - elapsed0;
                const std::int64_t averageRender = renderedCount > 0 ? totalRenderTime / renderedCount : 0;
                if (spent > static_cast<std::int64_t>(i) * slice || averageRender + spent > remaining) {
                    consumedTicks += rate;
                    skipped = true;
                    continue;
                }
            }

            WorkloadFrame frame;
            frame.currentFrame = current;
            frame.previousFrame = previous;
            frame.snapshot = &snapshot;
            frame.partial = &workload.partial;
            frame.frameDuration = frameDuration;
            frame.key = key;
            frame.pairIndex = pairIndex;
            frame.velocitiesUploaded = velocitiesUploaded;
            frame.tilesMoved = tilesMoved;
            if (interpolating) {
                const auto weight = [&](std::int64_t ticks) {
                    return std::clamp(static_cast<float>(ticks - accumulatedTicks + targetRate) /
                                          static_cast<float>(targetRate),
                                      0.0f, 1.0f);
                };
                frame.weightStart = weight(consumedTicks);
                frame.weightEnd = weight(consumedTicks + rate);
                consumedTicks += rate;
                if (i > 0 || sampleCount >= 2) {
                    if (startedNewCounters) {
                        // The target may still be on screen from the previous game frame.
                        std::unique_lock counterLock(shared.counterMutex);
                        const FrameCounters& previousCounters = shared.frameCounters[shared.currentCounters ^ 1];
                        if (previousCounters.renderedFrames > targetIndex &&
                            previousCounters.presentedFrames <= targetIndex) {
                            waitedForPresent = true;
                            shared.counterCondition.wait(counterLock, [&] {
                                return previousCounters.presentedFrames > targetIndex || !running;
                            });
                        }
                    }
                    frame.target = shared.interpolationTargets[targetIndex].get();
                    frame.presentIndex = targetIndex + 1;
                    targetIndex++;
                }
            } else if (workload.repeat) {
                frame.weightEnd = workload.partial.repeatWeight;
                frame.weightStart = 1.0f - frame.weightEnd;
            }
            if (!running) {
                break;
            }

            const Timestamp frameStart = Timestamp::now(*clock);
            if (processWorkloadHook) {
                processWorkloadHook(frame);
            } else {
                processWorkload(frame);
            }
            totalRenderTime += frameStart.elapsedMicroseconds(*clock);
            renderedCount++;

            if (i == 0) {
                setCompletedId(workload.workloadId);
            }
            if (interpolating && (i > 0 || sampleCount >= 2)) {
                bool more = false;
                {
                    std::lock_guard ringLock(ringMutex);
                    more = writeCursor != readCursor;
                }
                const std::uint32_t left = frames - (i + 1);
                {
                    std::lock_guard counterLock(shared.counterMutex);
                    FrameCounters& counters = shared.frameCounters[shared.currentCounters];
                    counters.finalFrame = left > 0 && more;
                    counters.renderedFrames += 1;
                    if (left > 0 && more) {
                        // A newer workload waits: give up the remaining frames and their ticks.
                        consumedTicks += static_cast<std::int64_t>(left) * rate;
                        stoppedEarly = true;
                    }
                }
                shared.counterCondition.notify_all();
            }
        }
        if (skipped && !stoppedEarly) {
            {
                std::lock_guard counterLock(shared.counterMutex);
                shared.frameCounters[shared.currentCounters].finalFrame = true;
            }
            shared.counterCondition.notify_all();
        }

        acknowledgeConfiguration();
        if (!workload.repeat) {
            advanceReleaseCursor();
        }
        workloadTimer.end();
        workloadTimer.log();
        workloadTimer.reset();
    }
}

void WorkloadQueue::idleThreadLoop() {
    Thread::setCurrentThreadName("Vaelo Idle");
    while (running) {
        {
            std::unique_lock idleLock(idleMutex);
            idleCondition.wait(idleLock, [&] { return idleWorkActive || !running; });
        }
        if (!running) {
            break;
        }
        // Never in the workload thread's way: when the worker is busy this round is skipped.
        std::unique_lock workerLock(workerMutex, std::try_to_lock);
        if (workerLock.owns_lock()) {
            RenderWorker& worker = *setupRecord.worker;
            const ShaderRecord& idle = setupRecord.shaderLibrary->idle;
            worker.commandList->begin();
            worker.commandList->setPipeline(idle.pipeline.get());
            worker.commandList->setComputePipelineLayout(idle.pipelineLayout.get());
            worker.commandList->dispatch(1, 1, 1);
            worker.commandList->end();
            worker.execute();
            worker.wait();
            workerLock.unlock();
            idleDispatches++;
        }
        idleRounds++;
        Thread::sleepMilliseconds(1);
    }
}

} // namespace Vaelo
