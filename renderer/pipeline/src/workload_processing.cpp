// One rendered frame of the workload thread: makes sure every framebuffer pair of the frame's
// workloads has colour and depth targets large enough for the output resolution, brings what
// the framebuffers received from elsewhere into those targets, records the framebuffer
// renderer's passes on the "Workload Graphics" worker, executes them and waits for the GPU.

#include <algorithm>
#include <cmath>

#include "platform/thread_exit.h"
#include "vaelo/buffer_uploader.h"
#include "vaelo/framebuffer_renderer.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_worker.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/rsp_world_processor.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

namespace {

// Per-thread scratch, emptied and reused for every workload.
struct ProcessingScratch {
    // Targets whose textures were made again for the current workload. processWorkload fills the
    // set while sizing and drawPair reads it through the same per-thread object, so it has to stay
    // intact until the workload is recorded.
    std::unordered_set<RenderTarget*> resizedTargets;
    // Colour and depth targets that are drawn together, noted so that the depth can be matched to
    // the colour's final size once every pair has been sized.
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
    std::vector<BufferUploader*> uploaders;
    std::vector<BufferUpload> uploads;
};

ProcessingScratch& processingScratch() {
    return platform::thread_object<ProcessingScratch>();
}

// A framebuffer rectangle (10.2) at the target's resolution, as the modified areas are kept.
FixedRect scaledRect(const FixedRect& rect, const float4& scale) {
    return rect.scaled(scale.x, scale.y);
}

} // namespace

