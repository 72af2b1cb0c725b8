// The workload slot and its draw data on the recording back end: what a reset leaves, the pair
// list, the sizing of the RSP outputs, the upload requests of a full sync, and the RSP process
// pass's bindings and dispatches.

#include "vaelo/workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vaelo/render_worker.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/workload_fixture.h"

namespace Vaelo {
namespace {

using testing::appendVertices;
using testing::mockNameOf;
using testing::MockRenderBuffer;
using testing::MockRenderDevice;

// Picks out the logged device calls that contain the text, in log order. The log is cumulative
// from the device's creation, so tests compare counts taken before and after a step, or look for a
// name that can appear only once.
std::vector<std::string> callsContaining(const MockRenderDevice& device, const std::string& text) {
    std::vector<std::string> calls;
    for (const std::string& call : device.log().calls) {
        if (call.find(text) != std::string::npos) {
            calls.push_back(call);
        }
    }
    return calls;
}

// The cast is to a reference, so a buffer that did not come from the mock device throws
// std::bad_cast instead of giving a null. The result refers into the buffer and must not outlive
// it.
const RenderBufferDesc& descOf(const RenderBuffer& buffer) {
    return dynamic_cast<const MockRenderBuffer&>(buffer).desc();
}

// One entry in every list of the draw data, defaults included.
void fillEveryArray(Workload& workload) {
    // Values below are mostly chosen to differ from what a reset leaves, so that an entry that
    // survives by mistake shows up in the value checks and not only in the sizes.
    DrawData& data = workload.drawData;
    appendVertices(data, 3);
    data.faceIndices.insert(data.faceIndices.end(), {0, 1, 2});
    data.modifyPositions.push_back({2, 0x00100020});
    data.rdpParams.emplace_back();
    data.materials.emplace_back();
    data.renderParams.emplace_back();
    // The lists have the same element type, so a loop over their addresses fills them alike. A new
    // matrix list has to be added here as well as to the checks after the reset, or its clearing
    // goes untested.
    for (auto* list :
         {&data.viewEstimates, &data.projectionEstimates, &data.viewProjTransforms, &data.interpolatedViews,
          &data.interpolatedProjections, &data.interpolatedViewProjs, &data.prevInterpolatedViews,
          &data.prevInterpolatedProjections, &data.prevInterpolatedViewProjs, &data.worldTransforms,
          &data.interpolatedWorldTransforms, &data.prevWorldTransforms, &data.invTWorldTransforms}) {
        list->push_back(float4x4{});
    }
    data.rdpTiles.emplace_back();
    data.interpolatedTiles.emplace_back();
    data.gpuTiles.emplace_back();
    data.tileRequests.emplace_back();
    // Scale 2 and translation 3 stand apart from the default viewport, which has scale 1 and
    // translation 0.
    data.viewports.push_back({{2, 2, 2}, {3, 3, 3}});
    data.viewportOrigins.push_back(0x800);
    data.fogs.emplace_back();
    data.lights.emplace_back();
    data.lookAts.emplace_back();
    data.loadOperations.emplace_back();
    data.rawPositions.emplace_back();
    data.rawTexcoords.emplace_back();
    data.rawColors.emplace_back();
    // Group 7, like the 5 pushed into the index lists below, is distinguishable from the default
    // entry that index 0 must hold after a reset.
    data.matrixGroups.push_back({7});
    for (auto* list :
         {&data.worldTransformGroups, &data.worldTransformSegmentedAddresses, &data.worldTransformPhysicalAddresses,
          &data.worldTransformVertexStarts, &data.viewProjTransformGroups}) {
        list->push_back(5);
    }
}

// Puts a non-default value in the counters, lists, upload ranges and output offsets, resets once,
// then checks each against its default. A field added to the workload needs a line on both sides
// of the reset, since nothing here finds it by itself.
TEST(Workload, ResetLeavesExactlyTheDefaultEntries) {
    Workload workload;
    fillEveryArray(workload);
    workload.frameNumber = 9;
    workload.pairCount = 2;
    workload.submittedPairCount = 1;
    workload.drawCallCount = 4;
    workload.recordedLoadCount = 3;
    workload.firstTileIndex = 2;
    workload.gameFrameRate = 20;
    workload.workloadId = 11;
    workload.testedIndexCount = 6;
    // The default strength is 1 and not 0, so this value tells a proper reset apart from both an
    // untouched and a zeroed field.
    workload.ditherNoiseStrength = 0.25f;
    workload.tileWarnings.push_back({1, "warning", 2, 3});
    workload.callGroups.push_back({0, 0, 0, 1, nullptr});
    workload.framebufferTiles.push_back(0);
    workload.matrixGroupIdMap.push_back({4, 1});
    workload.transformAddressMap.insert({0x1000, 1});
    workload.untaggedMatrices.push_back(1);
    // Taking the counts and then marking them as uploaded leaves both ends of the ranges non-zero
    // for the filled arrays, so the later comparison with a default range covers both.
    workload.drawData.updateCounts(workload.uploadRanges);
    DrawData::markUploaded(workload.uploadRanges);
    for (OutputBuffer& output : workload.rspOutputs) {
        output.used = 64;
    }
    // The list is longer than pairCount, which is 2: the count says how many pairs are in use,
    // while the list's length only says how many entries exist for reuse.
    workload.pairs.resize(3);
    workload.pairs[0].drawCallCount = 5;
    // Taken before the reset so that the check afterwards can show that clearing the positions
    // kept their storage, which spares the next frame a reallocation.
    const std::size_t positionCapacity = workload.drawData.positions.capacity();

    workload.resetWithFrame(42);

    EXPECT_EQ(workload.frameNumber, 42u);
    EXPECT_EQ(workload.pairCount, 0u);
    EXPECT_EQ(workload.submittedPairCount, 0u);
    EXPECT_EQ(workload.drawCallCount, 0u);
    EXPECT_EQ(workload.recordedLoadCount, 0u);
    EXPECT_EQ(workload.firstTileIndex, 0u);
    EXPECT_EQ(workload.gameFrameRate, 0u);
    EXPECT_EQ(workload.workloadId, 0u);
    EXPECT_EQ(workload.testedIndexCount, 0u);
    EXPECT_EQ(workload.ditherNoiseStrength, 1.0f);
    EXPECT_TRUE(workload.tileWarnings.empty());
    EXPECT_TRUE(workload.callGroups.empty());
    EXPECT_TRUE(workload.framebufferTiles.empty());
    EXPECT_TRUE(workload.matrixGroupIdMap.empty());
    EXPECT_TRUE(workload.transformAddressMap.empty());
    EXPECT_TRUE(workload.untaggedMatrices.empty());
    // The pair list keeps its entries; the first is ready for use.
    EXPECT_EQ(workload.pairs.size(), 3u);
    EXPECT_EQ(workload.pairs[0].drawCallCount, 0u);
    for (const UploadRange& range : workload.uploadRanges) {
        EXPECT_EQ(range, UploadRange{});
    }
    for (const OutputBuffer& output : workload.rspOutputs) {
        // The comparison yields 1 for the tested face indices and 0 for the other outputs, so the
        // expected offset is 64 for that one and 0 elsewhere. It compares addresses, which is why
        // the loop variable must be a reference and not a copy.
        EXPECT_EQ(output.used, 64u * (&output == &workload.rspOutputs[TestedFaceIndicesOutput]));
    }

    const DrawData& data = workload.drawData;
    EXPECT_GE(data.positions.capacity(), positionCapacity);
    // Index 0 of the transform, viewport and group lists is a valid default.
    for (const auto* list :
         {&data.viewEstimates, &data.projectionEstimates, &data.viewProjTransforms, &data.worldTransforms}) {
        // An assertion and not an expectation, because front() on an empty list is undefined
        // behaviour.
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->front(), float4x4::identity());
    }
    ASSERT_EQ(data.viewports.size(), 1u);
    const RSPViewport& viewport = data.viewports.front();
    // The temporary vector lives until the end of the full expression, so its iterator stays valid
    // for the whole comparison of the three components.
    EXPECT_TRUE(std::equal(viewport.scale, viewport.scale + 3, std::vector<float>{1, 1, 1}.begin()));
    EXPECT_TRUE(std::equal(viewport.translate, viewport.translate + 3, std::vector<float>{0, 0, 0}.begin()));
    EXPECT_EQ(data.viewportOrigins, std::vector<std::uint16_t>{0});
    EXPECT_EQ(data.matrixGroups, std::vector<MatrixGroup>{MatrixGroup{}});
    for (const auto* list :
         {&data.worldTransformGroups, &data.worldTransformSegmentedAddresses, &data.worldTransformPhysicalAddresses,
          &data.worldTransformVertexStarts, &data.viewProjTransformGroups}) {
        EXPECT_EQ(*list, std::vector<std::uint32_t>{0});
    }
    // Every other list is empty.
    for (std::uint32_t k = 0; k < DrawArrayCount; ++k) {
        // These three arrays hold the default entry that index 0 refers to, so their length after
        // a reset is 1. Code that counts transforms or viewports must allow for that entry.
        const bool hasDefault = k == ViewProjTransformsArray || k == WorldTransformsArray || k == ViewportsArray;
        EXPECT_EQ(data.span(k).length, hasDefault ? 1u : 0u) << "array " << k;
    }
    for (const auto* list :
         {&data.interpolatedViews, &data.interpolatedProjections, &data.interpolatedViewProjs,
          &data.prevInterpolatedViews, &data.prevInterpolatedProjections, &data.prevInterpolatedViewProjs,
          &data.interpolatedWorldTransforms, &data.prevWorldTransforms, &data.invTWorldTransforms}) {
        EXPECT_TRUE(list->empty());
    }
    EXPECT_TRUE(data.clipPositions.empty() && data.screenPositions.empty() && data.interpolatedTiles.empty());
}

// Follows one list through an add, a reuse and two further adds. The return value tells whether a
// new pair was started (true) or the current empty one was overwritten (false).
TEST(Workload, FramebufferPairsAreReusedWhileEmpty) {
    Workload workload;
    // With no pairs the index is 0 and does not wrap around to the largest unsigned value, which a
    // plain pairCount - 1 would give.
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 0u);

    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 0u);
    // Nothing drawn yet: the second pair replaces the first.
    EXPECT_FALSE(workload.addFramebufferPair(0x180000, 0, 3, 640, 0x280000));
    EXPECT_EQ(workload.pairCount, 1u);
    // This reference is read only before the next add, because appending to the list may move its
    // entries.
    const FramebufferPair& reused = workload.pairs[0];
    EXPECT_EQ(reused.colorAddress, 0x180000u);
    EXPECT_EQ(reused.colorSize, 3u);
    EXPECT_EQ(reused.colorWidth, 640u);
    EXPECT_EQ(reused.depthAddress, 0x280000u);

    // A pair with a draw call or a pending framebuffer operation is kept.
    workload.pairs[0].drawCallCount = 1;
    // One draw call is enough to keep pair 0, so the count goes from 1 to 2 and the current index
    // moves to 1.
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.pairCount, 2u);
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 1u);
    // Pair 1 has no draw call, so the pending operation in this one slot is the only thing that
    // keeps it from being replaced.
    workload.pairs[1].fbOperations[2].emplace_back();
    // The arguments equal those of pair 1, and a new pair is still started: what decides is
    // whether the current pair is empty, not whether the addresses match.
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.pairCount, 3u);
    // The appended pair starts reset even when it reuses a stale entry.
    EXPECT_TRUE(workload.pairs[2].fbOperations[2].empty());
    EXPECT_EQ(workload.pairs[2].drawCallCount, 0u);
}

