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

class StateHarness : public RendererPartsOwner {
public:
    explicit StateHarness(RenderDevice* device, RenderInterface* renderInterface = nullptr) {
        state = std::make_unique<State>(rdram.data(), RDRAMImage::Size, &miInterrupt,
                                        [this](State* caller) { interruptChecks += caller == state.get() ? 1 : 0; });
        framebufferGraphicsWorker =
            std::make_unique<RenderWorker>(device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
        // The texture cache's upload thread records on workers of its own, as in the application:
        // sharing the State's worker would let both threads record on one command list.
        textureDirectWorker = std::make_unique<RenderWorker>(device, "Texture Direct", RenderCommandListType::DIRECT);
        textureCopyWorker = std::make_unique<RenderWorker>(device, "Texture Copy", RenderCommandListType::COPY);
        // The State's three; the workload queue's are the workload thread's own.
        for (std::size_t i = 0; i < 3; i++) {
            bufferUploaders[i] = std::make_unique<BufferUploader>(device);
        }
        shaderLibrary = std::make_unique<ShaderLibrary>(false, false);
        if (renderInterface != nullptr) {
            shaderLibrary->setupCommonShaders(renderInterface, device);
            shaderLibrary->setupMultisamplingShaders(renderInterface, device, RenderMultisampling{});
        }
        shaderCache = std::make_unique<ShaderCache>(1, 1);
        textureCache =
            std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(), 0, shaderLibrary.get());
        sharedQueueState = std::make_unique<SharedQueueState>(RDRAMImage::Size);
        workloadQueue = std::make_unique<WorkloadQueue>();
        presentQueue = std::make_unique<PresentQueue>();

        // The set-up's default API, which the State's tests were written against.
        state->setup(parts(&interpreter, device, UserConfiguration::GraphicsAPI::D3D12).stateSetup());
    }
    // Each queue's thread may wait on the other queue: both stop, as in the application, before
    // either is freed; the queues go before the workload thread, the State after what it uses.
    ~StateHarness() {
        if (presentQueue != nullptr) {
            presentQueue->shutdown();
        }
        if (workloadQueue != nullptr) {
            workloadQueue->shutdown();
        }
        presentQueue.reset();
        workloadQueue.reset();
        sharedQueueState.reset();
        workloadThread.reset();
        textureCache.reset();
        shaderCache.reset();
        shaderLibrary.reset();
        for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
            uploader.reset();
        }
        textureCopyWorker.reset();
        textureDirectWorker.reset();
        framebufferGraphicsWorker.reset();
    }
    StateHarness(const StateHarness&) = delete;
    StateHarness& operator=(const StateHarness&) = delete;

    // Starts the workload thread on a worker and uploaders of its own on `device`, as the
    // application does.
    void startWorkloadThread(RenderDevice* device) {
        workloadThread = std::make_unique<WorkloadThread>(device);
        workloadThread->start(*workloadQueue, *presentQueue, *sharedQueueState, *shaderLibrary);
    }
    // The same, drawing as the application's workload thread does: the shader cache set up in
    // `shaderFormat` with the ubershader, and the texture cache for calls that sample TMEM.
    void startDrawingWorkloadThread(RenderDevice* device, RenderShaderFormat shaderFormat) {
        shaderCache->setup(device, shaderFormat, *shaderLibrary, RenderMultisampling{});
        workloadThread = std::make_unique<WorkloadThread>(device);
        workloadThread->start(*workloadQueue, *presentQueue, *sharedQueueState, *shaderLibrary, shaderCache.get(),
                              textureCache.get());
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
    HarnessInterpreter interpreter;
    std::unique_ptr<State> state;
    // Set by startWorkloadThread.
    std::unique_ptr<WorkloadThread> workloadThread;
};

} // namespace Vaelo::testing
