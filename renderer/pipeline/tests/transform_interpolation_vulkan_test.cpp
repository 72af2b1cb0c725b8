// Interpolated transforms on lavapipe: the three interpolators upload their lists into a
// workload's GPU buffers through their own uploaders, and the RSP world pass transforms the
// workload's vertices with them; everything is read back and compared with the CPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paired_transform.h"
#include "vaelo/buffer_uploader.h"
#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_worker.h"
#include "vaelo/rsp_world_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/transform_interpolators.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

using testing::pairedRecord;

using testing::VulkanTest;
using testing::VulkanTestDevice;

// Slots in the queue's ring of workloads. The matching frames refer to workloads by these numbers,
// so the draw data filled through queue->workloads and the frames' workloadIndices and
// previousWorkloadIndex have to use the same ones.
constexpr std::uint32_t PreviousSlot = 0;
constexpr std::uint32_t CurrentSlot = 1;
// Past one group of 64, so the pass runs two groups.
constexpr std::uint32_t VertexCount = 70;
// Vertex whose three normal bytes are overwritten with zero. Its normal has no length to divide
// by, and the expected result is (0, 0, 0, 1).
constexpr std::uint32_t ZeroNormalVertex = 3;

// Builds scale, then rotation about z, then translation for row vectors. The scale multiplies only
// rows 0 to 2, before the translation is written into row 3, so x, y and z arrive unscaled.
float4x4 transform(float angle, float x, float y, float z, float scale = 1.0f) {
    float4x4 m = toMatrix4x4(rotationMatrixZ(angle));
    for (int i = 0; i < 3; i++) {
        m.rows[i] = m.rows[i] * scale;
    }
    m.rows[3] = {x, y, z, 1.0f};
    return m;
}

// Holds a real device with one worker and two ways to drive the interpolators: its own view, world
// and tiles steps, called by hand, and those inside the queue, which run through processWorkload.
// Both write into the same workloads' buffers, so the same readback helpers serve both.
class InterpolationOnVulkan : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<VulkanTestDevice>();
        // A fatal assertion leaves SetUp at once, so nothing below dereferences a missing device.
        // TearDown still runs afterwards and then resets pointers that were never filled.
        ASSERT_TRUE(*vulkan);
        device = vulkan->device.get();
        worker = std::make_unique<RenderWorker>(device, "Workload Graphics", RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), device);
        drawUploader = std::make_unique<BufferUploader>(device);
        queue = std::make_unique<WorkloadQueue>();
        for (Workload& workload : queue->workloads) {
            workload.reset();
        }
        view.setup(worker.get());
        world.setup(worker.get());
        tiles.setup(worker.get());
        processor = std::make_unique<RSPWorldProcessor>(device);
    }

    // Releases in dependency order. The processor, uploaders and queue go before the worker, and
    // the worker before the device. The queue keeps the raw pointers it received in setup, so it
    // also goes before the present queue, shared state, draw uploader and shader library.
    void TearDown() override {
        processor.reset();
        // The interpolators are plain members and are destroyed only after TearDown, when the
        // device is already gone. Their uploaders therefore have to be released here by hand.
        for (TransformInterpolatorBase* step : steps()) {
            step->uploader.reset();
        }
        queue.reset();
        presentQueue.reset();
        shared.reset();
        drawUploader.reset();
        library.reset();
        worker.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    std::vector<TransformInterpolatorBase*> steps() { return {&view, &world, &tiles}; }

    // Records the given uploaders' copies (and then `more`) on the worker, executes and waits.
    void execute(const std::vector<BufferUploader*>& uploaders, const std::function<void()>& more = {}) {
        // The three loops keep the phases apart for the whole set: all barriers before copying,
        // then all copies, then all barriers after copying. Everything lands in one command list,
        // which must not be open already when this is called.
        RenderCommandList& list = *worker->commandList;
        list.begin();
        for (BufferUploader* uploader : uploaders) {
            uploader->recordBarriersBeforeCopy(worker.get());
        }
        for (BufferUploader* uploader : uploaders) {
            uploader->recordCopies(worker.get());
        }
        for (BufferUploader* uploader : uploaders) {
            uploader->recordBarriersAfterCopy(worker.get());
        }
        // Recorded after the last barriers, so a dispatch in here reads the buffers the copies
        // have just filled. The test for emptiness is needed because calling an empty
        // std::function throws.
        if (more) {
            more();
        }
        list.end();
        // The list is submitted only once waitForUploads has returned for each uploader, so the
        // copies on the GPU cannot start ahead of that.
        for (BufferUploader* uploader : uploaders) {
            uploader->waitForUploads();
        }
        // Waiting right after submission makes the helper synchronous: callers can read buffers
        // back at once, and the next call can record the same command list again.
        worker->execute();
        worker->wait();
    }

    // Reads `count` elements from the start of a GPU buffer. T must be trivially copyable because
    // the bytes are copied straight in. A readback that is too short leaves value-initialised
    // elements, so the caller's comparison sees wrong values instead of memory past the end.
    template <typename T> std::vector<T> read(RenderBuffer* buffer, std::size_t count) {
        const std::vector<std::uint8_t> bytes =
            testing::readBuffer(*device, *worker->commandQueue, *buffer, count * sizeof(T));
        std::vector<T> values(count);
        if (bytes.size() >= count * sizeof(T)) {
            std::memcpy(values.data(), bytes.data(), count * sizeof(T));
        }
        return values;
    }

    std::unique_ptr<VulkanTestDevice> vulkan;
    // Borrowed from `vulkan`, which owns it; it dangles once TearDown has reset that pointer.
    RenderDevice* device = nullptr;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<BufferUploader> drawUploader;
    // These two stay null until the second half of the test, which creates them for the queue's
    // setup.
    std::unique_ptr<SharedQueueState> shared;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<WorkloadQueue> queue;
    ViewTransformInterpolator view;
    WorldTransformInterpolator world;
    TileInterpolator tiles;
    std::unique_ptr<RSPWorldProcessor> processor;
};