// A recording device with a worker on top of it. The worker takes the device's address, so the
// device must be declared first: members are built in order of declaration and destroyed in
// reverse, which keeps the device alive for as long as the worker. The ray tracing flag is set in
// the constructor body, after both exist, so it affects only what reads the capabilities later.
struct MockGpu {
    explicit MockGpu(bool raytracing = false) { device.capabilities.raytracing = raytracing; }

    MockRenderDevice device;
    RenderWorker worker{&device, "Test", RenderCommandListType::DIRECT};
};

// Takes one set of outputs through four sizes: empty, 100 vertices, 150 that still fit, and 170
// that do not. New capacity is the needed size plus half, rounded up to a multiple of 256, with
// 256 as the least.
TEST(DrawData, RSPOutputsGrowByHalfAgainAndKeepTheirOffsetsWhenLargeEnough) {
    MockGpu gpu;
    Workload workload;
    // An empty workload still gets every output, for the passes to bind.
    workload.drawData.ensureRSPOutputs(&gpu.worker, workload.testedIndexCount, workload.rspOutputs);
    for (const OutputBuffer& output : workload.rspOutputs) {
        ASSERT_NE(output.buffer, nullptr);
        EXPECT_EQ(output.capacity, 256u);
        EXPECT_EQ(descOf(*output.buffer).size, 256u);
    }

    // The 100 vertices need 16 bytes each in most outputs and 8 in the texture coordinates. The
    // 300 tested indices need 4 bytes each and do not depend on the vertex count.
    appendVertices(workload.drawData, 100);
    workload.testedIndexCount = 300;
    workload.drawData.ensureRSPOutputs(&gpu.worker, workload.testedIndexCount, workload.rspOutputs);
    // 1600 bytes x 3 / 2 = 2400, rounded up to 2560; texture coordinates 800 -> 1280; indices
    // 1200 -> 1800 -> 2048.
    const std::uint64_t expected[RSPOutputCount] = {2560, 1280, 2560, 2560, 2560, 2560, 2048};
    for (std::uint32_t i = 0; i < RSPOutputCount; ++i) {
        EXPECT_EQ(workload.rspOutputs[i].capacity, expected[i]) << "output " << i;
        EXPECT_EQ(descOf(*workload.rspOutputs[i].buffer).size, expected[i]) << "output " << i;
        EXPECT_EQ(descOf(*workload.rspOutputs[i].buffer).heapType, RenderHeapType::DEFAULT);
    }

    // Stands for a pass that has already written the 100 vertices, 100 x 16 bytes.
    workload.rspOutputs[ScreenPositionsOutput].used = 1600;
    // The name is copied as a string because the buffer it belongs to is destroyed further down,
    // where the name is needed to find that event in the log.
    const std::string before = mockNameOf(workload.rspOutputs[ScreenPositionsOutput].buffer.get());
    const std::size_t created = callsContaining(gpu.device, "createBuffer").size();
    // Now 150 vertices: 150 x 16 = 2400 fits in 2560 and 150 x 8 = 1200 fits in 1280, so no output
    // may be created again, and the offset of what was already written has to survive.
    appendVertices(workload.drawData, 50);
    workload.drawData.ensureRSPOutputs(&gpu.worker, workload.testedIndexCount, workload.rspOutputs);
    EXPECT_EQ(callsContaining(gpu.device, "createBuffer").size(), created);
    EXPECT_EQ(mockNameOf(workload.rspOutputs[ScreenPositionsOutput].buffer.get()), before);
    EXPECT_EQ(workload.rspOutputs[ScreenPositionsOutput].used, 1600u);

    // Past the capacity the buffer is replaced and its offset starts again.
    appendVertices(workload.drawData, 20);
    // With 170 vertices the need is 170 x 16 = 2720, over 2560. Growth is based on the need and
    // not on the old capacity: 2720 x 3 / 2 = 4080, rounded up to 4096. The offset returns to 0
    // because the new buffer holds none of the earlier results.
    workload.drawData.ensureRSPOutputs(&gpu.worker, workload.testedIndexCount, workload.rspOutputs);
    EXPECT_EQ(workload.rspOutputs[ScreenPositionsOutput].capacity, 4096u);
    EXPECT_EQ(workload.rspOutputs[ScreenPositionsOutput].used, 0u);
    EXPECT_EQ(callsContaining(gpu.device, before + " destroyed").size(), 1u);
}

