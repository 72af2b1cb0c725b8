// Frame interpolation end to end on lavapipe: three workloads of a red quad over a blue fill,
// built as the display-list side leaves them after a full sync, matched frame against frame as
// the workload thread matches them, drawn by the workload thread's frame processing at chosen
// weights and read back from the colour target. The quad's left edge on the read-back row shows
// where the interpolated transforms put it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/present_queue.h"
#include "vaelo/raster_pipeline.h"
#include "vaelo/raster_shader.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/workload_thread.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace interpolation_end_to_end_vulkan {

using testing::TexturePixels;
using testing::VulkanTest;
using testing::VulkanTestDevice;

constexpr std::uint32_t ColorAddress = 0x100000;
constexpr std::uint32_t ImageWidth = 160;
constexpr std::uint32_t ImageHeight = 32;
// The quad's corners before its model matrix and camera: x 10 to 30, y 8 to 24.
constexpr std::int16_t QuadLeft = 10;
constexpr std::int16_t QuadRight = 30;
constexpr std::int16_t QuadTop = 8;
constexpr std::int16_t QuadBottom = 24;
constexpr std::uint32_t ProbeRow = 16;
// How far the quad moves from one workload to the next.
constexpr float Step = 40.0f;
// As 8-bit targets read back, alpha left out: 0x00BBGGRR.
constexpr std::uint32_t Red = 0x0000FF;
constexpr std::uint32_t Blue = 0xFF0000;

FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

float4x4 translation(float x) {
    float4x4 m = float4x4::identity();
    m.rows[3] = {x, 0.0f, 0.0f, 1.0f};
    return m;
}

// Maps world x and y to the image's pixels through the viewport below (row vectors).
float4x4 pixelProjection() {
    float4x4 p = float4x4::identity();
    p.rows[0] = {2.0f / ImageWidth, 0.0f, 0.0f, 0.0f};
    p.rows[1] = {0.0f, -2.0f / ImageHeight, 0.0f, 0.0f};
    p.rows[3] = {-1.0f, 1.0f, 0.0f, 1.0f};
    return p;
}

// A one-cycle call whose combiner passes the shade colour and alpha.
ShaderDescription shadeDescription() {
    ShaderDescription d;
    d.ccH = (4u << 6) | 4u;
    d.omL = (1u << 12) | (1u << 8);
    d.flags = 1u << 3;
    return d;
}

