// A workload's draw data and RSP process pass on lavapipe: the uploaded GPU buffers read back
// equal to the arrays (incrementally, and whole after a buffer had to be recreated), and the
// process and modify passes write what the CPU reference of the vertex work computes, run after
// run on the same workload.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../shading/tests/rsp_shaders_reference.h"
#include "vaelo/render_worker.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace workload_vulkan {

namespace rsp = testing::rsp;

// Runs a workload's draw data through upload and the RSP compute passes on a Vulkan device, then
// reads the GPU buffers back and compares them on the CPU. A test fills the arrays of the
// workload's draw data, calls sync to bring them to the GPU, and calls process to record the
// passes over what that sync added. The workload carries the upload ranges and output buffers from
// one call to the next, so a second sync and process continue where the first pair stopped.
// Process relies on the buffers and counts that sync prepares, so sync comes first.
class WorkloadOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        // A fatal failure here leaves SetUp before the device is dereferenced below, and
        // GoogleTest then skips the test body but still runs TearDown.
        ASSERT_TRUE(*vulkan);
        RenderDevice* device = vulkan->device.get();
        worker = std::make_unique<RenderWorker>(device, "Workload Graphics", RenderCommandListType::DIRECT);
        uploader = std::make_unique<BufferUploader>(device);
        matrixUploader = std::make_unique<BufferUploader>(device);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), device);
        processor = std::make_unique<RSPProcessor>(device);
        workload = std::make_unique<Workload>();
    }

    // Releases in the reverse order of creation, so that whatever was made from the device goes
    // before the device itself. After a SetUp that stopped early some pointers are still null, and
    // resetting those does nothing.
    void TearDown() override {
        workload.reset();
        processor.reset();
        library.reset();
        matrixUploader.reset();
        uploader.reset();
        worker.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    // What a full sync does with the workload's draw data: upload what was appended, size the
    // outputs, and wait for the copies.
    void sync() {
        DrawData& data = workload->drawData;
        // The counts come first because the upload, the output sizing and the matrix upload below
        // all work from these ranges.
        data.updateCounts(workload->uploadRanges);
        {
            RenderWorkerExecution execution(worker.get());
            data.upload(worker.get(), uploader.get(), workload->uploadRanges, workload->gpuBuffers);
            data.ensureRSPOutputs(worker.get(), workload->testedIndexCount, workload->rspOutputs);
            data.uploadMatrices(worker.get(), matrixUploader.get(), workload->uploadRanges, workload->gpuBuffers);
            // Matrices go through their own uploader, so both have to record their barriers and
            // copies. The barriers must enclose the copies: the first set readies the buffers for
            // copying, the last readies them for the passes that read them.
            for (BufferUploader* each : {uploader.get(), matrixUploader.get()}) {
                each->recordBarriersBeforeCopy(worker.get());
                each->recordCopies(worker.get());
                each->recordBarriersAfterCopy(worker.get());
            }
            uploader->waitForUploads();
            matrixUploader->waitForUploads();
        }
        // Moves the uploaded counts up to the current ends, so the next sync takes only what is
        // appended after this point. It comes last because the ranges still describe the pending
        // upload until then.
        DrawData::markUploaded(workload->uploadRanges);
    }

    // The default weights take the current frame alone. Prepare must run before the dispatch is
    // recorded, since it sets the constants and bindings for the vertices and modifications still
    // to be processed.
    void process(float prevFrameWeight = 0.0f, float curFrameWeight = 1.0f) {
        RenderWorkerExecution execution(worker.get());
        processor->prepare({worker.get(), &workload->drawData, &workload->gpuBuffers, &workload->rspOutputs,
                            prevFrameWeight, curFrameWeight});
        processor->recordDispatch(worker.get(), *library, workload->rspOutputs);
    }

    std::vector<std::uint8_t> readBytes(RenderBuffer& buffer, std::uint64_t size) {
        return testing::readBuffer(*vulkan->device, *worker->commandQueue, buffer, size);
    }

    // The count is in floats, not vertices: 65 screen positions need 260. Reading starts at the
    // beginning of the buffer. Should fewer bytes come back than asked for, the copy stops there
    // and the remaining floats stay zero.
    std::vector<float> readFloats(RSPOutput output, std::uint64_t count) {
        const std::vector<std::uint8_t> bytes = readBytes(*workload->rspOutputs[output].buffer, count * 4);
        std::vector<float> floats(count);
        std::memcpy(floats.data(), bytes.data(), std::min<std::size_t>(bytes.size(), count * 4));
        return floats;
    }

    // Declared in creation order, so even implicit destruction, which runs backwards through the
    // members, would release the device last.
    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> uploader;
    std::unique_ptr<BufferUploader> matrixUploader;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RSPProcessor> processor;
    std::unique_ptr<Workload> workload;
};