// Only the fourth output changes with ray tracing, gaining the acceleration structure input flag.
// The first three can be bound as vertex buffers and the last as an index buffer in both cases.
TEST(DrawData, RSPOutputUsagesFollowRayTracingSupport) {
    for (const bool raytracing : {false, true}) {
        SCOPED_TRACE(raytracing);
        MockGpu gpu(raytracing);
        Workload workload;
        workload.drawData.ensureRSPOutputs(&gpu.worker, 0, workload.rspOutputs);
        const RenderBufferFlags base = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS_BARRIERS;
        const RenderBufferFlags expected[RSPOutputCount] = {
            base | RenderBufferFlag::VERTEX,
            base | RenderBufferFlag::VERTEX,
            base | RenderBufferFlag::VERTEX,
            base | (raytracing ? RenderBufferFlags{RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT} : 0u),
            base,
            base,
            base | RenderBufferFlag::INDEX,
        };
        for (std::uint32_t i = 0; i < RSPOutputCount; ++i) {
            EXPECT_EQ(descOf(*workload.rspOutputs[i].buffer).flags, expected[i]) << "output " << i;
        }
    }
}

// Checks the requests in the order they are queued, so a change of order in the upload breaks this
// test even if the contents stay the same. Both ray tracing settings are run because the face
// indices get an extra flag when it is supported.
TEST(DrawData, UploadSendsTwentyTwoArraysToTheirRecords) {
    for (const bool raytracing : {false, true}) {
        SCOPED_TRACE(raytracing);
        MockGpu gpu(raytracing);
        BufferUploader uploader(&gpu.device);
        Workload workload;
        fillEveryArray(workload);
        DrawData& data = workload.drawData;
        // Upload works from the ranges and not from the lists, so the counts must be taken after
        // the last append; entries added later would not be part of the range.
        data.updateCounts(workload.uploadRanges);
        // Faces already on the GPU up to their count: nothing of them goes up.
        workload.uploadRanges[FaceIndicesArray].uploaded = workload.uploadRanges[FaceIndicesArray].count;

        gpu.worker.commandList->begin();
        data.upload(&gpu.worker, &uploader, workload.uploadRanges, workload.gpuBuffers);
        // The requests point straight into the draw data's lists, as the comparison with span()
        // below shows. Nothing may be appended between the upload and this wait, since a list that
        // grows can move its storage.
        uploader.waitForUploads();
        gpu.worker.commandList->end();

        const std::vector<BufferUpload>& uploads = uploader.getUploads();
        // Must stop the test on a mismatch, because the loop below indexes the table with the
        // upload's position and would run past its end.
        ASSERT_EQ(uploads.size(), 22u);
        // One row per request, in queue order. The matrix arrays are absent because they go up
        // through uploadMatrices instead.
        const struct {
            std::uint32_t array;
            // Index into the workload's GPU buffers. It is separate from the array's own index,
            // and the numbers have gaps, which the end of this test checks.
            std::uint32_t record;
            std::uint64_t stride;
            RenderBufferFlags flags;
            // One typed view is made per format. Colours have two, so that the same bytes can be
            // read as unsigned or signed, and the unsigned one comes first. Buffers without the
            // formatted flag, and the face indices, have none.
            std::vector<RenderFormat> formats;
        } expected[] = {
            {PositionsArray, 0, 6, RenderBufferFlag::FORMATTED, {RenderFormat::R16_SINT}},
            {VelocitiesArray, 1, 6, RenderBufferFlag::FORMATTED, {RenderFormat::R16_SINT}},
            {TexcoordsArray, 2, 8, RenderBufferFlag::VERTEX | RenderBufferFlag::FORMATTED, {RenderFormat::R32_FLOAT}},
            {ColorsArray,
             3,
             4,
             RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
             {RenderFormat::R8_UINT, RenderFormat::R8_SINT}},
            {ViewProjIndicesArray,
             4,
             2,
             RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
             {RenderFormat::R16_UINT}},
            {WorldIndicesArray,
             5,
             2,
             RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
             {RenderFormat::R16_UINT}},
            {FogIndicesArray, 6, 2, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, {RenderFormat::R16_UINT}},
            {LightIndicesArray,
             7,
             2,
             RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
             {RenderFormat::R16_UINT}},
            {LightCountsArray, 8, 1, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, {RenderFormat::R8_UINT}},
            {LookAtIndicesArray,
             9,
             2,
             RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
             {RenderFormat::R16_UINT}},
            {FaceIndicesArray,
             10,
             4,
             RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE |
                 (raytracing ? RenderBufferFlags{RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT} : 0u),
             {}},
            {ModifyPositionsArray, 11, 8, RenderBufferFlag::FORMATTED, {RenderFormat::R32_UINT}},
            {RDPParamsArray, 12, 128, RenderBufferFlag::STORAGE, {}},
            {RenderParamsArray, 15, 20, RenderBufferFlag::STORAGE, {}},
            {RDPTilesArray, 16, 64, RenderBufferFlag::STORAGE, {}},
            {ViewportsArray, 18, 24, RenderBufferFlag::STORAGE, {}},
            {FogsArray, 19, 8, RenderBufferFlag::STORAGE, {}},
            {LightsArray, 20, 48, RenderBufferFlag::STORAGE, {}},
            {LookAtsArray, 21, 24, RenderBufferFlag::STORAGE, {}},
            {RawPositionsArray, 26, 16, RenderBufferFlag::VERTEX, {}},
            {RawTexcoordsArray, 27, 8, RenderBufferFlag::VERTEX, {}},
            {RawColorsArray, 28, 16, RenderBufferFlag::VERTEX, {}},
        };
        for (std::size_t i = 0; i < uploads.size(); ++i) {
            SCOPED_TRACE(i);
            const BufferUpload& upload = uploads[i];
            const auto& e = expected[i];
            // Compares addresses: the request must refer to the workload's own record, since the
            // buffer created for it is looked up there afterwards.
            EXPECT_EQ(upload.bufferPair, &workload.gpuBuffers[e.record]);
            EXPECT_EQ(upload.data, data.span(e.array).data);
            EXPECT_EQ(upload.stride, e.stride);
            EXPECT_EQ(upload.bufferFlags, e.flags);
            EXPECT_EQ(upload.formats, e.formats);
            // The range is in elements and not bytes; the stride above converts between the two.
            EXPECT_EQ(upload.endIndex, data.span(e.array).length);
            // A new buffer takes the whole array, except an array with nothing new.
            EXPECT_EQ(upload.startIndex, e.array == FaceIndicesArray ? upload.endIndex : 0u);
            // Every record the passes bind exists with its views, even for an empty range.
            const BufferPair& pair = workload.gpuBuffers[e.record];
            ASSERT_NE(pair.gpuBuffer, nullptr);
            EXPECT_EQ(pair.views.size(), e.formats.size());
            EXPECT_EQ(descOf(*pair.gpuBuffer).flags, e.flags);
        }
        // The records no upload names stay empty.
        for (const std::uint32_t record : {13u, 14u, 17u, 22u, 23u, 24u, 25u}) {
            EXPECT_EQ(workload.gpuBuffers[record].gpuBuffer, nullptr) << "record " << record;
        }
    }
}

