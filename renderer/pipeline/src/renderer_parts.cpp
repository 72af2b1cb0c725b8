#include "vaelo/renderer_parts.h"

#include <cstdint>
#include <iterator>

#include "vaelo/state.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

WorkloadQueueSetup RendererParts::workloadQueueSetup() const {
    WorkloadQueueSetup setup;
    setup.device = device;
    setup.worker = workloadWorker;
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

} // namespace Vaelo