// Works out the framebuffers, targets, scale and size of pair k and leaves them in the context.
// False means the pair drew nothing; apart from the scale, the context then still describes an
// earlier pair and must not be used. The context has room for one pair only, so processWorkload
// calls this again in each of its three passes: sizing, preparing and recording.
bool WorkloadQueue::setupPairTargets(PairContext& context, std::uint32_t k) {
    // The halving and rounding below change this copy, so each call has to start again from the
    // snapshot's scale.
    context.scale = context.snapshot->resolutionScale;
    const FramebufferPair& pair = context.workload->pairs[k];
    if (pair.drawnRect.isEmpty()) {
        return false;
    }
    FramebufferManager& framebuffers = *context.framebufferManager;
    RenderTargetManager& targets = *context.renderTargetManager;
    context.colorFramebuffer = nullptr;
    context.depthFramebuffer = nullptr;
    context.colorTarget = nullptr;
    context.depthTarget = nullptr;
    context.width = pair.colorWidth;
    // The lowest drawn line decides the height, so two pairs on one framebuffer can ask for
    // different heights. A negative bottom becomes 0 before the cast to unsigned.
    context.height = static_cast<std::uint32_t>(std::max(pair.drawnRect.bottom(1), 0));

    // Interlaced and high-resolution images are already twice the console's usual height; they
    // are drawn at half the scale so that their targets stay the size of the others.
    std::uint32_t downsample = context.snapshot->downsampleMultiplier;
    // For example, 480 lines at scale 4 drop to scale 2 and take 960 rows, as many as 240 lines at
    // scale 4, and a downsample multiplier of 4 drops to 2. Neither scale can fall below 1 through
    // this, nor can the multiplier.
    if (context.height >= 360 && context.scale.y >= 2.0f) {
        context.scale.x = std::max(1.0f, context.scale.x / 2.0f);
        context.scale.y = std::max(1.0f, context.scale.y / 2.0f);
        downsample = downsample < 2 ? 1 : downsample / 2;
    }

    // A depth-only pair draws a depth image at its colour address. That address is therefore
    // registered as the depth framebuffer, and the pair has no colour framebuffer at all.
    const bool depthOnly = (pair.flags & FramebufferPair::depthOnlyFlag) != 0;
    if (pair.usesDepthCompare || pair.usesDepthUpdate || depthOnly) {
        context.depthFramebuffer = &framebuffers.updateFramebuffer(depthOnly ? pair.colorAddress : pair.depthAddress, 2,
                                                                   context.width, context.height);
        context.depthFramebuffer->usedAsDepth = true;
    }
    if (!depthOnly) {
        context.colorFramebuffer =
            &framebuffers.updateFramebuffer(pair.colorAddress, pair.colorSize, context.width, context.height);
    }

    // The context is reused from pair to pair, so the key is emptied first; otherwise a pair
    // without colour or depth would carry half of the last pair's key.
    context.framebufferKey = {};
    if (context.colorFramebuffer != nullptr) {
        const Framebuffer& color = *context.colorFramebuffer;
        context.framebufferKey.colorTargetKey = {color.addressStart, color.width, color.siz, RenderTarget::ColorType};
        context.colorTarget = targets.get(context.framebufferKey.colorTargetKey);
        // While the override is in place, the same colour key can stand for a different target on
        // each presented frame. The present index keeps their cached framebuffers apart.
        if (context.interpolationTarget != nullptr && context.colorTarget == context.interpolationTarget) {
            context.framebufferKey.discriminator = context.presentIndex;
        }
    }

    // The size is computed from the rounded scale, and the same rounded scale is stored in the
    // targets below, so the order of these two calls matters.
    roundResolutionScale(context.width, context.scale);
    scaledRenderTargetSize(context.width, context.height, {context.scale.x, context.scale.y}, context.scaledWidth,
                           context.scaledHeight, context.misalignment);

    if (context.depthFramebuffer != nullptr) {
        const Framebuffer& depth = *context.depthFramebuffer;
        context.framebufferKey.depthTargetKey = {depth.addressStart, depth.width, depth.siz, RenderTarget::DepthType};
        context.depthTarget = targets.get(context.framebufferKey.depthTargetKey);
        context.depthTarget->resolutionScale = context.scale;
        // Taking the larger of the needed and the present size means that a small pair does not
        // shrink a target that a taller pair has already drawn to. It also gives colour and depth
        // of one pair the same size.
        context.scaledWidth = std::max(context.scaledWidth, context.depthTarget->width);
        context.scaledHeight = std::max(context.scaledHeight, context.depthTarget->height);
    }
    if (context.colorTarget != nullptr) {
        context.scaledWidth = std::max(context.scaledWidth, context.colorTarget->width);
        context.scaledHeight = std::max(context.scaledHeight, context.colorTarget->height);
    }
    // The colour target carries the pair's scale, downsampling and misalignment; the depth target
    // takes that part when there is no colour.
    RenderTarget* main = context.colorTarget != nullptr ? context.colorTarget : context.depthTarget;
    if (main != nullptr) {
        main->resolutionScale = context.scale;
        main->downsampleMultiplier = downsample;
        main->horizontalMisalignment = context.misalignment;
        // This is what the misalignment lacks to a full scaled pixel: at a vertical scale of 3 and
        // a misalignment of 1 it is 2. With no misalignment it is 0, not 3.
        main->boxFilterMisalignment = context.misalignment != 0
                                          ? static_cast<std::int32_t>(std::lround(context.scale.y)) -
                                                static_cast<std::int32_t>(context.misalignment)
                                          : 0;
    }
    return true;
}