// Overwrites the raw bytes of all elements, including those the list held before, so T must be
// trivially copyable. Float fields can become NaN this way, which is why the results are compared
// as bytes and not as values.
template <typename T> void fillRandom(std::vector<T>& list, std::size_t count, std::mt19937& random) {
    list.resize(count);
    auto* bytes = reinterpret_cast<std::uint8_t*>(list.data());
    for (std::size_t i = 0; i < count * sizeof(T); ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
    }
}

// The scene the pass tests draw: transform records at index 1 (index 0 holds the defaults), a
// perspective divide that differs per vertex, and unlit, unfogged vertices of random colours.
void addTransforms(DrawData& data) {
    // With positions as row vectors, row 3 is the translation and world z becomes 0.5 * y + z +
    // 30. The view-projection then gives w = 1 + 0.002 * z. For coordinates from -100 to 100, z
    // lies between -120 and 180 and w between 0.76 and 1.36, so the divide varies but never nears
    // zero.
    float4x4 world = float4x4::identity();
    world.rows[0] = {2.0f, 0.0f, 0.0f, 0.0f};
    world.rows[1] = {0.0f, 1.5f, 0.5f, 0.0f};
    world.rows[3] = {10.0f, -20.0f, 30.0f, 1.0f};
    float4x4 viewProj = float4x4::identity();
    viewProj.rows[2] = {0.0f, 0.0f, 1.0f, 0.002f};
    viewProj.rows[3] = {5.0f, 5.0f, 0.0f, 1.0f};
    data.worldTransforms.push_back(world);
    data.viewProjTransforms.push_back(viewProj);
    data.viewports.push_back({{160.0f, -120.0f, 511.0f}, {160.0f, 120.0f, 511.0f}});
}

// Adds one entry to each per-vertex array, which keeps them equally long. The braced lists
// evaluate their random draws from left to right, so one seed gives the same vertices on each run
// with the same standard library.
void appendVertices(DrawData& data, std::uint32_t count, std::mt19937& random) {
    std::uniform_int_distribution<int> position(-100, 100);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::uint32_t i = 0; i < count; ++i) {
        data.positions.push_back({static_cast<std::int16_t>(position(random)),
                                  static_cast<std::int16_t>(position(random)),
                                  static_cast<std::int16_t>(position(random))});
        // Integer division leaves a velocity of -10 to 10, along x only.
        data.velocities.push_back({static_cast<std::int16_t>(position(random) / 10), 0, 0});
        data.texcoords.push_back({float(position(random)) * 4.0f, float(position(random))});
        data.colors.push_back({static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
                               static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random))});
        // Index 1 is the record addTransforms appended, so that function has to run before these
        // vertices are processed. The light count of 0 keeps them unlit.
        data.viewProjIndices.push_back(1);
        data.worldIndices.push_back(1);
        data.fogIndices.push_back(0);
        data.lightIndices.push_back(0);
        data.lightCounts.push_back(0);
        data.lookAtIndices.push_back(0);
    }
}

// Copies the 16 floats in storage order, without transposing.
rsp::Matrix matrixOf(const float4x4& m) {
    rsp::Matrix out;
    std::copy(m.data(), m.data() + 16, out.begin());
    return out;
}

