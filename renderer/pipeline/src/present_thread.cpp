// The "Vaelo Present" thread: takes present requests in order, keeps the swap chain sized to the
// window, finds the image the VI shows (the render target of the framebuffer at the VI origin,
// or the RDRAM copy of a framebuffer the renderer never drew), draws it into a swap-chain image
// with the present hook's and the inspector's drawing over it, and presents. When the workload
// thread renders interpolated frames, one request presents several images, paced at the target
// rate and synchronised with the workload thread through the shared frame counters.
//
// Presents come no closer together than the display refreshes. A request that would show the
// image already on screen, with nothing new to draw over it (the present hook's owner is asked)
// and neither the inspector nor a post-processing preset in use then or now, is not drawn: the
// screen keeps its image.

#include <SDL.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>

#include "platform/thread_exit.h"
#include "texture_desc_2d.h"
#include "vaelo/application_window.h"
#include "vaelo/present_hook.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/screen_blitter.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/thread.h"
#include "vaelo/time_source.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

namespace {

constexpr std::uint32_t vulkanAPI = 1;
constexpr std::uint32_t nvidiaVendorId = 0x10DE;
constexpr std::uint32_t unknownRate = 0xFFFFFFFF;
// The refresh rate assumed for a display that reports none.
constexpr std::uint32_t defaultRefreshRate = 60;

int sdlMonitorCount() {
    return SDL_GetNumVideoDisplays();
}

void textureBarrier(RenderCommandList* list, RenderBarrierStages stages, RenderTexture* texture,
                    RenderTextureLayout layout) {
    const RenderTextureBarrier barrier = {texture, layout};
    list->barriers(stages, nullptr, 0, &barrier, 1);
}

// How many presents a second come at most: the target rate while interpolated frames exceed
// the game's own rate, else the display's refresh rate, 60 Hz where it reports none. Images
// faster than the display refreshes are never seen, yet each costs the drawing of a whole frame.
std::uint32_t paceRate(std::uint32_t targetRate, std::uint32_t gameFrameRate, std::uint32_t displayRate) {
    if (targetRate != 0 && targetRate > gameFrameRate) {
        return targetRate;
    }
    return displayRate != 0 && displayRate != unknownRate ? displayRate : defaultRefreshRate;
}

// Whether what the present hook draws may differ from what it drew over the last image: always,
// unless its owner set a change hook that says otherwise.
bool overlayMayHaveChanged() {
    const PresentChangeHook changed = getPresentChangeHook();
    return changed == nullptr || changed();
}

} // namespace

// What one request is shown with, read once at its start.
struct PresentQueue::FrameSettings {
    float4 resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    EnhancementConfiguration::PresentationMode presentationMode = EnhancementConfiguration::PresentationMode::Console;
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Nearest;
    std::uint32_t gameFrameRate = 0;
    std::uint32_t targetRate = 0;
    // 0 or unknownRate when the display reports none.
    std::uint32_t displayRefreshRate = 0;
    std::uint32_t sampleCount = 1;
    // The counter set of this request's game frame.
    FrameCounters* counters = nullptr;
};

PresentQueue::PresentQueue() : HandOffRing(0), shaderChain(std::make_unique<ShaderChain>()) {}

PresentQueue::~PresentQueue() {
    shutdown();
}

void PresentQueue::shutdown() {
    stop();
    if (setupRecord.sharedState != nullptr) {
        // The thread may wait for interpolated frames that will never come.
        wakeUnder(setupRecord.sharedState->counterMutex, setupRecord.sharedState->counterCondition);
    }
    if (setupRecord.workloadQueue != nullptr) {
        // Or for a workload the still running workload thread has not reached.
        wakeUnder(setupRecord.workloadQueue->completedMutex, setupRecord.workloadQueue->completedCondition);
    }
    if (thread.joinable()) {
        thread.join();
    }
    wakeUnder(presentedMutex, presentedCondition);
    // Nothing of this queue waits on the workload queue any more, and the destructor's shutdown
    // must not reach it: it may be freed first.
    setupRecord.workloadQueue = nullptr;
}