// Draws the frame's workloads one after the other. For each of them all targets get their final
// size first, then the cached framebuffers of resized targets are dropped, then the pairs are
// prepared, and only then is the command list recorded and run. The preparing pass fetches
// framebuffers for the targets, so a target resized after it would leave them out of date.
void WorkloadQueue::processWorkload(const WorkloadFrame& frame) {
    SharedQueueState& shared = *setupRecord.sharedState;
    RenderWorker* worker = setupRecord.worker;
    const ShaderLibrary* library = setupRecord.shaderLibrary;
    TextureCache* textureCache = setupRecord.textureCache;
    FramebufferManager& framebuffers = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const WorkloadConfiguration& snapshot = *frame.snapshot;
    MatchingFrame& current = *frame.currentFrame;
    const bool previousValid = frame.previousFrame != nullptr && frame.previousFrame->valid;

    // The present step reads the same framebuffers and targets under this mutex.
    std::lock_guard frameLock(shared.frameMutex);
    const RenderMultisampling multisampling = targets.getMultisampling();
    processingTimer.start();

    // The interpolated transforms of this frame.
    const InterpolationContext interpolation = {
        worker, this, &current, frame.previousFrame, frame.weightEnd, frame.weightStart, snapshot.aspectScale};
    // The view transforms are also needed without a previous frame when the picture is wider or
    // narrower than the console's. The tolerance keeps a rounding error in the aspect quotient
    // from counting as a difference.
    const bool viewStep =
        std::fabs(snapshot.aspectScale - 1.0f) > 1e-6f || previousValid || current.usesFreeCamera(workloads);
    if (viewStep) {
        viewInterpolator.process(interpolation);
        viewInterpolator.upload(interpolation);
    }
    if (previousValid) {
        worldInterpolator.process(interpolation);
        worldInterpolator.upload(interpolation);
    }
    if (frame.tilesMoved) {
        tileInterpolator.process(interpolation);
        tileInterpolator.upload(interpolation);
    }

    framebuffers.resetFrameStatistics();
    // With one sample the chosen framebuffer is drawn straight into the interpolation target.
    const bool overrideSet = multisampling.sampleCount < 2 && frame.target != nullptr;
    // The override must be set before the first setupPairTargets, because it acts on the targets
    // looked up there. It is removed after the last workload, so that the key leads to the regular
    // target again. With two or more samples drawPair resolves into the frame's target instead.
    if (overrideSet) {
        targets.setOverride(frame.key, frame.target);
    }

    bool firstWorkload = true;
    for (std::uint32_t slot : current.workloadIndices) {
        Workload& workload = workloads[slot];
        ProcessingScratch& work = processingScratch();

        // The same workload may be drawn for several frames, so the outputs are rewound before
        // each prepare; otherwise the fill level of the last drawing would still stand.
        workload.resetProcessOffsets();
        rspProcessor->prepare({worker, &workload.drawData, &workload.gpuBuffers, &workload.rspOutputs,
                               frame.weightStart, frame.weightEnd});
        if (previousValid) {
            workload.resetWorldOffsets();
            rspWorldProcessor->prepare({worker, &workload.drawData, &workload.gpuBuffers, &workload.rspOutputs,
                                        frame.weightStart, frame.weightEnd});
        }

        PairContext context;
        context.workload = &workload;
        context.snapshot = &snapshot;
        context.framebufferManager = &framebuffers;
        context.renderTargetManager = &targets;
        context.interpolationTarget = frame.target;
        context.presentIndex = frame.presentIndex;

        work.resizedTargets.clear();
        work.targetPairs.clear();
        // The inspector may name a pair or a call past the workload's; those draw everything.
        std::uint32_t lastPair = workload.pairCount;
        // The index is inclusive and becomes a count: with 5 pairs, index 2 gives 3 pairs and
        // index 9 gives min(5, 10) = 5. A negative index sets no limit. The call limit below works
        // in the same way.
        if (frame.partial != nullptr && frame.partial->lastPairIndex >= 0) {
            lastPair = std::min(lastPair, static_cast<std::uint32_t>(frame.partial->lastPairIndex) + 1);
        }
        std::uint32_t lastCall = workload.drawCallCount;
        if (frame.partial != nullptr && frame.partial->lastCallIndex >= 0) {
            lastCall = std::min(lastCall, static_cast<std::uint32_t>(frame.partial->lastCallIndex) + 1);
        }

        // Sizing pass. It covers all pairs before any is prepared, since several pairs can share a
        // target and a later one may need it larger.
        for (std::uint32_t k = 0; k < lastPair; k++) {
            if (!setupPairTargets(context, k)) {
                continue;
            }
            for (Framebuffer* framebuffer : {context.colorFramebuffer, context.depthFramebuffer}) {
                if (framebuffer != nullptr) {
                    framebuffer->storage.tidy();
                }
            }
            if (context.colorTarget != nullptr &&
                context.colorTarget->resize(worker, context.scaledWidth, context.scaledHeight)) {
                work.resizedTargets.insert(context.colorTarget);
            }
            if (context.depthTarget == nullptr) {
                if (context.colorTarget != nullptr) {
                    // A colour pair without depth borrows this depth target. It is made on first
                    // need and kept by the queue, so later pairs and workloads only have to resize
                    // it.
                    if (workloadRenderTarget == nullptr) {
                        workloadRenderTarget = std::make_unique<RenderTarget>(0, RenderTarget::DepthType, multisampling,
                                                                              targets.getUsesHDR());
                        workloadRenderTarget->setupDepth(worker, context.scaledWidth, context.scaledHeight);
                        work.resizedTargets.insert(workloadRenderTarget.get());
                    } else if (workloadRenderTarget->resize(worker, context.scaledWidth, context.scaledHeight)) {
                        work.resizedTargets.insert(workloadRenderTarget.get());
                    }
                    work.targetPairs.emplace_back(context.colorTarget, workloadRenderTarget.get());
                }
            } else {
                if (context.colorTarget != nullptr) {
                    work.targetPairs.emplace_back(context.colorTarget, context.depthTarget);
                }
                if (context.depthTarget->resize(worker, context.scaledWidth, context.scaledHeight)) {
                    work.resizedTargets.insert(context.depthTarget);
                }
            }
            FramebufferPair& pair = workload.pairs[k];
            for (std::vector<FramebufferOperation>& operations : pair.fbOperations) {
                framebuffers.prepareOperations(worker, operations, context.scale, targets, work.resizedTargets);
            }
        }
        // A depth target is drawn with every colour target of its size class, so it grows to
        // the largest of them; the dummy depth thereby fits every pair without depth.
        for (const auto& [color, depth] : work.targetPairs) {
            if (depth->resize(worker, color->width, color->height)) {
                work.resizedTargets.insert(depth);
            }
        }
        // Cached framebuffers of a resized target still refer to its old textures. They have to go
        // before the preparing pass asks the cache for framebuffers again.
        for (RenderTarget* target : work.resizedTargets) {
            framebufferCache->removeTarget(target);
        }

        work.uploaders.clear();
        if (textureCache != nullptr) {
            // The matching decrement comes after the wait for the GPU, so the lock spans the
            // resolving of tiles, the recording and the execution of this workload.
            textureCache->incrementLock();
        }
        framebufferRenderer->updateTextureSlots(textureCache);
        // Dropped once, by the first frame drawn from the workload: the frames drawn from it
        // again (interpolated or repeated) keep the records that frame made and the marks the
        // present thread left on them.
        for (std::uint32_t k = 0; k < lastPair; k++) {
            std::vector<std::uint32_t>& discarded = workload.pairs[k].discardedAddresses;
            framebuffers.eraseFramebuffers(discarded);
            discarded.clear();
        }
        // This is the queue's own pool. The workload has another one, which drawPair and the
        // framebuffer operations use and which Workload::reset releases.
        changePool.releaseAll();
        framebuffers.resetReinterpretSets();
        framebufferRenderer->resetForWorkload(worker, ubershadersVisible, workload.ditherNoiseStrength, multisampling);

        std::uint32_t callsBefore = 0;
        for (std::uint32_t k = 0; k < lastPair; k++) {
            const FramebufferPair& pair = workload.pairs[k];
            // The call limit counts across pairs, skipped ones included. With a limit of 10 and
            // pairs of 6 and 8 calls, the first draws 6, the second min(8, 4) = 4 and any later
            // pair 0. The comparison keeps the unsigned subtraction from wrapping.
            const std::uint32_t callsLeft = lastCall > callsBefore ? lastCall - callsBefore : 0;
            callsBefore += pair.drawCallCount;
            if (!setupPairTargets(context, k)) {
                continue;
            }
            // The sizing pass has already made the borrowed depth target for pairs that come here
            // without their own.
            RenderTarget* depth = context.depthTarget != nullptr ? context.depthTarget : workloadRenderTarget.get();
            FramebufferPairInput input;
            input.worker = worker;
            input.targets = &framebufferCache->get(context.framebufferKey, context.colorTarget, depth);
            input.workload = &workload;
            input.pairIndex = k;
            input.nativeWidth = context.width;
            input.targetWidth = context.scaledWidth;
            input.targetHeight = context.scaledHeight;
            input.shaderCache = setupRecord.shaderCache;
            input.resolutionScale = {context.scale.x, context.scale.y};
            input.nativeAspectRatio = snapshot.baseAspect;
            input.targetAspectRatio = snapshot.targetAspect;
            input.extendedAspectWeight = snapshot.extendedAspectPercentage;
            RenderTarget* main = context.colorTarget != nullptr ? context.colorTarget : context.depthTarget;
            input.horizontalMisalignment = main != nullptr ? static_cast<float>(main->horizontalMisalignment) : 0.0f;
            input.ubershadersOnly = ubershadersOnly;
            input.fixRectLR = snapshot.fixRectLR;
            input.postBlendNoise = snapshot.postBlendNoise;
            input.postBlendNoiseNegative = snapshot.postBlendNoiseNegative;
            input.drawCallLimit = std::min(pair.drawCallCount, callsLeft);
            framebufferRenderer->prepareFramebufferPair(input);
        }

        // Every tile's texture binding is resolved again for each drawn frame: the texture
        // cache's slots and the framebuffer copies may have changed since the full sync.
        std::vector<GPUTile>& gpuTiles = workload.drawData.gpuTiles;
        work.uploads.clear();
        if (!gpuTiles.empty() && setupRecord.uploaderC != nullptr) {
            const auto tileCount = static_cast<std::uint32_t>(gpuTiles.size());
            framebufferRenderer->resolveTextureTiles(workload.drawData.tileRequests, tileCount, gpuTiles, &framebuffers,
                                                     textureCache, workload.frameNumber);
            BufferUpload tiles;
            // The upload refers to the vector's own storage, so the tiles must not be added to or
            // moved until the upload has finished.
            tiles.data = gpuTiles.data();
            tiles.endIndex = tileCount;
            tiles.stride = sizeof(GPUTile);
            tiles.bufferFlags = RenderBufferFlag::STORAGE;
            tiles.bufferPair = &workload.gpuBuffers[GPUTilesBuffer];
            work.uploads.push_back(std::move(tiles));
        }
        // One material per draw call, as the full sync's presets left it.
        const std::vector<MaterialDescription>& materials = workload.drawData.materials;
        if (!materials.empty() && setupRecord.uploaderC != nullptr) {
            BufferUpload upload;
            upload.data = materials.data();
            upload.endIndex = materials.size();
            upload.stride = sizeof(MaterialDescription);
            upload.bufferFlags = drawBufferUsage(MaterialsBuffer, false).flags;
            upload.bufferPair = &workload.gpuBuffers[MaterialsBuffer];
            work.uploads.push_back(std::move(upload));
        }
        if (!work.uploads.empty()) {
            setupRecord.uploaderC->submit(worker, work.uploads);
            work.uploaders.push_back(setupRecord.uploaderC);
        }
        // The interpolators ran once for the whole frame, before this loop, so their uploads are
        // recorded with the first workload only. Each condition repeats the one under which the
        // upload was started, which keeps an idle uploader off the list.
        if (firstWorkload) {
            if (frame.velocitiesUploaded && setupRecord.uploaderB != nullptr) {
                work.uploaders.push_back(setupRecord.uploaderB);
            }
            if (viewStep) {
                work.uploaders.push_back(viewInterpolator.uploader.get());
            }
            if (previousValid) {
                work.uploaders.push_back(worldInterpolator.uploader.get());
            }
            if (frame.tilesMoved) {
                work.uploaders.push_back(tileInterpolator.uploader.get());
            }
        }

        {
            // Held from the start of the list until the GPU is done, so that no other holder of
            // this mutex can use the worker's command list in between.
            std::lock_guard workerLock(workerMutex);
            RenderCommandList& list = *worker->commandList;
            list.begin();
            framebufferRenderer->uploadAndBind(worker, workload.gpuBuffers, workload.rspOutputs);
            // Uploads and compute are recorded ahead of the draws, which read the buffers they
            // fill. Without a valid previous frame the world outputs were not prepared, so that
            // processor is left out.
            framebufferRenderer->recordUploadsAndCompute(worker, work.uploaders, rspProcessor.get(),
                                                         previousValid ? rspWorldProcessor.get() : nullptr,
                                                         workload.rspOutputs);

            // Counts only pairs that pass setupPairTargets, in the order in which they were
            // prepared. If pair 1 of three drew nothing, pairs 0 and 2 are recorded as 0 and 1;
            // using k here would pick the wrong prepared pair.
            std::uint32_t drawn = 0;
            for (std::uint32_t k = 0; k < lastPair; k++) {
                FramebufferPair& pair = workload.pairs[k];
                // The operations stand outside the check for drawing, so a pair with an empty
                // drawn rectangle still runs its own, both before and after the draws.
                for (std::size_t list : FramebufferPair::listsBeforeDraws) {
                    framebuffers.executeOperations(worker, workload.changePool, &workload.rdramSnapshot, library,
                                                   textureCache, pair.fbOperations[list], targets, k,
                                                   workload.frameNumber);
                }
                if (setupPairTargets(context, k)) {
                    drawPair(context, k, drawn, frame);
                    drawn++;
                }
                framebuffers.executeOperations(worker, workload.changePool, &workload.rdramSnapshot, library,
                                               textureCache, pair.fbOperations[FramebufferPair::operationsAfterDraws],
                                               targets, k, workload.frameNumber);
            }
            list.end();
            // The list may be recorded while uploads are still being written, but it reads their
            // data when it runs, so they must be complete before execute.
            framebufferRenderer->waitForUploads();
            worker->execute();
            // The next workload begins this same command list again and the texture cache lock is
            // given back below; both need the GPU to have finished.
            worker->wait();
        }
        if (textureCache != nullptr) {
            textureCache->decrementLock();
        }
        firstWorkload = false;
    }

    if (overrideSet) {
        targets.removeOverride(frame.key);
    }
    framebufferRenderer->advanceFrame();
    processingTimer.end();
    processingTimer.log();
    processingTimer.reset();
}