// The draw data as the reference reads it.
rsp::VertexTable tableOf(const DrawData& data) {
    // Flattens the vertex arrays: vertex v has its position at 3 * v, its texture coordinates at 2
    // * v and its colour at 4 * v. Of fog, lights and look-at vectors only the indices and counts
    // are passed on, not the records, which suits the unlit, unfogged vertices of these tests.
    rsp::VertexTable table;
    for (std::uint32_t v = 0; v < data.vertexCount(); ++v) {
        for (int c = 0; c < 3; ++c) {
            table.positions.push_back(data.positions[v][c]);
            table.velocities.push_back(data.velocities[v][c]);
        }
        table.texcoords.push_back(data.texcoords[v].x);
        table.texcoords.push_back(data.texcoords[v].y);
        table.colors.insert(table.colors.end(), data.colors[v].begin(), data.colors[v].end());
    }
    table.viewProjIndices = data.viewProjIndices;
    table.worldIndices = data.worldIndices;
    table.fogIndices = data.fogIndices;
    table.lightIndices = data.lightIndices;
    table.lightCounts = data.lightCounts;
    table.lookAtIndices = data.lookAtIndices;
    table.viewports = data.viewports;
    for (const float4x4& m : data.viewProjTransforms) {
        table.viewProjTransforms.push_back(matrixOf(m));
    }
    for (const float4x4& m : data.worldTransforms) {
        table.worldTransforms.push_back(matrixOf(m));
    }
    return table;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: 0.0001 for a reference
// of 0.5, but 0.03 for one of 300. A NaN on either side fails, because its comparison is false.
void expectNear(float gpu, float reference, const char* what, std::uint32_t v) {
    EXPECT_LE(std::fabs(gpu - reference), 1e-4f * std::max(1.0f, std::fabs(reference)))
        << what << " of vertex " << v << ": gpu " << gpu << ", reference " << reference;
}

// Vertices [first, end) of the outputs against the reference.
void expectProcessed(const DrawData& data, std::uint32_t first, std::uint32_t end, const std::vector<float>& pos,
                     const std::vector<float>& tc, const std::vector<float>& col, float curFrameWeight) {
    // The output arrays are indexed from vertex 0 even when first is larger, so callers pass the
    // whole readback: vertex 40 has its position at floats 160 to 163.
    const rsp::VertexTable table = tableOf(data);
    for (std::uint32_t v = first; v < end; ++v) {
        const rsp::ProcessedVertex expected = rsp::processVertex(table, v, curFrameWeight);
        for (int c = 0; c < 4; ++c) {
            expectNear(pos[4 * v + c], expected.screenPos[c], "screen position", v);
            expectNear(col[4 * v + c], expected.color[c], "colour", v);
        }
        for (int c = 0; c < 2; ++c) {
            expectNear(tc[2 * v + c], expected.texcoord[c], "texture coordinate", v);
        }
    }
}

TEST_F(WorkloadOnVulkan, UploadedBuffersReadBackEqualToTheArrays) {
    std::mt19937 random(7);
    DrawData& data = workload->drawData;
    // The random index values would point outside their lists, which does not matter here because
    // this test uploads and never runs the passes.
    const std::uint32_t vertices = 37;
    fillRandom(data.positions, vertices, random);
    fillRandom(data.velocities, vertices, random);
    fillRandom(data.texcoords, vertices, random);
    fillRandom(data.colors, vertices, random);
    fillRandom(data.viewProjIndices, vertices, random);
    fillRandom(data.worldIndices, vertices, random);
    fillRandom(data.fogIndices, vertices, random);
    fillRandom(data.lightIndices, vertices, random);
    fillRandom(data.lightCounts, vertices, random);
    fillRandom(data.lookAtIndices, vertices, random);
    fillRandom(data.faceIndices, 25, random);
    fillRandom(data.modifyPositions, 3, random);
    fillRandom(data.rdpParams, 4, random);
    fillRandom(data.renderParams, 4, random);
    fillRandom(data.rdpTiles, 5, random);
    fillRandom(data.viewports, 3, random);
    fillRandom(data.fogs, 2, random);
    fillRandom(data.lights, 6, random);
    fillRandom(data.lookAts, 2, random);
    fillRandom(data.rawPositions, 12, random);
    fillRandom(data.rawTexcoords, 12, random);
    fillRandom(data.rawColors, 12, random);
    fillRandom(data.viewProjTransforms, 3, random);
    fillRandom(data.worldTransforms, 4, random);
    sync();

    // Every request of both uploaders (the mapping of arrays to records is checked on the
    // recording back end) left its GPU buffer equal to its array.
    std::vector<BufferUpload> uploads = uploader->getUploads();
    const std::vector<BufferUpload>& matrices = matrixUploader->getUploads();
    uploads.insert(uploads.end(), matrices.begin(), matrices.end());
    // Ten per-vertex arrays, twelve other lists and the two matrix lists make 24 requests, one for
    // each array filled above.
    ASSERT_EQ(uploads.size(), 24u);
    for (const BufferUpload& upload : uploads) {
        // Measured from element 0 to the end of the range, which is the whole array since nothing
        // had been uploaded before.
        const std::uint64_t size = upload.endIndex * upload.stride;
        SCOPED_TRACE(size);
        ASSERT_NE(upload.bufferPair->gpuBuffer, nullptr);
        const std::vector<std::uint8_t> bytes = readBytes(*upload.bufferPair->gpuBuffer, size);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(std::memcmp(bytes.data(), upload.data, size), 0);
    }

    // Only the range past the uploaded count goes up: elements 0-9 keep what the GPU had.
    const std::vector<std::uint32_t> before = data.faceIndices;
    // Inverting every bit makes each element differ from the GPU's copy, so the readback shows
    // exactly which elements were sent.
    for (std::uint32_t& index : data.faceIndices) {
        index = ~index;
    }
    // Set back by hand from 25, so that the next sync sees elements 10 to 24 as new.
    workload->uploadRanges[FaceIndicesArray].uploaded = 10;
    sync();
    RenderBuffer* faces = workload->gpuBuffers[FaceIndicesBuffer].gpuBuffer.get();
    std::vector<std::uint32_t> gpu(25);
    std::memcpy(gpu.data(), readBytes(*faces, 100).data(), 100);
    for (std::uint32_t i = 0; i < 25; ++i) {
        EXPECT_EQ(gpu[i], i < 10 ? before[i] : data.faceIndices[i]) << "index " << i;
    }

    // Past the buffer's capacity it is made again and the whole array goes up, not only the
    // new elements.
    fillRandom(data.faceIndices, 2000, random);
    // The refill also replaced the first 25 indices, which count as uploaded. The comparison of
    // all 8000 bytes therefore fails if only elements 25 to 1999 are sent.
    sync();
    EXPECT_NE(workload->gpuBuffers[FaceIndicesBuffer].gpuBuffer.get(), faces);
    const std::vector<std::uint8_t> grown = readBytes(*workload->gpuBuffers[FaceIndicesBuffer].gpuBuffer, 8000);
    ASSERT_EQ(grown.size(), 8000u);
    EXPECT_EQ(std::memcmp(grown.data(), data.faceIndices.data(), 8000), 0);
    expectNoValidationMessages();
}

TEST_F(WorkloadOnVulkan, ProcessPassWritesWhatTheReferenceComputes) {
    std::mt19937 random(11);
    DrawData& data = workload->drawData;
    addTransforms(data);
    // Two groups, the second with one vertex.
    appendVertices(data, 65, random);
    sync();
    // Uneven weights let the velocities influence the result; the reference takes only the current
    // frame's weight.
    process(0.25f, 0.75f);
    expectProcessed(data, 0, 65, readFloats(ScreenPositionsOutput, 65 * 4), readFloats(TexcoordsOutput, 65 * 2),
                    readFloats(ColorsOutput, 65 * 4), 0.75f);
    expectNoValidationMessages();
}

TEST_F(WorkloadOnVulkan, ASecondRunAppendsAtTheOldVertexCountAndLeavesEarlierOutputs) {
    std::mt19937 random(12);
    DrawData& data = workload->drawData;
    addTransforms(data);
    appendVertices(data, 40, random);
    sync();
    process();
    const std::vector<float> first = readFloats(ScreenPositionsOutput, 40 * 4);
    expectProcessed(data, 0, 40, first, readFloats(TexcoordsOutput, 40 * 2), readFloats(ColorsOutput, 40 * 4), 1.0f);

    // The first 40 positions change on the GPU as well; a run that took them again would move
    // their outputs.
    for (std::uint32_t v = 0; v < 40; ++v) {
        data.positions[v][0] = static_cast<std::int16_t>(data.positions[v][0] + 50);
    }
    // Sends the positions again from element 0, so the GPU holds the shifted ones while their
    // outputs still come from the old ones.
    workload->uploadRanges[PositionsArray].uploaded = 0;
    // 60 vertices still fit the outputs made for 40 (1024 bytes of screen positions), so they
    // are kept with their offsets.
    appendVertices(data, 20, random);
    sync();
    process();
    // The second run starts behind the 40 vertices already processed. Their outputs are compared
    // exactly with the earlier readback, not with the reference, which would now compute from the
    // shifted positions.
    EXPECT_EQ(processor->processConstants.vertexStart, 40u);
    const std::vector<float> pos = readFloats(ScreenPositionsOutput, 60 * 4);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), pos.begin()));
    expectProcessed(data, 40, 60, pos, readFloats(TexcoordsOutput, 60 * 2), readFloats(ColorsOutput, 60 * 4), 1.0f);
    // At 16 bytes per screen position the 60 vertices use 960 bytes.
    EXPECT_EQ(workload->rspOutputs[ScreenPositionsOutput].used, 60u * 16);
    expectNoValidationMessages();
}

