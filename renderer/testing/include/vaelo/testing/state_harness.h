#pragma once

// The renderer's display-list side as the renderer application sets it up, for tests of the
// State and of what drives it: an RDRAM image and the host's MI interrupt word, the three
// configurations, an interpreter, the State, the "Framebuffer Graphics" worker, the texture
// cache's own "Texture Direct" and "Texture Copy" workers, three buffer uploaders, the shader
// library, the shader and texture caches, the shared queue state and both queues, then
// `State::setup`. The device is the caller's (the recording mock or a Vulkan device) and must
// outlive the harness; given the device's interface, the shader library gets its built-in
// shaders.
//
// Header only: test programs that include it link the frame pipeline, shading and the test kit.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>

#include "vaelo/buffer_uploader.h"
#include "vaelo/interpreter.h"
#include "vaelo/present_queue.h"
#include "vaelo/renderer_parts.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/testing/rdram_image.h"
#include "vaelo/testing/workload_thread.h"
#include "vaelo/texture_cache.h"
#include "vaelo/workload_queue.h"

namespace Vaelo::testing {

// Counts the microcode loads; nothing is interpreted.
class HarnessInterpreter final : public Interpreter {
public:
    void loadUCodeGBI(std::uint32_t, std::uint32_t, bool) override { loads++; }

    std::uint32_t loads = 0;
};

class StateHarness {
public:
    explicit StateHarness(RenderDevice* device, RenderInterface* renderInterface = nullptr) {
        state = std::make_unique<State>(rdram.data(), RDRAMImage::Size, &miInterrupt,
                                        [this](State* caller) { interruptChecks += caller == state.get() ? 1 : 0; });
        framebufferWorker =
            std::make_unique<RenderWorker>(device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
        // The texture cache's upload thread records on workers of its own, as in the application:
        // sharing the State's worker would let both threads record on one command list.
        textureDirectWorker = std::make_unique<RenderWorker>(device, "Texture Direct", RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device, "Texture Copy", RenderCommandListType::COPY);
        for (auto& uploader : uploaders) {
            uploader = std::make_unique<BufferUploader>(device);
        }
        shaderLibrary = std::make_unique<ShaderLibrary>(false, false);
        if (renderInterface != nullptr) {
            shaderLibrary->setupCommonShaders(renderInterface, device);
            shaderLibrary->setupMultisamplingShaders(renderInterface, device, RenderMultisampling{});
        }
        shaderCache = std::make_unique<ShaderCache>(1, 1);
        textureCache =
            std::make_unique<TextureCache>(textureDirectWorker.get(), copyWorker.get(), 0, shaderLibrary.get());
        sharedQueueState = std::make_unique<SharedQueueState>(RDRAMImage::Size);
        workloadQueue = std::make_unique<WorkloadQueue>();
        presentQueue = std::make_unique<PresentQueue>();

        RendererParts parts;
        parts.interpreter = &interpreter;
        parts.device = device;
        parts.framebufferWorker = framebufferWorker.get();
        for (std::size_t i = 0; i < std::size(uploaders); i++) {
            parts.bufferUploaders[i] = uploaders[i].get();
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
        // The set-up's default API, which the State's tests were written against.
        parts.graphicsAPI = UserConfiguration::GraphicsAPI::D3D12;
        state->setup(parts.stateSetup());
    }
    // Each queue's thread may wait on the other queue: both stop, as in the application, before
    // either is freed.
    ~StateHarness() {
        if (presentQueue != nullptr) {
            presentQueue->shutdown();
        }
        if (workloadQueue != nullptr) {
            workloadQueue->shutdown();
        }
    }
    StateHarness(const StateHarness&) = delete;
    StateHarness& operator=(const StateHarness&) = delete;

    // Starts the workload thread on a worker and uploaders of its own on `device`, as the
    // application does.
    void startWorkloadThread(RenderDevice* device) {
        workloadThread = std::make_unique<WorkloadThread>(device);
        workloadThread->start(*workloadQueue, *presentQueue, *sharedQueueState, *shaderLibrary);
    }

    Workload& workload() { return state->currentWorkload(); }
    // The workload the last full sync committed.
    Workload& committedWorkload() { return workloadQueue->workloads[workloadQueue->previousIndex()]; }

    // Stands in for the workload and present threads: takes every committed slot and hands it
    // back, so that the State can go on committing. The workload thread keeps the slot it
    // processed last (for a repeat); the present thread keeps none.
    void releaseQueues() {
        {
            std::lock_guard lock(workloadQueue->ringMutex);
            workloadQueue->readCursor = workloadQueue->writeCursor;
            workloadQueue->releasedCursor = workloadQueue->previousIndex();
        }
        std::lock_guard lock(presentQueue->ringMutex);
        presentQueue->readCursor = presentQueue->writeCursor;
        presentQueue->releasedCursor = presentQueue->writeCursor;
    }

    RDRAMImage rdram;
    std::uint32_t miInterrupt = 0;
    // Calls of the State's interrupt callback that named the harness's State.
    std::uint32_t interruptChecks = 0;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    HarnessInterpreter interpreter;
    // Declared before what it points at, so that it goes last.
    std::unique_ptr<State> state;
    std::unique_ptr<RenderWorker> framebufferWorker;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<BufferUploader> uploaders[3];
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<ShaderCache> shaderCache;
    std::unique_ptr<TextureCache> textureCache;
    // Set by startWorkloadThread; the queues go before it.
    std::unique_ptr<WorkloadThread> workloadThread;
    std::unique_ptr<SharedQueueState> sharedQueueState;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
};

} // namespace Vaelo::testing