void PresentQueue::setup(const PresentQueueSetup& setup) {
    setupRecord = setup;
    screenBlitter = std::make_unique<ScreenBlitter>();
    running = true;
    thread = std::thread(&PresentQueue::threadLoop, this);
}

void PresentQueue::markAllFramesPresented() {
    SharedQueueState& shared = *setupRecord.sharedState;
    {
        std::lock_guard lock(shared.counterMutex);
        FrameCounters& counters = shared.frameCounters[shared.currentCounters];
        counters.presentedFrames = counters.totalFrames;
    }
    shared.counterCondition.notify_all();
}

bool PresentQueue::checkPresentWait() const {
    const RenderDevice* device = setupRecord.device;
    if (device == nullptr || !device->getCapabilities().presentWait) {
        return false;
    }
    if (setupRecord.graphicsAPI == vulkanAPI && device->getDescription().vendorId == nvidiaVendorId) {
        const int monitors = setupRecord.monitorCount != nullptr ? setupRecord.monitorCount() : sdlMonitorCount();
        if (monitors > 1) {
            return false;
        }
    }
    return true;
}

void PresentQueue::threadLoop() {
    Thread::setCurrentThreadName("Vaelo Present");
    RenderDevice* device = setupRecord.device;
    RenderSwapChain* swapChain = setupRecord.swapChain;
    RenderWorker* worker = setupRecord.presentWorker;
    SharedQueueState& shared = *setupRecord.sharedState;
    ApplicationWindow* window = setupRecord.window;

    acquireSemaphore = device->createCommandSemaphore();
    drawSemaphore = device->createCommandSemaphore();
    usePresentWait = checkPresentWait();
    const bool displayTiming = device->getCapabilities().displayTiming;
    bool swapChainUsable = !swapChain->needsResize();
    std::uint32_t lastSwapChainRate = unknownRate;

    while (running) {
        std::uint32_t slot = 0;
        bool morePending = false;
        {
            std::unique_lock lock(ringMutex);
            ringCondition.wait(lock, [&] { return writeCursor != readCursor || !running; });
            if (!running) {
                break;
            }
            slot = readCursor;
            readCursor = (slot + 1) & (slotCount - 1);
            morePending = writeCursor != readCursor;
        }
        PresentRequest& request = requests[slot];
        std::unique_lock presentLock(presentMutex);

        bool refreshWindow = false;
        if (swapChain->needsResize() || !swapChainUsable) {
            // Nothing may still use the old textures.
            { RenderWorkerExecution drain(worker); }
            swapChainUsable = swapChain->resize();
            swapChainFramebuffers.clear();
            imageOnScreen = false;
            usePresentWait = checkPresentWait();
            if (swapChainUsable) {
                std::lock_guard lock(shared.configurationMutex);
                if (shared.swapChainWidth != swapChain->getWidth() ||
                    shared.swapChainHeight != swapChain->getHeight()) {
                    shared.swapChainSizeChanged = true;
                }
                shared.swapChainWidth = swapChain->getWidth();
                shared.swapChainHeight = swapChain->getHeight();
            }
            refreshWindow = true;
        } else if (window != nullptr && window->detectWindowMoved()) {
            refreshWindow = true;
        }
        const std::uint32_t windowRate = window != nullptr ? window->getRefreshRate() : unknownRate;
        if (refreshWindow && window != nullptr) {
            window->detectRefreshRate();
            std::lock_guard lock(shared.configurationMutex);
            shared.displayRefreshRate = std::min(lastSwapChainRate, window->getRefreshRate());
        }
        if (displayTiming) {
            std::uint32_t rate = swapChain->getRefreshRate();
            rate = rate != 0 ? rate : unknownRate;
            if (rate != lastSwapChainRate) {
                std::lock_guard lock(shared.configurationMutex);
                shared.displayRefreshRate = std::min(rate, window != nullptr ? window->getRefreshRate() : windowRate);
                lastSwapChainRate = rate;
            }
        }

        // A newer request already waits: this one is dropped, but still published.
        const bool skip = morePending || swapChain->isEmpty();
        if (setupRecord.workloadQueue != nullptr) {
            setupRecord.workloadQueue->waitForWorkloadId(request.workloadId, running);
        }
        if (!running) {
            break;
        }
        if (skip) {
            markAllFramesPresented();
            setPresentedId(request);
        } else {
            swapChainUsable = present(request, swapChainUsable);
        }

        if (!request.isRepeat) {
            if (!request.operations.empty()) {
                std::lock_guard lock(operationsMutex);
                const FramebufferOperation& first = request.operations.front();
                if (first.type == FramebufferOperation::ChangeDraw) {
                    operationChangePool.release(first.changeDraw.changeId);
                }
                request.operations.clear();
            }
            advanceReleaseCursor();
        }
    }
    releaseSwapChain();
}

