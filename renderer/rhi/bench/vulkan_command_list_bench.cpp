// Recording a frame-like command list on the Vulkan back end: 1,000 draws with state changes
// between them, 50 barriers and 20 copies. Runs on whatever Vulkan device the machine offers
// (lavapipe where there is no GPU). Besides the time per list it counts the heap allocations
// the back end makes per recording once the first one has grown its scratch lists, which
// should be none.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "shaders/TestConstantColorPS.h"
#include "shaders/TestFullScreenVS.h"
#include "vaelo/render_device.h"

namespace {

// Raised by the replaced operator new and read by the benchmark. It is atomic because other
// threads in the process, such as those of a driver, may allocate at the same time.
std::atomic<std::uint64_t> allocations{0};

} // namespace

// The count needs the global allocation functions; the sanitizers bring their own, and the
// count is then not kept (measure with CMAKE_BUILD_TYPE=Release).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VAELO_COUNT_ALLOCATIONS 1
// These pair malloc with free by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Relaxed order is enough, since the counter guards no other data. The default array form of
    // new forwards here and is counted too; direct calls to malloc and over-aligned allocations
    // are not.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of 0, but operator new must return a non-null pointer, so
    // one byte is requested instead.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    // Callers of this form do not test for null, so failure has to be reported by throwing.
    throw std::bad_alloc();
}

// Memory from the operator new above comes from malloc and so must go back through free. Releases
// are not counted.
void operator delete(void* memory) noexcept {
    std::free(memory);
}

// The compiler may call this form when it knows the object's size. Both forms are replaced so that
// either way the memory returns to the same allocator.
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop
#endif

namespace {

using namespace Vaelo;

// The loop in record() divides this by the two counts below to space out the work: 1000 / 50 gives
// a barrier every 20 draws, and 1000 / 20 a copy every 50. Neither count may exceed the draws, or
// the interval would become 0 and the remainder by it undefined.
constexpr std::uint32_t Draws = 1000;
constexpr std::uint32_t Barriers = 50;
constexpr std::uint32_t Copies = 20;
constexpr std::uint32_t TargetCount = 4;

// Owns all that a recording uses. Members are destroyed in reverse order of declaration, so
// buffers, framebuffers and pipelines go before the device, and the interface goes last. New
// members that depend on the device belong below it.
struct Frame {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vertex;
    std::unique_ptr<RenderShader> pixel;
    std::vector<std::unique_ptr<RenderPipeline>> pipelines;
    std::vector<std::unique_ptr<RenderTexture>> targets;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
    std::unique_ptr<RenderBuffer> source;
    std::unique_ptr<RenderBuffer> destination;

    // Returns false if there is no Vulkan interface or no device, which lets the benchmark be
    // skipped on such a machine. It must succeed before record() is called.
    bool make() {
        renderInterface = createVulkanInterface();
        if (renderInterface == nullptr) {
            return false;
        }
        device = renderInterface->createDevice();
        if (device == nullptr) {
            return false;
        }
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList(RenderCommandListType::DIRECT);
        // The 16 bytes match the four floats that record() passes as push constants.
        RenderPushConstantRange pushConstants = {0, 0, 0, 16, RenderShaderStageFlag::PIXEL};
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &pushConstants;
        layoutDesc.pushConstantRangesCount = 1;
        layout = device->createPipelineLayout(layoutDesc);
        vertex = device->createShader(TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain",
                                      RenderShaderFormat::SPIRV);
        pixel = device->createShader(TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain",
                                     RenderShaderFormat::SPIRV);
        // The two pipelines differ only in their cull mode. Alternating between them makes the
        // pipeline really change from draw to draw.
        for (const RenderCullMode cull : {RenderCullMode::NONE, RenderCullMode::BACK}) {
            RenderGraphicsPipelineDesc desc;
            desc.pipelineLayout = layout.get();
            desc.vertexShader = vertex.get();
            desc.pixelShader = pixel.get();
            desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
            desc.cullMode = cull;
            desc.depthFunction = RenderComparisonFunction::ALWAYS;
            desc.depthClipEnabled = true;
            desc.logicOp = RenderLogicOperation::NOOP;
            desc.renderTargetCount = 1;
            // Has to agree with the format of the target textures created below.
            desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
            desc.renderTargetBlend[0] = {false,
                                         RenderBlend::ONE,
                                         RenderBlend::ZERO,
                                         RenderBlendOperation::ADD,
                                         RenderBlend::ONE,
                                         RenderBlend::ZERO,
                                         RenderBlendOperation::ADD,
                                         0xF};
            pipelines.push_back(device->createGraphicsPipeline(desc));
        }
        RenderTextureDesc targetDesc;
        targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        targetDesc.width = 320;
        targetDesc.height = 240;
        targetDesc.depth = 1;
        targetDesc.mipLevels = 1;
        targetDesc.format = RenderFormat::R8G8B8A8_UNORM;
        targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
        for (std::uint32_t i = 0; i < TargetCount; ++i) {
            targets.push_back(device->createTexture(targetDesc));
            // The raw pointer stays valid when the vector grows, since growing moves the owning
            // pointers and not the textures.
            const RenderTexture* attachments[] = {targets.back().get()};
            framebuffers.push_back(device->createFramebuffer({attachments, 1, nullptr, false}));
        }
        RenderBufferDesc bufferDesc;
        // Large enough for the copies: the last one starts at 19 * 1024 and ends at 20480 bytes,
        // well within 65536.
        bufferDesc.size = 64 * 1024;
        bufferDesc.heapType = RenderHeapType::UPLOAD;
        source = device->createBuffer(bufferDesc);
        bufferDesc.heapType = RenderHeapType::DEFAULT;
        destination = device->createBuffer(bufferDesc);
        return true;
    }