// Runs two frames of equal content through reset, upload, output sizing, copies and dispatch, and
// expects the second to live entirely off the objects of the first. This guards against buffers,
// views or descriptor sets being made anew each frame.
TEST(DrawData, AnIdenticalSecondWorkloadMakesNoNewObjects) {
    MockGpu gpu;
    BufferUploader uploader(&gpu.device);
    RSPProcessor processor(&gpu.device);
    ShaderLibrary library(false, false);
    Workload workload;
    std::size_t objectsAfterFirst = 0;
    for (int frame = 0; frame < 2; ++frame) {
        // The reset comes first in both rounds, so the second starts from the same lists as the
        // first and needs the same sizes.
        workload.resetWithFrame(frame + 1);
        fillEveryArray(workload);
        appendVertices(workload.drawData, 70);
        DrawData& data = workload.drawData;
        gpu.worker.commandList->begin();
        data.updateCounts(workload.uploadRanges);
        data.upload(&gpu.worker, &uploader, workload.uploadRanges, workload.gpuBuffers);
        data.ensureRSPOutputs(&gpu.worker, workload.testedIndexCount, workload.rspOutputs);
        // Has to follow both the upload and the output sizing, because it binds the buffers those
        // two may create or replace.
        processor.prepare({&gpu.worker, &data, &workload.gpuBuffers, &workload.rspOutputs, 0.0f, 1.0f});
        // The copies sit between the two sets of barriers, and the dispatch comes after both, so
        // that the pass reads the new data and not what the buffers held before.
        uploader.recordBarriersBeforeCopy(&gpu.worker);
        uploader.recordCopies(&gpu.worker);
        uploader.recordBarriersAfterCopy(&gpu.worker);
        processor.recordDispatch(&gpu.worker, library, workload.rspOutputs);
        uploader.waitForUploads();
        DrawData::markUploaded(workload.uploadRanges);
        gpu.worker.commandList->end();
        // Counts the log entries that carry the arrow, taken here as the mark of a created object.
        // The log keeps the first frame's entries, so an unchanged total means the second frame
        // added none.
        const std::size_t objects = callsContaining(gpu.device, "-> ").size();
        if (frame == 0) {
            objectsAfterFirst = objects;
        } else {
            EXPECT_EQ(objects, objectsAfterFirst);
        }
    }
}