void PresentQueue::releaseSwapChain() {
    RenderSwapChain* swapChain = setupRecord.swapChain;
    RenderWorker* worker = setupRecord.presentWorker;
    std::uint32_t index = 0;
    if (swapChain->isEmpty() || !swapChain->acquireTexture(acquireSemaphore.get(), &index)) {
        return;
    }
    RenderCommandList* list = worker->commandList.get();
    list->begin();
    textureBarrier(list, RenderBarrierStage::NONE, swapChain->getTexture(index), RenderTextureLayout::COLOR_WRITE);
    list->end();
    RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    const RenderCommandList* lists[] = {list};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker->commandFence.get());
    worker->wait();
}

bool PresentQueue::present(PresentRequest& request, bool swapChainUsable) {
    SharedQueueState& shared = *setupRecord.sharedState;
    RenderWorker* worker = setupRecord.presentWorker;
    RenderSwapChain* swapChain = setupRecord.swapChain;

    FrameSettings settings;
    {
        std::lock_guard lock(shared.configurationMutex);
        settings.resolutionScale = shared.resolutionScale;
        settings.presentationMode = shared.enhancementConfig.presentationMode;
        settings.filtering = shared.userConfig.filtering;
        settings.targetRate = shared.targetRate;
        settings.displayRefreshRate = shared.displayRefreshRate;
    }
    {
        // The workload thread stores the game's rate with the targets' sample count.
        std::lock_guard lock(shared.renderTargetMutex);
        settings.gameFrameRate = shared.gameFrameRate;
        settings.sampleCount = shared.renderTargetManager.getMultisampling().sampleCount;
    }
    {
        std::lock_guard lock(shared.counterMutex);
        settings.counters = &shared.frameCounters[shared.currentCounters];
    }
    FrameCounters& counters = *settings.counters;

    // The present side's framebuffers and targets are shared with the workload thread: the
    // operations run under the frame mutex like everything else that changes them.
    if (!request.operations.empty()) {
        std::lock_guard operationsLock(operationsMutex);
        std::lock_guard frameLock(shared.frameMutex);
        RenderWorkerExecution execution(worker);
        shared.framebufferManager.processOperations(worker, operationChangePool, nullptr, setupRecord.shaderLibrary,
                                                    nullptr, request.operations, shared.renderTargetManager,
                                                    settings.resolutionScale, 0, 0);
    }

    // What the inspector draws changes with every frame it builds, and a preset may change the
    // picture every frame; once either is gone, what it drew is still on screen. An image drawn
    // while one is in use is never kept, nor is the screen's image while one is.
    bool inspectorOpen = false;
    {
        std::lock_guard lock(inspectorMutex);
        inspectorOpen = inspector != nullptr;
    }
    const bool presetInUse = shaderChain->update();
    const bool gameImageAlone = !inspectorOpen && !presetInUse;
    bool keep = imageOnScreen && gameImageAlone && request.operations.empty() && !overlayMayHaveChanged();

    std::unique_lock frameLock(shared.frameMutex, std::defer_lock);
    std::uint32_t frames = 1;
    PresentedImage image;
    RenderTarget* source = selectSource(request, settings, frameLock, frames, image, keep);

    if (swapChainFramebuffers.empty() && !swapChain->isEmpty()) {
        for (std::uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            const RenderTexture* attachments[] = {swapChain->getTexture(i)};
            swapChainFramebuffers.push_back(setupRecord.device->createFramebuffer({attachments, 1, nullptr, false}));
        }
    }

    for (std::uint32_t i = 0; i < frames; i++) {
        RenderTarget* frameSource = source;
        std::uint32_t publish = 0;
        if (frames >= 2 && (i > 0 || settings.sampleCount >= 2)) {
            // With one sample the first frame is the ordinary target; the others, and every
            // frame with more samples, are interpolation targets the workload thread renders.
            const std::uint32_t j = settings.sampleCount >= 2 ? i : i - 1;
            std::unique_lock lock(shared.counterMutex);
            shared.counterCondition.wait(lock, [&] {
                return counters.renderedFrames > j || (counters.renderedFrames == j && counters.finalFrame) || !running;
            });
            if (counters.renderedFrames > j) {
                publish = counters.presentedFrames + 1;
                lock.unlock();
                std::lock_guard targetLock(shared.renderTargetMutex);
                frameSource = j < shared.interpolationTargets.size() ? shared.interpolationTargets[j].get() : nullptr;
            } else {
                // Target j will not be rendered: the request ends with the frames before it.
                frames = std::min(i + 1, j);
                publish = counters.totalFrames;
            }
        } else {
            std::lock_guard lock(shared.counterMutex);
            publish = frames == 1 ? counters.totalFrames : 0;
        }

        bool acquired = false;
        std::uint32_t index = 0;
        if (i < frames && swapChainUsable && !keep) {
            swapChainUsable = swapChain->acquireTexture(acquireSemaphore.get(), &index);
            acquired = swapChainUsable && index < swapChainFramebuffers.size();
            if (acquired) {
                drawImage(request, frameSource, index, settings);
            }
        }
        if (frameLock.owns_lock()) {
            frameLock.unlock();
        }
        if (publish != 0) {
            {
                std::lock_guard lock(shared.counterMutex);
                counters.presentedFrames = publish;
            }
            shared.counterCondition.notify_all();
        }
        // A failed acquire still publishes: nothing may wait for this request.
        if (i == 0) {
            setPresentedId(request);
        }
        if (acquired && swapChainUsable) {
            TimeSource& clock = setupRecord.clock != nullptr ? *setupRecord.clock : TimeSource::system();
            if (lastPresentTime != 0) {
                const std::uint32_t rate =
                    paceRate(settings.targetRate, settings.gameFrameRate, settings.displayRefreshRate);
                Thread::preciseSleepUntil(lastPresentTime + 1000000000ll / rate, clock);
            }
            if (usePresentWait) {
                swapChain->wait();
            }
            lastPresentTime = clock.nowNanoseconds();
            RenderCommandSemaphore* waits[] = {drawSemaphore.get()};
            swapChainUsable = swapChain->present(index, waits, 1);
            presentTimer.logAndRestart();
            // Interpolated images are never kept: the next request shows another.
            imageOnScreen = swapChainUsable && frames == 1 && gameImageAlone;
            lastImage = image;
        } else if (!keep) {
            imageOnScreen = false;
        }
    }
    return swapChainUsable;
}