class InterpolationEndToEndOnVulkan : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        device = vulkan->device.get();
        workloadThread = std::make_unique<testing::WorkloadThread>(device);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), device);
        library->setupMultisamplingShaders(vulkan->renderInterface.get(), device, RenderMultisampling{});

        // The quad's specialized shader, built before any frame is drawn.
        RasterShader::parseSpecializationModules(
            modules,
            RasterShaderModules::embedded(textureArrayLength(device->getCapabilities()) == TextureArrayLengthIndexed));
        cache = std::make_unique<ShaderCache>(1, 1, [this](const ShaderDescription& description) {
            return std::make_unique<RasterShader>(device, description, cache->getUbershader()->pipelineLayout.get(),
                                                  RenderShaderFormat::SPIRV, RenderMultisampling{}, nullptr, modules);
        });
        cache->setup(device, RenderShaderFormat::UNKNOWN, *library, RenderMultisampling{});
        cache->getUbershader()->pipelineLayout = createRasterPipelineLayout(device, *library);
        cache->submit(shadeDescription());
        while (!cache->isIdle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(cache->getSpecializedShader(shadeDescription()), nullptr);

        shared = std::make_unique<SharedQueueState>(0x800000);
        {
            std::lock_guard lock(shared->configurationMutex);
            shared->userConfig.resolution = UserConfiguration::Resolution::Manual;
            shared->userConfig.resolutionMultiplier = 1.0;
            shared->userConfig.downsampleMultiplier = 1;
        }
        presentQueue = std::make_unique<PresentQueue>();
        queue = std::make_unique<WorkloadQueue>();
        workloadThread->start(*queue, *presentQueue, *shared, *library, cache.get());
        queue->updateConfiguration(snapshot);
        // The console's own aspect ratio: the camera step runs only for interpolation.
        snapshot.aspectScale = 1.0f;
    }

    void TearDown() override {
        queue.reset();
        presentQueue.reset();
        shared.reset();
        cache.reset();
        library.reset();
        workloadThread.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    // Fills ring slot `slot` with the quad under model matrix x `modelX` and camera x `cameraX`,
    // and uploads its draw data as a full sync does.
    void buildWorkload(std::uint32_t slot, float modelX, float cameraX) {
        Workload& workload = queue->workloads[slot];
        workload.reset();
        DrawData& data = workload.drawData;

        const float4x4 view = translation(cameraX);
        const float4x4 projection = pixelProjection();
        data.viewEstimates.push_back(view);
        data.projectionEstimates.push_back(projection);
        data.viewProjTransforms.push_back(mul(view, projection));
        data.viewProjTransformGroups.push_back(0);
        data.viewportOrigins.push_back(DrawCall::noOrigin);
        data.viewports.push_back(
            {{ImageWidth / 2.0f, ImageHeight / 2.0f, 0.5f}, {ImageWidth / 2.0f, ImageHeight / 2.0f, 0.5f}});
        constexpr std::uint16_t Transform = 1;

        // The model matrix, of the default group, and its four vertices.
        data.worldTransforms.push_back(translation(modelX));
        data.worldTransformGroups.push_back(0);
        data.worldTransformSegmentedAddresses.push_back(0x06000000);
        data.worldTransformPhysicalAddresses.push_back(0x200000);
        data.worldTransformVertexStarts.push_back(data.vertexCount());
        constexpr std::uint16_t Model = 1;
        for (const auto& [x, y] :
             {std::pair{QuadLeft, QuadTop}, {QuadRight, QuadTop}, {QuadLeft, QuadBottom}, {QuadRight, QuadBottom}}) {
            data.positions.push_back({x, y, 0});
            data.velocities.push_back({0, 0, 0});
            data.texcoords.push_back({0.0f, 0.0f});
            data.colors.push_back({0xFF, 0x00, 0x00, 0xFF});
            data.viewProjIndices.push_back(Transform);
            data.worldIndices.push_back(Model);
            data.fogIndices.push_back(0);
            data.lightIndices.push_back(0);
            data.lightCounts.push_back(0);
            data.lookAtIndices.push_back(0);
        }
        data.faceIndices = {0, 1, 2, 2, 1, 3};

        // One 32-bit colour image without depth: a blue fill, then the quad.
        workload.addFramebufferPair(ColorAddress, 0, 3, ImageWidth, 0);
        FramebufferPair& pair = workload.pairs[0];
        const FixedRect whole = pixels(0, 0, ImageWidth, ImageHeight);
        pair.scissorUnion = whole;
        pair.drawnRect = whole;
        std::uint32_t instance = 0;
        const auto addCall = [&](DrawCall call) {
            call.instanceIndex = instance++;
            call.otherModeL = call.shaderDescription.omL;
            call.scissor = whole;
            call.scissorLeftOrigin = call.scissorRightOrigin = DrawCall::noOrigin;
            call.rectLeftOrigin = call.rectRightOrigin = DrawCall::noOrigin;
            data.rdpParams.push_back(RDPParams{});
            data.renderParams.push_back(call.shaderDescription);
            pair.addDrawCall(call);
            workload.drawCallCount++;
        };
        pair.addProjection(0, Projection::Rectangle);
        DrawCall fill;
        fill.otherModeH = DrawCall::cycleFill << 20;
        fill.rect = FixedRect(0, 0, ImageWidth * 4 - 1, ImageHeight * 4 - 1);
        fill.fillColor = 0x0000FFFF;
        addCall(fill);
        pair.addProjection(Transform, Projection::Orthographic);
        DrawCall quad;
        quad.shaderDescription = shadeDescription();
        quad.triangleCount = 2;
        quad.faceIndicesStart = 0;
        quad.minModelMatrix = Model;
        quad.maxModelMatrix = Model;
        quad.combineL = 0x11;
        quad.combineH = 0x22;
        addCall(quad);

        RenderWorker* worker = workloadThread->worker.get();
        auto& uploaders = workloadThread->uploaders;
        data.updateCounts(workload.uploadRanges);
        data.upload(worker, uploaders[0].get(), workload.uploadRanges, workload.gpuBuffers);
        data.ensureRSPOutputs(worker, 0, workload.rspOutputs);
        data.uploadMatrices(worker, uploaders[1].get(), workload.uploadRanges, workload.gpuBuffers);
        RenderCommandList& list = *worker->commandList;
        list.begin();
        for (auto& uploader : {uploaders[0].get(), uploaders[1].get()}) {
            uploader->recordBarriersBeforeCopy(worker);
            uploader->recordCopies(worker);
            uploader->recordBarriersAfterCopy(worker);
        }
        list.end();
        for (auto& uploader : {uploaders[0].get(), uploaders[1].get()}) {
            uploader->waitForUploads();
        }
        worker->execute();
        worker->wait();
        DrawData::markUploaded(workload.uploadRanges);
    }

    // Builds the next matching frame from `slot` and matches it against the last, as the
    // workload thread does for a new workload.
    void match(std::uint32_t slot) {
        previousFrame = currentFrame;
        currentFrame = 1 - currentFrame;
        frames[currentFrame].build(queue->workloads, &slot, 1);
        frames[currentFrame].match(workloadThread->worker.get(), queue->workloads, frames[previousFrame],
                                   workloadThread->uploaders[1].get(), velocitiesUploaded, tilesMoved);
    }

    // Draws the current matching frame at `weight` and returns the quad's left edge on the
    // probe row, or -1 when the row holds no red (or anything but red and blue).
    int drawnLeftEdge(float weight) {
        WorkloadFrame frame;
        frame.currentFrame = &frames[currentFrame];
        frame.previousFrame = &frames[previousFrame];
        frame.snapshot = &snapshot;
        frame.weightEnd = weight;
        frame.weightStart = 0.0f;
        frame.velocitiesUploaded = velocitiesUploaded;
        frame.tilesMoved = tilesMoved;
        queue->processWorkload(frame);

        RenderTarget* target = shared->renderTargetManager.get({ColorAddress, ImageWidth, 3, RenderTarget::ColorType});
        if (target->texture == nullptr) {
            ADD_FAILURE() << "nothing was drawn";
            return -1;
        }
        RenderTextureDesc desc;
        desc.width = target->width;
        desc.height = target->height;
        desc.format = target->format;
        const TexturePixels texels =
            testing::readTexture(*device, *workloadThread->worker->commandQueue, *target->texture, desc);
        int left = -1;
        int right = -1;
        for (std::uint32_t x = 0; x < target->width; x++) {
            const std::uint32_t rgb = texels.word(x, ProbeRow) & 0xFFFFFF;
            if (rgb != Red && rgb != Blue) {
                ADD_FAILURE() << "pixel " << x << " is " << std::hex << rgb;
                return -1;
            }
            if (rgb == Red) {
                if (right >= 0) {
                    ADD_FAILURE() << "red again at " << x << " after the quad";
                    return -1;
                }
                left = left < 0 ? static_cast<int>(x) : left;
            } else if (left >= 0 && right < 0) {
                right = static_cast<int>(x);
            }
        }
        // The quad keeps its width wherever it is drawn.
        if (left >= 0) {
            right = right < 0 ? static_cast<int>(target->width) : right;
            EXPECT_NEAR(right - left, QuadRight - QuadLeft, 1) << "quad from " << left;
        }
        return left;
    }

    std::unique_ptr<VulkanTestDevice> vulkan;
    RenderDevice* device = nullptr;
    std::unique_ptr<testing::WorkloadThread> workloadThread;
    std::unique_ptr<ShaderLibrary> library;
    RasterSpecializationModules modules;
    std::unique_ptr<ShaderCache> cache;
    std::unique_ptr<SharedQueueState> shared;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<WorkloadQueue> queue;
    WorkloadConfiguration snapshot;

    MatchingFrame frames[2];
    std::uint32_t currentFrame = 1;
    std::uint32_t previousFrame = 0;
    bool velocitiesUploaded = false;
    bool tilesMoved = false;
};