// What the pass tests share: a device, the two uploaders, the processor and a workload that
// persists between runs. The device holder comes first because the members after it take its
// address.
struct ProcessorFixture {
    MockGpu gpu;
    BufferUploader uploader{&gpu.device};
    BufferUploader matrixUploader{&gpu.device};
    RSPProcessor processor{&gpu.device};
    ShaderLibrary library{false, false};
    Workload workload;

    // A full sync's upload of what was appended, then one run of the pass.
    std::vector<std::string> run() {
        DrawData& data = workload.drawData;
        // Takes the lists' current lengths as the new ends of the ranges. Together with the
        // marking at the end of the previous run, this makes each run upload only what was
        // appended since.
        data.updateCounts(workload.uploadRanges);
        gpu.worker.commandList->begin();
        data.upload(&gpu.worker, &uploader, workload.uploadRanges, workload.gpuBuffers);
        // May replace an output and restart its offset, so it has to come before the pass is
        // prepared.
        data.ensureRSPOutputs(&gpu.worker, workload.testedIndexCount, workload.rspOutputs);
        // The matrices use their own uploader, so both uploaders are waited for before the ranges
        // are marked as uploaded.
        data.uploadMatrices(&gpu.worker, &matrixUploader, workload.uploadRanges, workload.gpuBuffers);
        uploader.waitForUploads();
        matrixUploader.waitForUploads();
        DrawData::markUploaded(workload.uploadRanges);
        // Remembers where the log stands after the uploads, so that only calls made by the pass
        // itself are searched below.
        const std::size_t first = gpu.device.log().calls.size();
        processor.prepare({&gpu.worker, &data, &workload.gpuBuffers, &workload.rspOutputs, 0.25f, 0.75f});
        processor.recordDispatch(&gpu.worker, library, workload.rspOutputs);
        gpu.worker.commandList->end();
        const auto& calls = gpu.device.log().calls;
        std::vector<std::string> commands;
        for (std::size_t i = first; i < calls.size(); ++i) {
            // rfind with position 0 matches only at the start, so this keeps calls made on a
            // command list and drops those made on other objects.
            if (calls[i].rfind("list#", 0) == 0 && calls[i].find("dispatch") != std::string::npos) {
                // Cuts the list's name up to the first space, leaving for example "dispatch 2 1
                // 1", so the expectations do not depend on how lists are numbered.
                commands.push_back(calls[i].substr(calls[i].find(' ') + 1));
            }
        }
        return commands;
    }
};

