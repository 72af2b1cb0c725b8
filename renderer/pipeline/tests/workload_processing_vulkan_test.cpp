// Workload processing on Vulkan: committed workloads drawn by the workload thread, and single
// frames processed directly, read back from the shared render targets. Each pair here is one fill
// rectangle, which keeps the expected pixels exact.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/workload_thread.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace workload_processing_vulkan {

using testing::TexturePixels;
using testing::VulkanTest;
using testing::VulkanTestDevice;

constexpr std::uint32_t Red5551 = 0xF801F801;
constexpr std::uint32_t Green8888 = 0x00FF00FF;
constexpr std::uint32_t Blue8888 = 0x0000FFFF;
// As the 8-bit targets read back: 0xAABBGGRR.
constexpr std::uint32_t RedTexel = 0xFF0000FF;
constexpr std::uint32_t GreenTexel = 0xFF00FF00;
constexpr std::uint32_t BlueTexel = 0xFFFF0000;
constexpr std::uint32_t BlackTexel = 0xFF000000;

// A 10.2 rectangle of whole pixels.
FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

class WorkloadProcessingOnVulkan : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        RenderDevice* device = vulkan->device.get();
        workloadThread = std::make_unique<testing::WorkloadThread>(device);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), device);
        library->setupMultisamplingShaders(vulkan->renderInterface.get(), device, RenderMultisampling{});
        shared = std::make_unique<SharedQueueState>(0x800000);
        presentQueue = std::make_unique<PresentQueue>();
        queue = std::make_unique<WorkloadQueue>();
        workloadThread->start(*queue, *presentQueue, *shared, *library);
    }

    void TearDown() override {
        queue.reset();
        presentQueue.reset();
        shared.reset();
        library.reset();
        workloadThread.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    void setScale(double scale, std::int32_t downsample = 1) {
        std::lock_guard lock(shared->configurationMutex);
        shared->userConfig.resolution = UserConfiguration::Resolution::Manual;
        shared->userConfig.resolutionMultiplier = scale;
        shared->userConfig.downsampleMultiplier = downsample;
        shared->userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    }

    // Appends a pair whose only call fills `rect` with `fillColor`.
    static void addFillPair(Workload& workload, std::uint32_t address, std::uint8_t siz, std::uint16_t width,
                            const FixedRect& rect, std::uint32_t fillColor) {
        workload.addFramebufferPair(address, 0, siz, width, 0);
        FramebufferPair& pair = workload.pairs[workload.pairCount - 1];
        pair.addProjection(0, Projection::Rectangle);
        DrawCall call;
        call.otherModeH = DrawCall::cycleFill << 20;
        // Fills cover their last pixel: the lower-right edge is inclusive.
        call.rect = FixedRect(rect.ulx, rect.uly, (rect.lrx - 4) | 3, (rect.lry - 4) | 3);
        call.fillColor = fillColor;
        pair.addDrawCall(call);
        pair.drawnRect = rect;
        workload.drawCallCount++;
    }

    // Processes one frame of the workload in `slot` on the test's thread; the workload thread
    // is idle meanwhile.
    void process(std::uint32_t slot) {
        MatchingFrame current;
        MatchingFrame previous;
        current.build(queue->workloads, &slot, 1);
        WorkloadConfiguration snapshot;
        queue->updateConfiguration(snapshot);
        WorkloadFrame frame;
        frame.currentFrame = &current;
        frame.previousFrame = &previous;
        frame.snapshot = &snapshot;
        frame.partial = &queue->workloads[slot].partial;
        queue->processWorkload(frame);
    }

    RenderTarget* colorTarget(std::uint32_t address, std::uint32_t width, std::uint32_t siz) {
        return shared->renderTargetManager.get({address, width, siz, RenderTarget::ColorType});
    }

    TexturePixels read(const RenderTarget& target) {
        RenderTextureDesc desc;
        desc.width = target.width;
        desc.height = target.height;
        desc.format = target.format;
        return testing::readTexture(*vulkan->device, *workloadThread->worker->commandQueue, *target.texture, desc);
    }

    std::unique_ptr<VulkanTestDevice> vulkan;
    std::unique_ptr<testing::WorkloadThread> workloadThread;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<SharedQueueState> shared;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<WorkloadQueue> queue;
};

TEST_F(WorkloadProcessingOnVulkan, CommittedWorkloadsFillTheirFramebuffersAtTheResolutionScale) {
    setScale(2.0);
    struct Commit {
        std::uint32_t address;
        std::uint8_t siz;
        std::uint32_t fillColor;
        std::uint32_t texel;
    };
    const Commit commits[] = {{0x100000, 2, Red5551, RedTexel}, {0x200000, 3, Green8888, GreenTexel}};
    std::uint64_t id = 1;
    for (const Commit& commit : commits) {
        Workload& workload = queue->workloads[queue->writeCursor];
        workload.reset();
        workload.workloadId = id++;
        addFillPair(workload, commit.address, commit.siz, 320, pixels(0, 0, 320, 240), commit.fillColor);
        ASSERT_TRUE(queue->advanceWriteCursor());
    }
    queue->waitForWorkloadId(2);
    queue->syncWithThread();

    for (const Commit& commit : commits) {
        SCOPED_TRACE(commit.address);
        RenderTarget* target = colorTarget(commit.address, 320, commit.siz);
        ASSERT_NE(target->texture, nullptr);
        EXPECT_EQ(target->width, 640u);
        EXPECT_EQ(target->height, 480u);
        const TexturePixels texels = read(*target);
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{639u, 479u}, std::pair{320u, 240u}}) {
            EXPECT_EQ(texels.word(x, y), commit.texel) << x << "," << y;
        }
    }
    expectNoValidationMessages();
}

