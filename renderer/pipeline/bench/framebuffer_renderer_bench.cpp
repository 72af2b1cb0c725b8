// Command building and playback of the framebuffer renderer for one pair of 10,000 draw calls:
// prepareFramebufferPair plus recordFramebufferPair into a command list that only counts its
// calls, so that the figure is the renderer's own. Objects come from the recording device; the
// draws take the ubershader's pipelines made on it. Goal: under 2 ms in the release build.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "vaelo/framebuffer_renderer.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

// Must stay divisible by 10, because the scene splits it evenly over ten projections and the item
// count relies on the full number.
constexpr std::uint32_t DrawCalls = 10000;

// Counts every call and records nothing.
struct CountingCommandList final : RenderCommandList {
    // Runs on over all iterations of a benchmark run and is not reset between them.
    std::uint64_t calls = 0;

    void begin() override { calls++; }
    void end() override { calls++; }
    // A whole batch of barriers counts as one call, however many it carries; the same holds for
    // the other calls that take arrays.
    void barriers(RenderBarrierStages, const RenderBufferBarrier*, std::uint32_t, const RenderTextureBarrier*,
                  std::uint32_t) override {
        calls++;
    }
    void dispatch(std::uint32_t, std::uint32_t, std::uint32_t) override { calls++; }
    void traceRays(std::uint32_t, std::uint32_t, std::uint32_t, RenderBufferReference,
                   const RenderShaderBindingGroupsInfo&) override {
        calls++;
    }
    void drawInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { calls++; }
    void drawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
        calls++;
    }
    void setPipeline(const RenderPipeline*) override { calls++; }
    void setComputePipelineLayout(const RenderPipelineLayout*) override { calls++; }
    void setComputePushConstants(std::uint32_t, const void*) override { calls++; }
    void setComputeDescriptorSet(RenderDescriptorSet*, std::uint32_t) override { calls++; }
    void setGraphicsPipelineLayout(const RenderPipelineLayout*) override { calls++; }
    void setGraphicsPushConstants(std::uint32_t, const void*) override { calls++; }
    void setGraphicsDescriptorSet(RenderDescriptorSet*, std::uint32_t) override { calls++; }
    void setRaytracingPipelineLayout(const RenderPipelineLayout*) override { calls++; }
    void setRaytracingPushConstants(std::uint32_t, const void*) override { calls++; }
    void setRaytracingDescriptorSet(RenderDescriptorSet*, std::uint32_t) override { calls++; }
    void setIndexBuffer(const RenderIndexBufferView*) override { calls++; }
    void setVertexBuffers(std::uint32_t, const RenderVertexBufferView*, std::uint32_t,
                          const RenderInputSlot*) override {
        calls++;
    }
    void setViewports(const RenderViewport*, std::uint32_t) override { calls++; }
    void setScissors(const RenderRect*, std::uint32_t) override { calls++; }
    void setFramebuffer(const RenderFramebuffer*) override { calls++; }
    void clearColor(std::uint32_t, const RenderColor&, const RenderRect*, std::uint32_t) override { calls++; }
    void clearDepth(bool, float, const RenderRect*, std::uint32_t) override { calls++; }
    void copyBufferRegion(RenderBufferReference, RenderBufferReference, std::uint64_t) override { calls++; }
    void copyTextureRegion(const RenderTextureCopyLocation&, const RenderTextureCopyLocation&, std::uint32_t,
                           std::uint32_t, std::uint32_t, const RenderBox*) override {
        calls++;
    }
    void copyBuffer(const RenderBuffer*, const RenderBuffer*) override { calls++; }
    void copyTexture(const RenderTexture*, const RenderTexture*) override { calls++; }
    void resolveTexture(const RenderTexture*, const RenderTexture*) override { calls++; }
    void resolveTextureRegion(const RenderTexture*, std::uint32_t, std::uint32_t, const RenderTexture*,
                              const RenderRect*) override {
        calls++;
    }
    void buildBottomLevelAS(const RenderAccelerationStructure*, RenderBufferReference,
                            const RenderBottomLevelASBuildInfo&) override {
        calls++;
    }
    void buildTopLevelAS(const RenderAccelerationStructure*, RenderBufferReference, RenderBufferReference,
                         const RenderTopLevelASBuildInfo&) override {
        calls++;
    }
};