RenderTarget* PresentQueue::selectSource(const PresentRequest& request, const FrameSettings& settings,
                                         std::unique_lock<std::mutex>& frameLock, std::uint32_t& frames,
                                         PresentedImage& image, bool& keep) {
    SharedQueueState& shared = *setupRecord.sharedState;
    RenderWorker* worker = setupRecord.presentWorker;
    const ShaderLibrary* library = setupRecord.shaderLibrary;
    FramebufferManager& framebuffers = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const VI& vi = request.vi;
    frames = 1;
    image.workloadId = request.workloadId;
    image.filtering = static_cast<std::uint32_t>(settings.filtering);
    image.vi = vi;
    image.vi.origin -= vi.framebufferAddress();
    if (!vi.visible()) {
        keep = keep && image == lastImage;
        return nullptr;
    }
    // The framebuffer records and the ordinary targets are the workload thread's while it draws,
    // interpolated frames included (it also makes, drops and marks records then): they are read
    // under the frame mutex, which the first frame keeps until it is shown. Only the images of
    // the interpolation targets are read without it, synchronised through the frame counters.
    frameLock.lock();

    Framebuffer* framebuffer = forceRDRAMPresent ? nullptr : framebuffers.findFramebuffer(vi.framebufferAddress());
    Framebuffer* shown = framebuffer;
    Framebuffer* overridden =
        request.useOverrideAddress ? framebuffers.findFramebuffer(request.overrideAddress) : nullptr;
    if (framebuffer != nullptr && overridden != nullptr) {
        shown = overridden;
    }

    if (framebuffer != nullptr && shown != nullptr) {
        {
            std::lock_guard targetLock(shared.renderTargetMutex);
            const bool skipBuffering =
                settings.presentationMode == EnhancementConfiguration::PresentationMode::SkipBuffering &&
                overridden == nullptr;
            Framebuffer* chosen = nullptr;
            for (std::uint32_t address : shared.presentableFramebuffers) {
                Framebuffer* candidate = framebuffers.findFramebuffer(address);
                if (candidate == nullptr) {
                    continue;
                }
                candidate->presented = false;
                if (candidate == shown) {
                    chosen = shown;
                    break;
                }
                if (skipBuffering) {
                    // The newest drawn framebuffer that one of the last three VI register sets
                    // showed, with the picture geometry of this one.
                    const bool matches = std::any_of(
                        std::begin(viHistory.entries), std::end(viHistory.entries), [&](const VIHistory::Entry& entry) {
                            return entry.vi.framebufferAddress() == address &&
                                   entry.framebufferWidth == candidate->width &&
                                   entry.vi.pixelSize() == candidate->siz && entry.vi.sameGeometry(vi);
                        });
                    if (matches) {
                        chosen = candidate;
                        break;
                    }
                }
            }
            if (chosen != nullptr) {
                chosen->presented = true;
                shown = chosen;
            }
        }
        if (shown->presented) {
            std::lock_guard lock(shared.counterMutex);
            frames = std::max<std::uint32_t>(1, settings.counters->totalFrames);
        }
        RenderTarget* source =
            targets.get({shown->addressStart, shown->width, shown->siz, RenderTarget::ColorType}, true);
        if (source->isEmpty()) {
            source = nullptr;
        }
        image.target = source;
        image.contents = source != nullptr ? source->textureGeneration : 0;
        image.address = shown->addressStart;
        keep = keep && frames == 1 && image == lastImage;
        if (!keep && source != nullptr && shown->contentType == Framebuffer::DepthContent) {
            RenderTarget* depth =
                targets.get({shown->addressStart, shown->width, shown->siz, RenderTarget::DepthType}, true);
            if (!depth->isEmpty() && !shown->modifiedRect.isNull()) {
                RenderWorkerExecution execution(worker);
                source->copyFromTarget(worker, depth, shown->modifiedRect, library);
            }
        }
        if (!request.isRepeat && vi.differs(viHistory.latest().vi)) {
            viHistory.pushVI(vi, framebuffer->width);
        }
        // With several samples every frame, the first too, comes from an interpolation target:
        // nothing the frame mutex guards is read from here on.
        if (frames >= 2 && settings.sampleCount >= 2) {
            frameLock.unlock();
        }
        return source;
    }

    // A framebuffer the renderer never drew: the RDRAM bytes the State copied, decoded at the
    // console's resolution.
    const VI::Size size = vi.framebufferSize();
    const std::uint32_t address = vi.framebufferAddress();
    const std::uint8_t siz = vi.pixelSize();
    if (!request.isRepeat && vi.differs(viHistory.latest().vi)) {
        viHistory.pushVI(vi, size.width);
    }
    if (size.width == 0 || size.height == 0 || siz == 0) {
        keep = keep && image == lastImage;
        return nullptr;
    }
    // Boot framebuffers, and games that swap two of them, show the same picture from another
    // address: the bytes, not the address, tell whether the picture changed.
    image.contents = XXH3_64bits(request.rdramCopy.data(), request.rdramCopy.size());
    image.address = address & 3;
    keep = keep && image == lastImage;
    if (keep) {
        return nullptr;
    }
    presentFramebuffer.addressStart = address;
    presentFramebuffer.siz = siz;
    presentFramebuffer.width = size.width;
    presentFramebuffer.height = size.height;
    const std::uint32_t rowBytes = presentFramebuffer.pixelsToBytes(size.width);
    presentFramebuffer.addressEnd = address + rowBytes * size.height;
    RenderTarget* source = targets.get({address, size.width, siz, RenderTarget::ColorType}, true);
    source->resize(worker, size.width, size.height);
    source->resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    source->downsampleMultiplier = 1;
    presentFramebuffer.storage.tidy();
    {
        RenderWorkerExecution execution(worker);
        source->clearColor(worker);
        // The copy holds RDRAM from the framebuffer's first byte in RDRAM's word order; the
        // decode reads whole words, so it gets the copy inside the words that hold it. Rows the
        // copy lacks stay black.
        const std::uint32_t rows =
            rowBytes != 0 ? std::min<std::uint32_t>(size.height, request.rdramCopy.size() / rowBytes) : 0;
        if (rows != 0) {
            const std::uint32_t firstByte = address & 3;
            struct RDRAMImageWords;
            auto& words = platform::thread_object<std::vector<std::uint8_t>, RDRAMImageWords>();
            words.assign(firstByte + request.rdramCopy.size() + 4, 0);
            std::copy(request.rdramCopy.begin(), request.rdramCopy.end(), words.begin() + firstByte);
            FramebufferChange* change = presentFramebuffer.uploadRDRAMImage(worker, rdramChangePool, 1, 0,
                                                                            words.data() + firstByte, rows, library);
            if (change != nullptr) {
                source->drawChanges(worker, change, size.width, rows, 0, library);
            }
        }
    }
    rdramChangePool.releaseAll();
    return source;
}

