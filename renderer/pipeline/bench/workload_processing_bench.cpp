// Frames per second of the workload thread's processing of one frame on the machine's Vulkan
// device (lavapipe where no other driver is installed): a 320 x 240 16-bit framebuffer whose
// RDRAM changes are drawn as one change set and which one fill rectangle then covers, at
// resolution scales 1 and 4. No validation layer, so that the figure is the driver's.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "vaelo/present_queue.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/workload_thread.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

constexpr std::uint32_t Address = 0x100000;
constexpr std::uint32_t Width = 320;
constexpr std::uint32_t Height = 240;
constexpr std::uint32_t RDRAMBytes = 0x800000;

struct ProcessingBench {
    ProcessingBench() {
        renderInterface = createVulkanInterface();
        if (renderInterface == nullptr) {
            return;
        }
        device = renderInterface->createDevice();
        if (device == nullptr) {
            return;
        }
        thread = std::make_unique<testing::WorkloadThread>(device.get());
        library.setupCommonShaders(renderInterface.get(), device.get());
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), RenderMultisampling{});
        queue = std::make_unique<WorkloadQueue>();
        thread->start(*queue, presentQueue, shared, library);
        rdram.resize(RDRAMBytes);
        for (std::size_t i = 0; i < rdram.size(); i++) {
            rdram[i] = static_cast<std::uint8_t>(i * 13);
        }
    }
    // Members go in reverse order: the queue and the library before the workload thread's worker
    // and uploaders, and those before the device.

    // The frame: the change set of the whole image first, then the fill over it.
    void buildWorkload(double scale) {
        {
            std::lock_guard lock(shared.configurationMutex);
            shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
            shared.userConfig.resolutionMultiplier = scale;
            shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
        }
        Workload& workload = queue->workloads[0];
        workload.reset();
        workload.addFramebufferPair(Address, 0, 2, Width, 0);
        FramebufferPair& pair = workload.pairs[0];
        pair.addProjection(0, Projection::Rectangle);
        DrawCall call;
        call.otherModeH = DrawCall::cycleFill << 20;
        call.rect = FixedRect(0, 0, Width * 4 - 1, Height * 4 - 1);
        call.fillColor = 0xF801F801;
        pair.addDrawCall(call);
        pair.drawnRect = FixedRect(0, 0, Width * 4, Height * 4);
        workload.drawCallCount = 1;
        // One frame gives the framebuffer its record and contents; the change set is then made
        // from its RDRAM image, as the display-list side makes them.
        process();
        Framebuffer* framebuffer = shared.framebufferManager.findFramebuffer(Address);
        FramebufferChange* change = nullptr;
        {
            RenderWorkerExecution execution(thread->worker.get());
            change = framebuffer->uploadRDRAMImage(thread->worker.get(), workload.changePool, RenderTarget::ColorType,
                                                   0, rdram.data() + Address, Height, &library);
        }
        FramebufferOperation operation;
        operation.type = FramebufferOperation::ChangeDraw;
        operation.changeDraw = {Address, change != nullptr ? change->id : 0};
        pair.fbOperations[FramebufferPair::operationsBeforeDraws] = {operation};
    }

    void process() {
        std::uint32_t slot = 0;
        current.build(queue->workloads, &slot, 1);
        queue->updateConfiguration(snapshot);
        WorkloadFrame frame;
        frame.currentFrame = &current;
        frame.previousFrame = &previous;
        frame.snapshot = &snapshot;
        frame.partial = &queue->workloads[0].partial;
        queue->processWorkload(frame);
    }

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<testing::WorkloadThread> thread;
    ShaderLibrary library{false, false};
    SharedQueueState shared{RDRAMBytes};
    PresentQueue presentQueue;
    std::unique_ptr<WorkloadQueue> queue;
    std::vector<std::uint8_t> rdram;
    MatchingFrame current;
    MatchingFrame previous;
    WorkloadConfiguration snapshot;
};

ProcessingBench& bench() {
    static ProcessingBench instance;
    return instance;
}

void BM_ProcessFillAndChangeSetFrame(benchmark::State& state) {
    ProcessingBench& setup = bench();
    if (setup.queue == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    setup.buildWorkload(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        setup.process();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessFillAndChangeSetFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Vaelo

BENCHMARK_MAIN();
