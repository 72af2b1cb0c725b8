#pragma once

// What a renderer makes around its State and workload queue, and how both are handed it: the
// renderer application, dl-render and the State's test harness fill one RendererParts and take
// the two set-ups from it, so each neighbour reaches the State and the queue the same way. A
// renderer adds what only it has (a window, a swap chain, a present thread, timers) to the
// set-ups before handing them over.

#include <cstddef>

#include "vaelo/user_configuration.h"

namespace Vaelo {

class BufferUploader;
class Interpreter;
class PresentQueue;
class ShaderCache;
class TextureCache;
class WorkloadQueue;
struct RenderDevice;
struct RenderWorker;
struct ShaderLibrary;
struct SharedQueueState;
struct StateSetup;
struct WorkloadQueueSetup;

struct RendererParts {
    // The uploaders: the State takes the first three, the workload queue the last three.
    static constexpr std::size_t bufferUploaderCount = 6;

    Interpreter* interpreter = nullptr;
    RenderDevice* device = nullptr;
    // The "Framebuffer Graphics" worker: the State's own synchronous GPU jobs.
    RenderWorker* framebufferWorker = nullptr;
    // The "Workload Graphics" worker.
    RenderWorker* workloadWorker = nullptr;
    BufferUploader* bufferUploaders[bufferUploaderCount] = {};
    ShaderLibrary* shaderLibrary = nullptr;
    ShaderCache* shaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedQueueState* sharedQueueState = nullptr;
    EmulatorConfiguration* emulatorConfig = nullptr;
    EnhancementConfiguration* enhancementConfig = nullptr;
    UserConfiguration* userConfig = nullptr;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;

    // The workload queue's set-up. Its present queue stays unset: a renderer without a present
    // thread lets the workload thread draw each workload without waiting for one.
    WorkloadQueueSetup workloadQueueSetup() const;
    StateSetup stateSetup() const;
};

} // namespace Vaelo