void PresentQueue::drawImage(const PresentRequest& request, RenderTarget* source, std::uint32_t index,
                             const FrameSettings& settings) {
    RenderWorker* worker = setupRecord.presentWorker;
    RenderSwapChain* swapChain = setupRecord.swapChain;
    RenderDevice* device = setupRecord.device;
    const ShaderLibrary* library = setupRecord.shaderLibrary;
    RenderCommandList* list = worker->commandList.get();
    RenderTexture* target = swapChain->getTexture(index);
    RenderFramebuffer* framebuffer = swapChainFramebuffers[index].get();

    list->begin();
    textureBarrier(list, RenderBarrierStage::GRAPHICS, target, RenderTextureLayout::COLOR_WRITE);

    RenderTexture* input = nullptr;
    std::uint32_t inputWidth = 0;
    std::uint32_t inputHeight = 0;
    if (source != nullptr && !source->isEmpty()) {
        if (source->downsampleMultiplier >= 2) {
            source->downsample(worker, library);
            input = source->downsampledTexture.get();
            inputWidth = source->width / source->downsampleMultiplier;
            inputHeight = source->height / source->downsampleMultiplier;
        } else {
            source->resolve(worker, library);
            input = source->sampledTexture();
            inputWidth = source->width;
            inputHeight = source->height;
        }
    }
    PresentContext context;
    context.device = device;
    context.commandList = list;
    context.texture = input;
    context.swapChain = swapChain;
    context.shaderLibrary = library;
    context.scale = {source != nullptr ? source->resolutionScale.x : 1.0f,
                     source != nullptr ? source->resolutionScale.y : 1.0f};
    context.divisor = source != nullptr ? std::max<std::uint32_t>(1, source->downsampleMultiplier) : 1;
    context.textureWidth = inputWidth;
    context.textureHeight = inputHeight;
    context.filtering = static_cast<std::uint32_t>(settings.filtering);
    context.vi = request.vi;

    bool drawn = false;
    if (input != nullptr && shaderChain->update()) {
        // The preset draws from a 240-line picture at the swap chain's aspect.
        const std::uint32_t width = std::max<std::uint32_t>(
            1, static_cast<std::uint32_t>(std::lround(double(swapChain->getWidth()) * 240.0 /
                                                      std::max<std::uint32_t>(1, swapChain->getHeight()))));
        if (chainTexture == nullptr || chainWidth != width || chainHeight != 240) {
            chainFramebuffer.reset();
            chainTexture =
                device->createTexture(textureDesc2D(width, 240, RenderMultisampling(), RenderFormat::B8G8R8A8_UNORM,
                                                    nullptr, RenderTextureFlag::RENDER_TARGET, true));
            const RenderTexture* attachments[] = {chainTexture.get()};
            chainFramebuffer = device->createFramebuffer({attachments, 1, nullptr, false});
            chainWidth = width;
            chainHeight = 240;
        }
        textureBarrier(list, RenderBarrierStage::GRAPHICS, chainTexture.get(), RenderTextureLayout::COLOR_WRITE);
        list->setFramebuffer(chainFramebuffer.get());
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        textureBarrier(list, RenderBarrierStage::GRAPHICS, input, RenderTextureLayout::SHADER_READ);
        context.width = chainWidth;
        context.height = chainHeight;
        screenBlitter->render(context);
        textureBarrier(list, RenderBarrierStage::GRAPHICS, chainTexture.get(), RenderTextureLayout::SHADER_READ);
        textureBarrier(list, RenderBarrierStage::GRAPHICS, target, RenderTextureLayout::COLOR_WRITE);
        drawn = shaderChain->render(device, list, chainTexture.get(), chainWidth, chainHeight, target,
                                    swapChain->getWidth(), swapChain->getHeight());
        list->setFramebuffer(framebuffer);
    }
    if (!drawn) {
        list->setFramebuffer(framebuffer);
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        if (input != nullptr) {
            textureBarrier(list, RenderBarrierStage::GRAPHICS, input, RenderTextureLayout::SHADER_READ);
            context.width = 0;
            context.height = 0;
            screenBlitter->render(context);
        }
    }
    // Whatever the hook's owner lets go of from here on lives until this list has completed.
    const DeferredRelease::Hold hookReleases(presentHookReleases());
    if (PresentHook hook = getPresentHook()) {
        hook(list, framebuffer);
    }
    // Held until the list has completed: the inspector's next draw rewrites the buffers this list
    // reads, and F1 on the input thread may destroy them with it.
    std::lock_guard inspectorLock(inspectorMutex);
    if (inspector != nullptr) {
        inspector->draw(list);
    }
    textureBarrier(list, RenderBarrierStage::NONE, target, RenderTextureLayout::PRESENT);
    list->end();
    RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    RenderCommandSemaphore* signals[] = {drawSemaphore.get()};
    const RenderCommandList* lists[] = {list};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
    worker->wait();
}

} // namespace Vaelo