// The group count is the vertex count divided by 64 and rounded up: 64 gives 1 and 65 gives 2.
// With no vertices there is no dispatch at all, rather than one with zero groups.
TEST(RSPProcessor, DispatchesOneGroupPerSixtyFourVertices) {
    const struct {
        std::uint32_t vertices;
        std::vector<std::string> dispatches;
    } cases[] = {{1, {"dispatch 1 1 1"}}, {64, {"dispatch 1 1 1"}}, {65, {"dispatch 2 1 1"}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vertices);
        ProcessorFixture fixture;
        appendVertices(fixture.workload.drawData, c.vertices);
        EXPECT_EQ(fixture.run(), c.dispatches);
        EXPECT_EQ(fixture.processor.processConstants.vertexStart, 0u);
        EXPECT_EQ(fixture.processor.processConstants.vertexCount, c.vertices);
        EXPECT_EQ(fixture.processor.processConstants.prevFrameWeight, 0.25f);
        EXPECT_EQ(fixture.processor.processConstants.curFrameWeight, 0.75f);
        // The offsets move on by what the run covered, in bytes: for 65 vertices 1040 for screen
        // positions and colours and 520 for texture coordinates. The next run continues from
        // there.
        EXPECT_EQ(fixture.workload.rspOutputs[ScreenPositionsOutput].used, 16u * c.vertices);
        EXPECT_EQ(fixture.workload.rspOutputs[TexcoordsOutput].used, 8u * c.vertices);
        EXPECT_EQ(fixture.workload.rspOutputs[ColorsOutput].used, 16u * c.vertices);
    }
}