    // Records the whole list and closes it without submitting it, so the GPU does no work and only
    // the cost of recording is measured. The same list is begun again each time, which lets its
    // scratch storage be reused.
    void record() {
        list->begin();
        const float color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
        std::uint32_t barriers = 0;
        std::uint32_t copies = 0;
        for (std::uint32_t draw = 0; draw < Draws; ++draw) {
            // A new target every 20 draws, announced by a barrier.
            if (draw % (Draws / Barriers) == 0 && barriers < Barriers) {
                // Reached at draws 0, 20, 40 and so on up to 980, which makes 50 times. The four
                // targets take turns, so the framebuffer changes each time.
                RenderTexture* target = targets[barriers % TargetCount].get();
                const RenderTextureBarrier barrier = {target, RenderTextureLayout::COLOR_WRITE};
                const RenderBufferBarrier bufferBarrier = {destination.get(), RenderBufferAccess::WRITE};
                // Comes before the framebuffer is set, so the target is in its colour layout by
                // the time the next draw writes to it.
                list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COPY, &bufferBarrier, 1, &barrier, 1);
                list->setFramebuffer(framebuffers[barriers % TargetCount].get());
                ++barriers;
            }
            // A copy every 50 draws, which ends the render pass.
            if (draw % (Draws / Copies) == Draws / Copies - 1 && copies < Copies) {
                // Reached at draws 49, 99 and so on up to 999, never together with a barrier, as
                // these numbers are odd. Each copy moves the next KiB. The framebuffer is not set
                // again afterwards, so the draw that follows has to resume rendering to the same
                // target.
                list->copyBufferRegion({destination.get(), copies * 1024ull}, {source.get(), copies * 1024ull}, 1024);
                ++copies;
            }
            // Runs from 0 to 7, so the viewport differs from that of the previous draw, while the
            // scissor stays the same. At 7 the viewport ends at 307 by 227, still inside the 320
            // by 240 target.
            const float offset = static_cast<float>(draw % 8);
            const RenderViewport viewport = {offset, offset, 300.0f, 220.0f, 0.0f, 1.0f};
            const RenderRect scissor = {0, 0, 320, 240};
            list->setViewports(&viewport, 1);
            list->setScissors(&scissor, 1);
            list->setPipeline(pipelines[draw % pipelines.size()].get());
            // Set before the push constants, which are recorded against the current layout.
            list->setGraphicsPipelineLayout(layout.get());
            list->setGraphicsPushConstants(0, color);
            list->drawInstanced(3, 1, 0, 0);
        }
        list->end();
    }
};

void VulkanRecordFrameLikeList(benchmark::State& state) {
    Frame frame;
    if (!frame.make()) {
        // The benchmark has to return right after this call, without entering the timed loop.
        state.SkipWithError("no Vulkan device");
        return;
    }
    // The first recording grows the scratch lists.
    frame.record();
    // Read after the setup and the first recording, so the allocations of neither are charged to
    // the timed ones.
    const std::uint64_t before = allocations.load();
    std::uint64_t recordings = 0;
    for (auto _ : state) {
        frame.record();
        ++recordings;
    }
#ifdef VAELO_COUNT_ALLOCATIONS
    // An average over the timed recordings. Even one allocation in each list would show as 1 or
    // more, while a rare one shows as a small fraction.
    state.counters["allocations per list"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(recordings);
#else
    (void)before;
    (void)recordings;
#endif
    state.counters["draws"] = Draws;
}
// With 1,000 draws in a list, the microseconds per list can also be read as nanoseconds per draw,
// barriers and copies included.
BENCHMARK(VulkanRecordFrameLikeList)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