TEST_F(WorkloadProcessingOnVulkan, PairTargetsFollowTheirFramebuffers) {
    setScale(2.0, 2);
    Workload& workload = queue->workloads[0];

    // A 480-line image at y scale 2 is drawn at half the scale and half the downsample; a
    // 240-line one keeps both. Neither has depth: both share the dummy depth target, which grows
    // to the larger colour target.
    workload.reset();
    addFillPair(workload, 0x100000, 2, 640, pixels(0, 0, 640, 480), Red5551);
    addFillPair(workload, 0x200000, 2, 160, pixels(0, 0, 160, 120), Red5551);
    process(0);
    const RenderTarget* tall = colorTarget(0x100000, 640, 2);
    const RenderTarget* small = colorTarget(0x200000, 160, 2);
    EXPECT_EQ(tall->width, 640u);
    EXPECT_EQ(tall->height, 480u);
    EXPECT_EQ(tall->downsampleMultiplier, 1u);
    EXPECT_FLOAT_EQ(tall->resolutionScale.y, 1.0f);
    EXPECT_EQ(small->width, 320u);
    EXPECT_EQ(small->height, 240u);
    EXPECT_EQ(small->downsampleMultiplier, 2u);
    ASSERT_NE(queue->workloadRenderTarget, nullptr);
    EXPECT_EQ(queue->workloadRenderTarget->width, 640u);
    EXPECT_EQ(queue->workloadRenderTarget->height, 480u);

    // A colour image last drawn as a depth image takes the depth target's contents once before
    // its own drawing: outside the new fill the colour target no longer holds its old black.
    setScale(1.0);
    constexpr std::uint32_t Converted = 0x300000;
    Framebuffer& framebuffer = shared->framebufferManager.updateFramebuffer(Converted, 2, 320, 240);
    framebuffer.contentType = Framebuffer::DepthContent;
    framebuffer.modifiedRect = pixels(0, 0, 320, 240);
    RenderTarget* depth = shared->renderTargetManager.get({Converted, 320, 2, RenderTarget::DepthType});
    RenderTarget* converted = colorTarget(Converted, 320, 2);
    {
        RenderWorker* worker = workloadThread->worker.get();
        RenderWorkerExecution execution(worker);
        depth->resize(worker, 320, 240);
        depth->clearDepth(worker);
        converted->resize(worker, 320, 240);
        converted->clearColor(worker);
    }
    workload.reset();
    addFillPair(workload, Converted, 2, 320, pixels(0, 0, 160, 240), Red5551);
    process(0);
    {
        const TexturePixels texels = read(*converted);
        EXPECT_EQ(texels.word(10, 10), RedTexel);
        EXPECT_NE(texels.word(300, 100), BlackTexel);
    }
    // Now a colour image whose modified area is only the new fill.
    EXPECT_EQ(framebuffer.contentType, Framebuffer::ColorContent);
    EXPECT_EQ(framebuffer.modifiedRect, pixels(0, 0, 160, 240));

    // The inspector's last pair: index 2 draws pairs 0 to 2; an index past the pairs, and a
    // call index past the calls, draw everything.
    struct Partial {
        std::uint32_t pairs;
        std::int32_t lastPairIndex;
        std::int32_t lastCallIndex;
        std::uint32_t drawn;
    };
    const Partial partials[] = {{4, 2, -1, 3}, {3, 7, 100, 3}, {3, -1, 0, 1}};
    std::uint32_t base = 0x400000;
    for (const Partial& partial : partials) {
        SCOPED_TRACE(partial.lastPairIndex);
        workload.reset();
        for (std::uint32_t i = 0; i < partial.pairs; i++) {
            addFillPair(workload, base + i * 0x10000, 3, 32, pixels(0, 0, 32, 32), Blue8888);
        }
        workload.partial.lastPairIndex = partial.lastPairIndex;
        workload.partial.lastCallIndex = partial.lastCallIndex;
        process(0);
        for (std::uint32_t i = 0; i < partial.pairs; i++) {
            RenderTarget* target = colorTarget(base + i * 0x10000, 32, 3);
            const bool processed = i <= static_cast<std::uint32_t>(partial.lastPairIndex);
            ASSERT_EQ(target->texture != nullptr, processed) << i;
            if (processed) {
                EXPECT_EQ(read(*target).word(16, 16) == BlueTexel, i < partial.drawn) << i;
            }
        }
        base += 0x100000;
    }
    expectNoValidationMessages();
}

} // namespace workload_processing_vulkan
} // namespace
} // namespace Vaelo
