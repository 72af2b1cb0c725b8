#pragma once

// What a renderer makes around its State and workload queue, and how both are handed it: the
// renderer application, dl-render and the State's test harness keep their parts in one
// RendererPartsOwner and take the two set-ups from the RendererParts it gives, so each
// neighbour is made in one place and reaches the State and the queue the same way. A renderer
// adds what only it has (a window, a swap chain, a present thread, timers) to the set-ups
// before handing them over.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vaelo/render_types.h"
#include "vaelo/user_configuration.h"

namespace Vaelo {

class BufferUploader;
class Interpreter;
class PresentQueue;
class ShaderCache;
class TextureCache;
class WorkloadQueue;
struct RenderDevice;
struct RenderInterface;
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

// How `RendererPartsOwner::buildParts` makes the shaders and the caches.
struct RendererPartsPlan {
    bool usesHDR = false;
    bool hardwareResolve = false;
    RenderMultisampling multisampling;
    std::uint32_t compileThreads = 1;
    std::uint32_t ubershaderThreads = 1;
    // The texture cache's stream workers (0: textures load on the upload thread).
    std::uint32_t streamWorkers = 0;
};

// The parts a renderer owns around its State: the configurations, the workers, the buffer
// uploaders, the shader library and caches, both queues and their shared state. A renderer
// holds them through this base so that they are made (`buildParts`) and handed over (`parts`)
// the same way everywhere. Each owner releases them in its own order: the queues' threads stop
// before anything they use goes.
struct RendererPartsOwner {
    RendererPartsOwner();
    ~RendererPartsOwner();
    RendererPartsOwner(const RendererPartsOwner&) = delete;
    RendererPartsOwner& operator=(const RendererPartsOwner&) = delete;

    // Makes every part on `device`: the uploaders, the "Framebuffer Graphics", "Texture
    // Direct", "Texture Copy" and "Workload Graphics" workers, the shader library with its
    // common and multisampling shaders, the shader cache set up in `renderInterface`'s shader
    // format, the texture cache, both queues and the shared state with its render targets'
    // multisampling and HDR.
    void buildParts(RenderInterface& renderInterface, RenderDevice& device, const RendererPartsPlan& plan);
    // What the parts hand the State and the workload queue, with the renderer's interpreter,
    // device and API.
    RendererParts parts(Interpreter* interpreter, RenderDevice* device, UserConfiguration::GraphicsAPI graphicsAPI);

    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::unique_ptr<BufferUploader> bufferUploaders[RendererParts::bufferUploaderCount];
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<ShaderCache> shaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<SharedQueueState> sharedQueueState;
};

} // namespace Vaelo