// Four runs on one workload. New vertices are processed once, while the modifications are applied
// again in each run, after the vertices when both are present.
TEST(RSPProcessor, ASecondRunTakesOnlyTheAppendedVerticesAndAllModifications) {
    ProcessorFixture fixture;
    appendVertices(fixture.workload.drawData, 100);
    fixture.workload.drawData.modifyPositions.push_back({0, 0x00040004});
    // 100 vertices need two groups of 64; the second dispatch is the modify pass with its single
    // entry.
    EXPECT_EQ(fixture.run(), (std::vector<std::string>{"dispatch 2 1 1", "dispatch 1 1 1"}));

    // The outputs were sized for 100 vertices with half as much again, 2560 bytes, so 130 x 16 =
    // 2080 still fits. If they had to grow, the offset would restart at 0 and the next run would
    // not begin at vertex 100.
    appendVertices(fixture.workload.drawData, 30);
    EXPECT_EQ(fixture.run(), (std::vector<std::string>{"dispatch 1 1 1", "dispatch 1 1 1"}));
    EXPECT_EQ(fixture.processor.processConstants.vertexStart, 100u);
    EXPECT_EQ(fixture.processor.processConstants.vertexCount, 30u);
    // No modification was added since the first run, yet the count is still 1: the list is taken
    // whole and not from an offset.
    EXPECT_EQ(fixture.processor.modifyConstants.modifyCount, 1u);

    // Nothing new but the modification: only the modify pass runs.
    EXPECT_EQ(fixture.run(), (std::vector<std::string>{"dispatch 1 1 1"}));
    EXPECT_EQ(fixture.processor.processConstants.vertexCount, 0u);

    // After the workload thread resets the offsets, the whole workload runs again.
    fixture.workload.resetProcessOffsets();
    // All 130 vertices are processed again, which takes three groups, although none of them is
    // uploaded again.
    EXPECT_EQ(fixture.run(), (std::vector<std::string>{"dispatch 3 1 1", "dispatch 1 1 1"}));
    EXPECT_EQ(fixture.processor.processConstants.vertexStart, 0u);
}