// Records one pair into the open command list. It first brings the targets up to date by clearing,
// copying from the other kind of target or refilling, then draws, makes the targets readable for
// shaders, resolves the presented picture if this is its pair, and marks the framebuffers as
// written. k is the index in the workload, n the index among the prepared pairs, and the context
// must have been set up for k just before.
void WorkloadQueue::drawPair(PairContext& context, std::uint32_t k, std::uint32_t n, const WorkloadFrame& frame) {
    RenderWorker* worker = setupRecord.worker;
    const ShaderLibrary* library = setupRecord.shaderLibrary;
    Workload& workload = *context.workload;
    const FramebufferPair& pair = workload.pairs[k];
    RenderTargetManager& targets = *context.renderTargetManager;
    Framebuffer* color = context.colorFramebuffer;
    Framebuffer* depth = context.depthFramebuffer;
    const std::unordered_set<RenderTarget*>& resized = processingScratch().resizedTargets;

    // A target whose textures were made again this workload lost its contents: it starts again
    // from the framebuffer's RDRAM image as the workload captured it.
    const auto refill = [&](Framebuffer& framebuffer, RenderTarget* target, std::uint32_t type) {
        // A target that was not resized still has its contents and needs nothing. The result tells
        // whether an image was really drawn, which decides below whether depth counts as written.
        if (resized.contains(target) && target->texture != nullptr) {
            FramebufferChange* change =
                framebuffer.uploadSnapshot(worker, workload.rdramSnapshot, workload.changePool, type,
                                           framebuffer.lastFormat, k, 0, framebuffer.height, library);
            if (change != nullptr) {
                target->drawChanges(worker, change, framebuffer.width, framebuffer.height, 0, library);
                return true;
            }
        }
        return false;
    };

    if (color != nullptr && context.colorTarget != nullptr) {
        // A cleared target needs none of its former contents, so both the copy and the refill are
        // left out.
        if (pair.colorChanged != 0) {
            color->discardContents();
            context.colorTarget->clearColor(worker);
        } else {
            if (color->holdsOtherContent(Framebuffer::ColorContent)) {
                // Last drawn as a depth image: its newest contents are in the depth target.
                RenderTarget* source =
                    targets.get({color->addressStart, color->width, color->siz, RenderTarget::DepthType});
                if (source->texture != nullptr) {
                    // The copy takes its area from modifiedRect, so the old contents are discarded
                    // only after it. If the source has no texture there is nothing to copy, and
                    // the framebuffer keeps its marks.
                    context.colorTarget->copyFromTarget(worker, source, color->modifiedRect, library);
                    color->discardContents();
                }
            }
            refill(*color, context.colorTarget, RenderTarget::ColorType);
        }
    }

    // Either flag makes the depth framebuffer count as written even when the pair only compares
    // depth, because the depth target has then received contents from elsewhere.
    bool depthChangesDrawn = false;
    bool depthWasColor = false;
    if (depth != nullptr && context.depthTarget != nullptr) {
        depthWasColor = depth->holdsOtherContent(Framebuffer::DepthContent);
        // In a depth-only pair the depth image lies at the colour address, so colorChanged is the
        // flag that speaks for it.
        const bool clear = color == nullptr ? pair.colorChanged != 0 : pair.depthChanged != 0;
        if (clear) {
            depth->discardContents();
            context.depthTarget->clearDepth(worker);
        } else {
            if (depthWasColor) {
                RenderTarget* source =
                    targets.get({depth->addressStart, depth->width, depth->siz, RenderTarget::ColorType});
                if (source->texture != nullptr) {
                    context.depthTarget->copyFromTarget(worker, source, depth->modifiedRect, library);
                    depth->discardContents();
                }
            }
            depthChangesDrawn = refill(*depth, context.depthTarget, RenderTarget::DepthType);
        }
    }

    framebufferRenderer->recordFramebufferPair(worker, n);

    // A later pair may sample what this one drew, so both targets leave the pair in a layout that
    // shaders can read. A missing target is skipped, and the count may be 1.
    RenderTextureBarrier barriers[2];
    std::uint32_t barrierCount = 0;
    for (RenderTarget* target : {context.colorTarget, context.depthTarget}) {
        if (target != nullptr && target->texture != nullptr) {
            barriers[barrierCount++] = {target->texture.get(), RenderTextureLayout::SHADER_READ};
        }
    }
    worker->commandList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);

    // A multisampled target cannot be replaced by the frame's target, so its picture is resolved
    // here, straight after the chosen pair and before later pairs can draw over it. The signed
    // comparison lets a negative pairIndex match no pair.
    if (static_cast<std::int32_t>(k) == frame.pairIndex && frame.target != nullptr && context.colorTarget != nullptr &&
        context.colorTarget->multisampling.sampleCount >= 2) {
        frame.target->resize(worker, context.colorTarget->width, context.colorTarget->height);
        frame.target->resolveFromTarget(worker, context.colorTarget, library);
    }

    // Colour and depth share one stamp, so that neither counts as newer than the other after the
    // same pair.
    const std::uint64_t stamp = context.framebufferManager->nextWriteCounter();
    const auto markWritten = [&](Framebuffer& framebuffer, const FixedRect& rect, std::uint32_t content,
                                 std::uint8_t format) {
        // Without a written area the framebuffer keeps its earlier content type, format and stamp,
        // so older contents are not passed off as new.
        if (rect.isNull()) {
            return;
        }
        framebuffer.modifiedRect.merge(scaledRect(rect, context.scale));
        framebuffer.contentType = content;
        framebuffer.lastFormat = format;
        framebuffer.writeCounter = stamp;
    };
    if (color != nullptr) {
        markWritten(*color, pair.drawnRect, Framebuffer::ColorContent, pair.colorFormat);
        if (depth != nullptr && (depthChangesDrawn || depthWasColor || pair.usesDepthUpdate)) {
            markWritten(*depth, pair.depthWrittenRect, Framebuffer::DepthContent, Framebuffer::DepthFormat);
        }
    } else if (depth != nullptr) {
        // Here the drawing itself is the depth image, so the drawn rectangle gives the written
        // area rather than depthWrittenRect.
        markWritten(*depth, pair.drawnRect, Framebuffer::DepthContent, Framebuffer::DepthFormat);
    }
}

} // namespace Vaelo