// Single precision on both sides, but the GPU may fuse products and sums. Errors are relative
// to `magnitude` where the value is a difference of larger terms (a velocity of two positions).
void expectNear(const float4& gpu, const float4& reference, const std::string& what, float magnitude = 1.0f) {
    for (int c = 0; c < 4; c++) {
        // The allowed error is 1e-5 of the largest of the three, and `magnitude` is its floor.
        // With the default of 1, values near zero get an absolute 1e-5, while a component of 400
        // may differ by 0.004. A NaN from the GPU fails, since no comparison with it holds.
        const float scale = std::max({magnitude, std::fabs(gpu[c]), std::fabs(reference[c])});
        EXPECT_LE(std::fabs(gpu[c] - reference[c]), 1e-5f * scale)
            << what << "[" << c << "]: gpu " << gpu[c] << ", reference " << reference[c];
    }
}

// Runs in two halves over one set of draw data. First the fixture's steps and processor are called
// directly at weights 0.5 and 0.25; then the queue's processWorkload does the same work at 1 and
// 0.5. The second half overwrites the buffers of the first, so each half has to be checked before
// the next begins.
TEST_F(InterpolationOnVulkan, UploadsAndTheWorldPassMatchTheCPUAlsoWhenTheWorkloadThreadDrawsAFrame) {
    Workload& previous = queue->workloads[PreviousSlot];
    Workload& current = queue->workloads[CurrentSlot];
    const float4x4 previousModels[2] = {transform(0.0f, 0.0f, 0.0f, 0.0f), transform(0.3f, -20.0f, 5.0f, 1.0f, 2.0f)};
    const float4x4 currentModels[2] = {transform(0.8f, 40.0f, 10.0f, -3.0f), transform(0.5f, -10.0f, 5.0f, 1.0f, 2.0f)};
    // A reset workload already holds one matrix at index 0. The two models therefore land at 1 and
    // 2, and the singular one pushed after the loop lands at 3.
    for (std::uint32_t i = 0; i < 2; i++) {
        previous.drawData.worldTransforms.push_back(previousModels[i]);
        current.drawData.worldTransforms.push_back(currentModels[i]);
    }
    // A singular model matrix: its normals go through the identity.
    current.drawData.worldTransforms.push_back(scaleMatrix({1.0f, 0.0f, 1.0f, 1.0f}));

    DrawData& data = current.drawData;
    for (std::uint32_t v = 0; v < VertexCount; v++) {
        const auto s = static_cast<std::int16_t>(v);
        // Positions run from (-100, 50, 0) at vertex 0 to (107, -19, 483) at vertex 69, which
        // stays well inside 16 bits.
        data.positions.push_back({static_cast<std::int16_t>(s * 3 - 100), static_cast<std::int16_t>(50 - s),
                                  static_cast<std::int16_t>(s * 7)});
        data.velocities.push_back({static_cast<std::int16_t>(s % 5 - 2), 4, static_cast<std::int16_t>(-s % 3)});
        // The first three colour bytes are read as a signed normal. Here x runs from -35 to 34;
        // -35 is stored as 221, and the constant 0xC0 reads back as -64. Going through int8_t
        // keeps the bit pattern.
        const auto nx = static_cast<std::uint8_t>(static_cast<std::int8_t>(s - 35));
        data.colors.push_back({nx, 90, 0xC0, 0xFF});
        // Cycles through matrices 1, 2 and 3, so the paired, the partly paired and the singular
        // matrix are each used by vertices in both groups of the pass.
        data.worldIndices.push_back(static_cast<std::uint16_t>(1 + v % 3));
    }
    // The fourth byte stays non-zero: only the first three decide whether a normal counts as zero.
    data.colors[ZeroNormalVertex] = {0, 0, 0, 0x40};

    // One camera for the view step, and two tiles of which the first scrolls.
    const float4x4 cameraView = transform(0.1f, 0.0f, 0.0f, -200.0f);
    float4x4 cameraProjection = {};
    cameraProjection(0, 0) = 1.0f;
    cameraProjection(1, 1) = 1.3f;
    cameraProjection(2, 2) = -1.0f;
    cameraProjection(2, 3) = -1.0f;
    cameraProjection(3, 2) = -2.0f;
    // The camera's entries go into five lists that share one index, so they must grow together.
    // This one gets index 1, which addProjection refers to below.
    data.viewEstimates.push_back(cameraView);
    data.projectionEstimates.push_back(cameraProjection);
    data.viewProjTransforms.push_back(mul(cameraView, cameraProjection));
    data.viewProjTransformGroups.push_back(0);
    data.viewportOrigins.push_back(0x800);
    current.addFramebufferPair(0x100000, 0, 2, 320, 0);
    // Rectangles are in quarter pixels, so 320 pixels are written as 1280. The projection gets the
    // same rectangle as its pair and thus covers it completely.
    current.pairs[0].scissorUnion = FixedRect(0, 0, 320 * 4, 240 * 4);
    current.pairs[0].addProjection(1, Projection::Perspective);
    current.pairs[0].projections[0].scissorUnion = FixedRect(0, 0, 320 * 4, 240 * 4);
    RDPTile tile;
    tile.uls = 64.0f;
    tile.lrt = 31.0f;
    data.rdpTiles = {tile, tile};

    // What the full sync leaves on the GPU: the raw draw data and matrices.
    data.updateCounts(current.uploadRanges);
    data.upload(worker.get(), drawUploader.get(), current.uploadRanges, current.gpuBuffers);
    data.ensureRSPOutputs(worker.get(), 0, current.rspOutputs);
    // The raw data goes up in a submission of its own. The interpolated lists are copied later,
    // over matrix and tile buffers that already hold the workload's originals.
    execute({drawUploader.get()});

    MatchingFrame previousFrame;
    previousFrame.workloadIndices = {PreviousSlot};
    previousFrame.valid = true;
    MatchingFrame currentFrame;
    currentFrame.workloadIndices = {CurrentSlot};
    currentFrame.perspectiveGroups = {{ProjectionReference{CurrentSlot, 0, 0}}};
    // Matchings are looked up by workload slot and not by position in workloadIndices, so the list
    // needs an entry for each slot of the ring.
    currentFrame.workloadMatchings.resize(MatchingFrame::workloadSlotCount);
    WorkloadMatching& matching = currentFrame.workloadMatchings[CurrentSlot];
    matching.valid = true;
    matching.previousWorkloadIndex = PreviousSlot;
    // One record per current matrix, counting the one at index 0. Records 0 and 3 stay default and
    // so unpaired; the singular matrix is used as it is at both instants.
    matching.worldTransforms.resize(4);
    matching.worldTransforms[1] = pairedRecord(previousModels[0], currentModels[0], 1, true, true);
    // The second model is paired for position but not for rotation, so it moves between the
    // workloads while keeping the current workload's orientation.
    matching.worldTransforms[2] = pairedRecord(previousModels[1], currentModels[1], 2, true, false);
    matching.tiles.resize(2);
    // The base holds uls, ult, lrs and lrt of the instant that weight 0 stands for. The second
    // tile's record is left unmatched, so that tile must come through unchanged.
    matching.tiles[0].base = {32.0f, 0.0f, 0.0f, 15.0f};
    matching.tiles[0].matched = true;

    // The drawn instant lies halfway between the two workloads and the previously shown one a
    // quarter of the way. Because they differ, mixing up the two weights would change positions
    // and velocities.
    const float curWeight = 0.5f;
    const float prevWeight = 0.25f;
    const InterpolationContext context = {worker.get(),
                                          queue.get(),
                                          &currentFrame,
                                          &previousFrame,
                                          curWeight,
                                          prevWeight,
                                          (16.0f / 9.0f) / (4.0f / 3.0f)};
    // Within each step, process has to come before upload: it makes the lists that upload then
    // passes on by pointer. The lists must stay untouched until execute has returned.
    view.process(context);
    view.upload(context);
    world.process(context);
    world.upload(context);
    tiles.process(context);
    tiles.upload(context);
    current.resetWorldOffsets();
    // Mind the order of the weights: the previous one comes first here, while the interpolation
    // context above takes the current one first.
    processor->prepare({worker.get(), &data, &current.gpuBuffers, &current.rspOutputs, prevWeight, curWeight});
    ASSERT_EQ(processor->constants.vertexCount, VertexCount);
    execute({view.uploader.get(), world.uploader.get(), tiles.uploader.get()},
            [&] { processor->recordDispatch(worker.get(), *library, current.rspOutputs); });

    // The uploads hold exactly the CPU's lists.
    const std::size_t models = data.worldTransforms.size();
    // Compares for exact equality, since the matrices are copied and not computed on the GPU. The
    // assertion on a missing buffer leaves only this lambda, so the checks after it still run.
    const auto expectMatrices = [&](std::uint32_t record, const std::vector<float4x4>& expected, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_NE(current.gpuBuffers[record].gpuBuffer, nullptr);
        const std::vector<float4x4> gpu = read<float4x4>(current.gpuBuffers[record].gpuBuffer.get(), expected.size());
        EXPECT_EQ(gpu, expected);
    };
    expectMatrices(WorldMatricesBuffer, data.interpolatedWorldTransforms, "world");
    expectMatrices(PrevWorldMatricesBuffer, data.prevWorldTransforms, "previous world");
    expectMatrices(InvTWorldMatricesBuffer, data.invTWorldTransforms, "inverse transposes");
    expectMatrices(ViewProjMatricesBuffer, data.interpolatedViewProjs, "view-projection");
    ASSERT_EQ(data.interpolatedWorldTransforms.size(), models);
    const std::vector<RDPTile> gpuTiles = read<RDPTile>(current.gpuBuffers[RDPTilesBuffer].gpuBuffer.get(), 2);
    // Halfway from base to tile: 32 + (64 - 32) * 0.5 = 48 for uls and 15 + (31 - 15) * 0.5 = 23
    // for lrt. The unmatched tile keeps its 64.
    EXPECT_EQ(gpuTiles[0].uls, 48.0f);
    EXPECT_EQ(gpuTiles[0].lrt, 23.0f);
    EXPECT_EQ(gpuTiles[1].uls, 64.0f);

    // The world pass against the same computation on the CPU, from the lists the last
    // interpolation left.
    const auto expectWorldPass = [&](float drawnWeight, float shownWeight) {
        const auto gpuPositions = read<float4>(current.rspOutputs[WorldPositionsOutput].buffer.get(), VertexCount);
        const auto gpuNormals = read<float4>(current.rspOutputs[WorldNormalsOutput].buffer.get(), VertexCount);
        const auto gpuVelocities = read<float4>(current.rspOutputs[WorldVelocitiesOutput].buffer.get(), VertexCount);
        for (std::uint32_t v = 0; v < VertexCount; v++) {
            const std::uint32_t m = data.worldIndices[v];
            const DrawData::Short3& p = data.positions[v];
            const DrawData::Short3& d = data.velocities[v];
            // Steps a vertex back along its velocity by the part of the frame not yet passed.
            // Weight 1 gives the stored position; at 0.25, vertex 0 with position (-100, 50, 0)
            // and velocity (-2, 4, 0) comes out at (-98.5, 47, 0).
            const auto at = [&](float weight) {
                const float back = 1.0f - weight;
                return float4{p[0] - d[0] * back, p[1] - d[1] * back, p[2] - d[2] * back, 1.0f};
            };
            const float4 position = mul(at(drawnWeight), data.interpolatedWorldTransforms[m]);
            // The earlier position takes both the earlier vertex and the earlier matrix, so the
            // velocity contains the vertex's own motion as well as the model's.
            const float4 before = mul(at(shownWeight), data.prevWorldTransforms[m]);
            const float4 n = {static_cast<float>(static_cast<std::int8_t>(data.colors[v][0])),
                              static_cast<float>(static_cast<std::int8_t>(data.colors[v][1])),
                              static_cast<float>(static_cast<std::int8_t>(data.colors[v][2])), 0.0f};
            float4 normal = {0.0f, 0.0f, 0.0f, 1.0f};
            if (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f) {
                // With w = 0 the matrix's last row adds nothing. Its last column can still put a
                // value from the translation into w, which is why the length uses three components
                // and w is set to 1 afterwards.
                const float4 carried = mul(n, data.invTWorldTransforms[m]);
                normal = carried / length3(carried);
                normal.w = 1.0f;
            }
            const std::string vertex = "vertex " + std::to_string(v);
            expectNear(gpuPositions[v], position, vertex + " position");
            expectNear(gpuNormals[v], normal, vertex + " normal");
            // The velocity is a small difference of two large positions and inherits their
            // rounding error. For a coordinate of 483 the tolerance becomes about 0.005, where the
            // velocity's own size might allow far less.
            const float magnitude = std::max({std::fabs(position.x), std::fabs(position.y), std::fabs(position.z)});
            expectNear(gpuVelocities[v], position - before, vertex + " velocity", magnitude);
        }
        EXPECT_EQ(gpuNormals[ZeroNormalVertex], (float4{0.0f, 0.0f, 0.0f, 1.0f}));
    };
    expectWorldPass(curWeight, prevWeight);

    // The same steps driven by the workload thread's processing of a frame. Without a valid
    // previous frame, at the console's aspect ratio and without the free camera, no step runs and
    // the world pass is not prepared.
    shared = std::make_unique<SharedQueueState>(0x800000);
    presentQueue = std::make_unique<PresentQueue>();
    library->setupMultisamplingShaders(vulkan->renderInterface.get(), device, RenderMultisampling{});
    // The queue receives raw pointers and owns none of these objects, so all of them must outlive
    // it; TearDown depends on this.
    WorkloadQueueSetup setup;
    setup.device = device;
    setup.worker = worker.get();
    setup.uploaderA = drawUploader.get();
    setup.presentQueue = presentQueue.get();
    setup.sharedState = shared.get();
    setup.shaderLibrary = library.get();
    queue->setup(setup);
    WorkloadConfiguration snapshot;
    queue->updateConfiguration(snapshot);
    // Set after updateConfiguration has had the snapshot, so the scale is 1 whatever that call
    // wrote. A different scale would be a reason of its own to run the camera step.
    snapshot.aspectScale = 1.0f;
    WorkloadFrame frame;
    frame.currentFrame = &currentFrame;
    frame.previousFrame = &previousFrame;
    frame.snapshot = &snapshot;
    // The end weight is the drawn instant and the start weight the one shown before it. They reach
    // the world pass as 1 and 0.5, the arguments of the last expectWorldPass.
    frame.weightEnd = 1.0f;
    frame.weightStart = 0.5f;
    previousFrame.valid = false;
    queue->processWorkload(frame);
    // These are the queue's own interpolators. The fixture's still hold their upload lists from
    // the first half and would say nothing about this call.
    EXPECT_TRUE(queue->viewInterpolator.uploads.empty());
    EXPECT_TRUE(queue->worldInterpolator.uploads.empty());
    EXPECT_TRUE(queue->tileInterpolator.uploads.empty());
    EXPECT_EQ(queue->rspWorldProcessor->constants.vertexCount, 0u);

    // With it, the camera and model steps upload and the world pass runs at the frame's weights.
    previousFrame.valid = true;
    queue->processWorkload(frame);
    EXPECT_EQ(queue->viewInterpolator.uploads.size(), 1u);
    // One list each for the drawn matrices, the previous matrices and the inverse transposes.
    EXPECT_EQ(queue->worldInterpolator.uploads.size(), 3u);
    EXPECT_TRUE(queue->tileInterpolator.uploads.empty());
    EXPECT_EQ(queue->rspWorldProcessor->constants.vertexCount, VertexCount);
    expectMatrices(WorldMatricesBuffer, data.interpolatedWorldTransforms, "world of the drawn frame");
    expectMatrices(PrevWorldMatricesBuffer, data.prevWorldTransforms, "previous world of the drawn frame");
    // At weight 1 the vertices stand at their stored positions under the current matrices, while
    // the earlier positions are half a frame back.
    expectWorldPass(1.0f, 0.5f);
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