// Reads the bindings back from the log by buffer name, first with complete records and then with
// the colour record's second view removed.
TEST(RSPProcessor, BindsTheWorkloadRecordsAndAPlaceholderForAMissingSignedView) {
    ProcessorFixture fixture;
    appendVertices(fixture.workload.drawData, 10);
    fixture.run();
    RSPProcessDescriptorSet& set = *fixture.processor.processSet;
    // Returns the last write to a binding, since a later one overrides those before it, or an
    // empty string if there was none. The space after the index keeps binding 1 from matching
    // binding 12.
    const auto setBufferCall = [&](std::uint32_t index) {
        const std::string prefix = "setBuffer " + std::to_string(index) + " ";
        std::string last;
        for (const std::string& call : fixture.gpu.device.log().calls) {
            if (call.find(prefix) != std::string::npos) {
                last = call;
            }
        }
        return last;
    };
    const BufferPair& colors = fixture.workload.gpuBuffers[ColorsBuffer];
    // The spaces around the name matter for the same reason: a name that ends in a number must not
    // match a longer number that starts with it.
    EXPECT_NE(setBufferCall(set.srcNorm).find(" " + mockNameOf(colors.gpuBuffer.get()) + " "), std::string::npos);
    EXPECT_NE(
        setBufferCall(set.dstTc).find(" " + mockNameOf(fixture.workload.rspOutputs[TexcoordsOutput].buffer.get())),
        std::string::npos);
    // Eight bytes per vertex, the same size by which the texture coordinate offset advances.
    EXPECT_NE(setBufferCall(set.dstTc).find("stride=8"), std::string::npos);
    EXPECT_NE(setBufferCall(set.viewProjTransforms)
                  .find(mockNameOf(fixture.workload.gpuBuffers[ViewProjMatricesBuffer].gpuBuffer.get())),
              std::string::npos);

    // A colour record with only its unsigned view: the signed binding takes a stand-in, never
    // a buffer read through a missing view.
    fixture.workload.gpuBuffers[ColorsBuffer].views.pop_back();
    // Preparing again rewrites the bindings without a new upload, so the record keeps its buffer
    // and differs only in the missing view.
    fixture.processor.prepare({&fixture.gpu.worker, &fixture.workload.drawData, &fixture.workload.gpuBuffers,
                               &fixture.workload.rspOutputs, 0.0f, 1.0f});
    const std::string norm = setBufferCall(set.srcNorm);
    EXPECT_EQ(norm.find(" " + mockNameOf(colors.gpuBuffer.get()) + " "), std::string::npos) << norm;
    EXPECT_EQ(norm.find("null"), std::string::npos) << norm;
    EXPECT_TRUE(fixture.gpu.device.breaches().empty());
}

} // namespace
} // namespace Vaelo