TEST_F(InterpolationEndToEndOnVulkan, AMovingQuadIsDrawnWhereTheWeightsPutIt) {
    // Where the quad's left edge lands in workload k of a sequence moving it `Step` per workload.
    const auto endOf = [](std::uint32_t k) { return static_cast<int>(QuadLeft + Step * static_cast<float>(k)); };
    struct Sequence {
        const char* name;
        // The quad moves by its model matrix, or the camera pans.
        bool cameraPans;
        // The first pairing that interpolates: the default group's automatic position mode
        // needs a previous move to compare with, a camera of the default group does not.
        std::uint32_t firstInterpolatedWorkload;
    };
    const Sequence sequences[] = {{"model matrix moves", false, 2}, {"camera pans", true, 1}};
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // A new sequence starts without a previous frame, as the workload thread does.
        frames[0] = MatchingFrame();
        frames[1] = MatchingFrame();
        for (std::uint32_t k = 0; k < 3; k++) {
            SCOPED_TRACE("workload " + std::to_string(k));
            const float offset = Step * static_cast<float>(k);
            buildWorkload(k, sequence.cameraPans ? 0.0f : offset, sequence.cameraPans ? offset : 0.0f);
            match(k);
            if (k == 0) {
                // No previous frame: the quad is at its place at any weight.
                ASSERT_FALSE(frames[previousFrame].valid);
                for (const float weight : {0.0f, 0.5f, 1.0f}) {
                    EXPECT_EQ(drawnLeftEdge(weight), endOf(0)) << "weight " << weight;
                }
                continue;
            }
            const bool interpolates = k >= sequence.firstInterpolatedWorkload;
            const int halfway = interpolates ? endOf(k) - static_cast<int>(Step / 2.0f) : endOf(k);
            EXPECT_NEAR(drawnLeftEdge(0.5f), halfway, 1) << "weight 0.5";
            EXPECT_NEAR(drawnLeftEdge(1.0f), endOf(k), 1) << "weight 1";
        }

        // The last workload again with the previous frame invalid: no interpolation, wherever
        // the weight puts the frame.
        frames[previousFrame].valid = false;
        for (const float weight : {0.0f, 0.5f}) {
            EXPECT_EQ(drawnLeftEdge(weight), endOf(2)) << "previous frame invalid, weight " << weight;
        }
    }
    expectNoValidationMessages();
}

} // namespace interpolation_end_to_end_vulkan
} // namespace
} // namespace Vaelo
