/*
 * Builds the renderer's long-lived parts, owns them, and hands them out as raw pointers.
 * buildParts has to run before parts, which gathers the pointers into a RendererParts; that struct
 * in turn fills the setups for the workload queue and the state. The owner must outlive whatever
 * uses those pointers.
 */
#include "vaelo/renderer_parts.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>

#include "vaelo/buffer_uploader.h"
#include "vaelo/present_queue.h"
#include "vaelo/rdram_range.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

WorkloadQueueSetup RendererParts::workloadQueueSetup() const {
    WorkloadQueueSetup setup;
    setup.device = device;
    setup.worker = workloadWorker;
    // Uploaders 3 to 5 go to the workload queue and stateSetup hands out 0 to 2, so the two sides
    // do not share an uploader. Changing the split means changing both functions.
    setup.uploaderA = bufferUploaders[3];
    setup.uploaderB = bufferUploaders[4];
    setup.uploaderC = bufferUploaders[5];
    setup.sharedState = sharedQueueState;
    setup.shaderCache = shaderCache;
    setup.textureCache = textureCache;
    setup.shaderLibrary = shaderLibrary;
    setup.graphicsAPI = static_cast<std::uint32_t>(graphicsAPI);
    return setup;
}

StateSetup RendererParts::stateSetup() const {
    StateSetup setup;
    setup.interpreter = interpreter;
    setup.device = device;
    setup.framebufferWorker = framebufferWorker;
    setup.shaderLibrary = shaderLibrary;
    // Pins the count at three. The loop below takes its bound from the destination array, so a
    // fourth slot would silently receive uploader 3, which workloadQueueSetup already gives to the
    // workload queue.
    static_assert(std::size(StateSetup{}.bufferUploaders) == 3);
    for (std::size_t i = 0; i < std::size(setup.bufferUploaders); ++i) {
        setup.bufferUploaders[i] = bufferUploaders[i];
    }
    setup.workloadQueue = workloadQueue;
    setup.presentQueue = presentQueue;
    setup.sharedQueueState = sharedQueueState;
    setup.shaderCache = shaderCache;
    setup.textureCache = textureCache;
    setup.emulatorConfig = emulatorConfig;
    setup.enhancementConfig = enhancementConfig;
    setup.userConfig = userConfig;
    setup.graphicsAPI = static_cast<std::uintptr_t>(graphicsAPI);
    return setup;
}

RendererPartsOwner::RendererPartsOwner() = default;
// Deleting the unique_ptr members needs the complete part types, which the headers included above
// supply.
RendererPartsOwner::~RendererPartsOwner() = default;

// Parts are made in dependency order, since later ones receive pointers or references to earlier
// ones: the workers and the shader library come before the texture cache, and the library has both
// its shader setups done before the shader cache is given it.
void RendererPartsOwner::buildParts(RenderInterface& renderInterface, RenderDevice& device,
                                    const RendererPartsPlan& plan) {
    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        uploader = std::make_unique<BufferUploader>(&device);
    }
    framebufferGraphicsWorker =
        std::make_unique<RenderWorker>(&device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<RenderWorker>(&device, "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(&device, "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<RenderWorker>(&device, "Workload Graphics", RenderCommandListType::DIRECT);

    shaderLibrary = std::make_unique<ShaderLibrary>(plan.usesHDR, plan.hardwareResolve);
    shaderLibrary->setupCommonShaders(&renderInterface, &device);
    shaderLibrary->setupMultisamplingShaders(&renderInterface, &device, plan.multisampling);
    shaderCache = std::make_unique<ShaderCache>(plan.compileThreads, plan.ubershaderThreads);
    shaderCache->setup(&device, renderInterface.getCapabilities().shaderFormat, *shaderLibrary, plan.multisampling);
    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  plan.streamWorkers, shaderLibrary.get());

    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedQueueState = std::make_unique<SharedQueueState>(ConsoleRDRAMSize);
    // Held until the function returns, so it covers both setters. The settings go in before a
    // target can be requested from this new state, because the manager applies them only to
    // targets it creates afterwards.
    std::lock_guard lock(sharedQueueState->renderTargetMutex);
    sharedQueueState->renderTargetManager.setMultisampling(plan.multisampling);
    sharedQueueState->renderTargetManager.setUsesHDR(plan.usesHDR);
}

// Pointers are null for parts that buildParts has not made yet. The configuration pointers refer
// to members of this object, so it must stay in place while the result is in use.
RendererParts RendererPartsOwner::parts(Interpreter* interpreter, RenderDevice* device,
                                        UserConfiguration::GraphicsAPI graphicsAPI) {
    RendererParts parts;
    parts.interpreter = interpreter;
    parts.device = device;
    parts.framebufferWorker = framebufferGraphicsWorker.get();
    parts.workloadWorker = workloadGraphicsWorker.get();
    for (std::size_t i = 0; i < std::size(bufferUploaders); ++i) {
        parts.bufferUploaders[i] = bufferUploaders[i].get();
    }
    parts.shaderLibrary = shaderLibrary.get();
    parts.shaderCache = shaderCache.get();
    parts.textureCache = textureCache.get();
    parts.workloadQueue = workloadQueue.get();
    parts.presentQueue = presentQueue.get();
    parts.sharedQueueState = sharedQueueState.get();
    parts.emulatorConfig = &emulatorConfig;
    parts.enhancementConfig = &enhancementConfig;
    parts.userConfig = &userConfig;
    parts.graphicsAPI = graphicsAPI;
    return parts;
}

} // namespace Vaelo