// Takes whole pixels and stores quarter pixels, so a right edge of 10 becomes 40.
FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// Owns everything the renderer needs for one pair and wires it together in the constructor,
// outside the timed loop. The input holds raw pointers to the members, so the object has to stay
// in place and outlive the use of its input.
struct RendererBench {
    RendererBench() {
        device = renderInterface.createDevice();
        worker = std::make_unique<RenderWorker>(device.get(), "Bench", RenderCommandListType::DIRECT);
        library.setupCommonShaders(&renderInterface, device.get());
        library.setupMultisamplingShaders(&renderInterface, device.get(), RenderMultisampling{});
        cache.setup(device.get(), RenderShaderFormat::SPIRV, library, RenderMultisampling{});
        // Waiting here keeps pipeline creation out of the measured passes.
        cache.getUbershader()->waitForPipelineCreation();
        {
            // The block ends this execution before the worker's command list is replaced further
            // down.
            RenderWorkerExecution execution(worker.get());
            // Both targets are 640 x 480, twice the native 320 x 240 in each direction, which
            // matches the resolution scale of 2 given to the input.
            color.setupColor(worker.get(), 640, 480);
            depth.setupDepth(worker.get(), 640, 480);
        }
        framebuffers = std::make_unique<RenderFramebufferCache>(device.get());
        // The addresses 0x100000 and 0x200000 and the width 320 recur in the two targets and in
        // the framebuffer pair below; change them together.
        entry = &framebuffers->get({{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 0}, &color, &depth);
        // Installed only after the targets are set up, so that work is not in the count. The cast
        // at the end of the benchmark relies on this exact type.
        worker->commandList = std::make_unique<CountingCommandList>();

        // Ten projections of 1,000 calls, rectangles and processed triangles in turn; every fourth
        // call moves its scissor, every eighth changes its depth state.
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        // The reference stays usable through the loops because no further pair is added to the
        // workload.
        FramebufferPair& pair = workload.pairs[0];
        // Covers every scissor used below, whose right edges run from 313 to 320.
        pair.scissorUnion = pixels(0, 0, 320, 240);
        for (std::uint32_t p = 0; p < 10; p++) {
            // Even projections hold rectangles, odd ones perspective triangles, so the kind
            // changes ten times less often than once per hundred calls.
            pair.addProjection(0, p % 2 == 0 ? Projection::Rectangle : Projection::Perspective);
            for (std::uint32_t c = 0; c < DrawCalls / 10; c++) {
                DrawCall call;
                call.triangleCount = 2;
                // Lays the rectangles out in 32 columns of 10 pixels over the 320 pixel width and
                // then starts again: call 33 covers 10 to 20.
                call.rect = pixels(c % 32 * 10, 0, c % 32 * 10 + 10, 10);
                // The right edge steps down by a pixel every four calls and returns after 32:
                // calls 0 to 3 get 320, calls 4 to 7 get 319, calls 28 to 31 get 313.
                call.scissor = pixels(0, 0, 320 - c / 4 % 8, 240);
                call.scissorLeftOrigin = call.scissorRightOrigin = DrawCall::noOrigin;
                call.rectLeftOrigin = call.rectRightOrigin = DrawCall::noOrigin;
                // Alternates in runs of eight calls: 0 to 7 have neither bit, 8 to 15 have bits 4
                // and 5, and so on.
                call.shaderDescription.omL = c / 8 % 2 == 0 ? 0u : (1u << 4) | (1u << 5);
                // Gives each call within a projection its own description, so neighbouring calls
                // never share one; the values repeat in the next projection.
                call.shaderDescription.ccL = c;
                // Two triangles take six entries, so call c starts at 6 * c. Since c restarts at
                // 0, all projections use the same ranges.
                call.faceIndicesStart = 6 * c;
                call.rawVertexStart = 6 * c;
                pair.addDrawCall(call);
            }
        }
        input.worker = worker.get();
        input.targets = entry;
        input.workload = &workload;
        input.nativeWidth = 320;
        input.targetWidth = 640;
        input.targetHeight = 480;
        input.shaderCache = &cache;
        input.resolutionScale = {2.0f, 2.0f};
    }

    // Declared before the device it creates, and the device before the worker, since members are
    // destroyed in reverse order and the users must go first.
    testing::MockRenderInterface renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderWorker> worker;
    ShaderLibrary library{false, false};
    // The callback returns nullptr for every description, so it supplies no shader of its own for
    // any of the differing calls.
    ShaderCache cache{1, 1, [](const ShaderDescription&) { return nullptr; }};
    RenderTarget color{0x100000, RenderTarget::ColorType, RenderMultisampling{}, false};
    RenderTarget depth{0x200000, RenderTarget::DepthType, RenderMultisampling{}, false};
    std::unique_ptr<RenderFramebufferCache> framebuffers;
    // Refers to an entry obtained from the framebuffer cache above and is not owned here.
    const RenderFramebufferEntry* entry = nullptr;
    Workload workload;
    FramebufferPairInput input;
};

// Times reset, preparation and recording of the same pair again and again. The scene and the
// renderer are built once before the loop, so their construction is not measured.
void BM_PrepareAndRecordPair(benchmark::State& state) {
    RendererBench bench;
    FramebufferRenderer renderer(bench.device.get(), &bench.library);
    // The device must be the mock one: a cast to a reference throws std::bad_cast when the type
    // does not match.
    auto& log = dynamic_cast<testing::MockObject&>(*bench.device).log();
    for (auto _ : state) {
        // The reset starts each pass afresh, which is why the pair recorded below is always index
        // 0. Its cost is part of the figure.
        renderer.resetForWorkload(bench.worker.get(), false, 1.0f, RenderMultisampling{});
        renderer.prepareFramebufferPair(bench.input);
        renderer.recordFramebufferPair(bench.worker.get(), 0);
        state.PauseTiming();
        // Emptied on every pass so that entries do not pile up over the iterations, with the clock
        // stopped because this is not the renderer's work.
        log.clear();
        state.ResumeTiming();
    }
    // Read after the loop, so this is the size left by the last pass, while listCalls below is the
    // sum over all passes.
    state.counters["commands"] = double(renderer.commands.size());
    state.counters["listCalls"] = double(static_cast<CountingCommandList&>(*bench.worker->commandList).calls);
    // Counts draw calls as items, so the reported rate is draw calls per second and not pairs per
    // second.
    state.SetItemsProcessed(state.iterations() * DrawCalls);
}
BENCHMARK(BM_PrepareAndRecordPair)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Vaelo

BENCHMARK_MAIN();