TEST_F(WorkloadOnVulkan, ModificationsWithoutNewVerticesRunOnlyTheModifyPass) {
    std::mt19937 random(13);
    DrawData& data = workload->drawData;
    addTransforms(data);
    appendVertices(data, 3, random);
    sync();
    process();
    const std::vector<float> before = readFloats(ScreenPositionsOutput, 3 * 4);

    // Vertex 1 to (8, -4) in quarter pixels, vertex 2's depth to 0.5.
    data.modifyPositions.push_back({1 * 2 + 0, (std::uint32_t{32} << 16) | std::uint16_t(-16)});
    // The first word is twice the vertex number, plus 0 for x and y or 1 for depth. Above, x = 32
    // / 4 = 8 sits in the high half and y = -16 / 4 = -4 in the low half; the 16-bit cast keeps
    // the sign bits of y out of x. Here the depth is 0x8000 / 0x10000 = 0.5.
    data.modifyPositions.push_back({2 * 2 + 1, 0x8000});
    sync();
    process();
    EXPECT_EQ(processor->processConstants.vertexCount, 0u);
    std::vector<float> after = readFloats(ScreenPositionsOutput, 3 * 4);
    std::vector<rsp::Vec4> expected(3);
    for (std::uint32_t v = 0; v < 3; ++v) {
        std::copy(before.begin() + 4 * v, before.begin() + 4 * v + 4, expected[v].begin());
    }
    // Starting from the earlier readback, the same two changes are applied on the CPU as flat
    // pairs, with 2 and 5 as the first words. Components they do not name must come back
    // unchanged, so the comparison is exact.
    rsp::modifyScreenPositions(expected, {2, (std::uint32_t{32} << 16) | std::uint16_t(-16), 5, 0x8000});
    for (std::uint32_t v = 0; v < 3; ++v) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(after[4 * v + c], expected[v][c]) << "vertex " << v << " component " << c;
        }
    }
    // Four floats per vertex put vertex 1's x and y at 4 and 5, and vertex 2's depth at 4 * 2 + 2
    // = 10.
    EXPECT_EQ(after[4], 8.0f);
    EXPECT_EQ(after[5], -4.0f);
    EXPECT_EQ(after[10], 0.5f);
    expectNoValidationMessages();
}

TEST_F(WorkloadOnVulkan, EmptyWorkloadsAndAMissingSignedViewRecordCleanly) {
    // Nothing drawn: every binding still has a buffer, and nothing is dispatched.
    sync();
    process();
    EXPECT_EQ(processor->processConstants.vertexCount, 0u);
    expectNoValidationMessages();

    // A colour record without its signed view: the normal binding reads a stand-in, and unlit
    // vertices come out as before.
    std::mt19937 random(14);
    workload->resetWithFrame(2);
    addTransforms(workload->drawData);
    appendVertices(workload->drawData, 10, random);
    sync();
    // Removed after the sync, which prepares the colour buffer, and before process, which sets up
    // the bindings from its views.
    workload->gpuBuffers[ColorsBuffer].views.pop_back();
    process();
    expectProcessed(workload->drawData, 0, 10, readFloats(ScreenPositionsOutput, 40), readFloats(TexcoordsOutput, 20),
                    readFloats(ColorsOutput, 40), 1.0f);
    expectNoValidationMessages();
}

} // namespace workload_vulkan
} // namespace
} // namespace Vaelo
