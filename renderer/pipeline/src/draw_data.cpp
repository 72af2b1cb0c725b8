/*
 * Holds the CPU arrays of a workload and sends their new elements to GPU buffers, and sizes the
 * buffers the RSP passes write. Elements are appended to the arrays, updateCounts stores their
 * lengths, upload and uploadMatrices send the range between uploaded and count, and markUploaded
 * then closes that range. The array enums index span and the ranges, while the record enums index
 * the usage table and the buffers; UploadedArrays ties the two together. The uploader reads the
 * arrays from another thread, so they must not grow or be reset until its waitForUploads returns.
 */
#include "vaelo/draw_data.h"

#include "platform/thread_exit.h"
#include "vaelo/render_worker.h"

namespace Vaelo {

namespace {

constexpr RenderBufferFlags Formatted = RenderBufferFlag::FORMATTED;
constexpr RenderBufferFlags Storage = RenderBufferFlag::STORAGE;
constexpr RenderBufferFlags Vertex = RenderBufferFlag::VERTEX;
constexpr RenderBufferFlags Index = RenderBufferFlag::INDEX;
// Fills the unused view slots in the usage table; uploadOf drops it, so no view is created for it.
constexpr RenderFormat NoView = RenderFormat::UNKNOWN;

// The arrays `upload` sends and the record each goes to, in array order. The view-projection
// and world matrices go through the full sync's second uploader, the GPU tiles after the
// workload thread resolved them, and the materials, which the full sync applies after these
// uploads, by the workload thread; tile requests and loads stay on the CPU.
constexpr UploadedArray UploadedArrays[] = {
    {PositionsArray, PositionsBuffer},
    {VelocitiesArray, VelocitiesBuffer},
    {TexcoordsArray, TexcoordsBuffer},
    {ColorsArray, ColorsBuffer},
    {ViewProjIndicesArray, ViewProjIndicesBuffer},
    {WorldIndicesArray, WorldIndicesBuffer},
    {FogIndicesArray, FogIndicesBuffer},
    {LightIndicesArray, LightIndicesBuffer},
    {LightCountsArray, LightCountsBuffer},
    {LookAtIndicesArray, LookAtIndicesBuffer},
    {FaceIndicesArray, FaceIndicesBuffer},
    {ModifyPositionsArray, ModifyPositionsBuffer},
    {RDPParamsArray, RDPParamsBuffer},
    {RenderParamsArray, RenderParamsBuffer},
    {RDPTilesArray, RDPTilesBuffer},
    {ViewportsArray, ViewportsBuffer},
    {FogsArray, FogsBuffer},
    {LightsArray, LightsBuffer},
    {LookAtsArray, LookAtsBuffer},
    {RawPositionsArray, RawPositionsBuffer},
    {RawTexcoordsArray, RawTexcoordsBuffer},
    {RawColorsArray, RawColorsBuffer},
};

// Every RSP output is a storage buffer the passes write: unordered access with barriers between
// the passes that write it in turn.
constexpr RenderBufferFlags OutputBaseFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS_BARRIERS;

// The outputs that are later drawn from also need the vertex or index flag at creation. World
// positions become acceleration structure input only if the device supports raytracing.
RenderBufferFlags outputFlags(std::uint32_t index, bool raytracing) {
    switch (index) {
    case ScreenPositionsOutput:
    case TexcoordsOutput:
    case ColorsOutput:
        return OutputBaseFlags | RenderBufferFlag::VERTEX;
    case WorldPositionsOutput:
        return OutputBaseFlags |
               (raytracing ? RenderBufferFlags{RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT} : RenderBufferFlags{0});
    case TestedFaceIndicesOutput:
        return OutputBaseFlags | RenderBufferFlag::INDEX;
    default:
        return OutputBaseFlags;
    }
}

// The span points into the vector without owning it, so any growth that reallocates the vector
// leaves the span dangling.
template <typename T> DrawArraySpan spanOf(const std::vector<T>& list) {
    return {list.data(), list.size(), sizeof(T)};
}

// Record -> usage and views.
constexpr std::array<DrawBufferUsage, DrawBufferCount> DrawBufferUsages = {{
    {Formatted, {RenderFormat::R16_SINT, NoView}},
    {Formatted, {RenderFormat::R16_SINT, NoView}},
    {Vertex | Formatted, {RenderFormat::R32_FLOAT, NoView}},
    {Storage | Formatted, {RenderFormat::R8_UINT, RenderFormat::R8_SINT}},
    {Storage | Formatted, {RenderFormat::R16_UINT, NoView}},
    {Storage | Formatted, {RenderFormat::R16_UINT, NoView}},
    {Storage | Formatted, {RenderFormat::R16_UINT, NoView}},
    {Storage | Formatted, {RenderFormat::R16_UINT, NoView}},
    {Storage | Formatted, {RenderFormat::R8_UINT, NoView}},
    {Storage | Formatted, {RenderFormat::R16_UINT, NoView}},
    {Index | Storage, {NoView, NoView}},
    {Formatted, {RenderFormat::R32_UINT, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {RenderBufferFlag::NONE, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Storage, {NoView, NoView}},
    {Vertex, {NoView, NoView}},
    {Vertex, {NoView, NoView}},
    {Vertex, {NoView, NoView}},
}};

// The bytes RSP output `index` needs for `vertexCount` vertices and `testedIndexCount` indices.
std::uint64_t rspOutputBytes(std::uint32_t index, std::uint64_t vertexCount, std::uint64_t testedIndexCount) {
    // Tested indices scale with the index count and the other outputs with the vertex count. For
    // 100 vertices and 300 tested indices, texcoords take 800 bytes, tested indices 1200 and each
    // remaining output 1600.
    switch (index) {
    case TexcoordsOutput:
        return 8 * vertexCount;
    case TestedFaceIndicesOutput:
        return 4 * testedIndexCount;
    default:
        return 16 * vertexCount;
    }
}

} // namespace

// The record must be below DrawBufferCount, as it indexes the table directly. The table is
// constant, so the raytracing flag is added to a copy: face indices feed acceleration structures
// only where the device supports them.
DrawBufferUsage drawBufferUsage(std::uint32_t record, bool raytracing) {
    DrawBufferUsage usage = DrawBufferUsages[record];
    if (record == FaceIndicesBuffer && raytracing) {
        usage.flags |= RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT;
    }
    return usage;
}

// Clearing a vector keeps its capacity, so the next workload can fill these lists without
// allocating again. The upload ranges and GPU buffers are held by the caller and are not touched
// here; stale uploaded values would make the next upload leave out the start of the refilled
// arrays.
void DrawData::reset() {
    positions.clear();
    velocities.clear();
    texcoords.clear();
    colors.clear();
    viewProjIndices.clear();
    worldIndices.clear();
    fogIndices.clear();
    lightIndices.clear();
    lightCounts.clear();
    lookAtIndices.clear();
    faceIndices.clear();
    modifyPositions.clear();
    clipPositions.clear();
    screenPositions.clear();
    rdpParams.clear();
    materials.clear();
    renderParams.clear();
    viewEstimates.clear();
    projectionEstimates.clear();
    viewProjTransforms.clear();
    interpolatedViews.clear();
    interpolatedProjections.clear();
    interpolatedViewProjs.clear();
    prevInterpolatedViews.clear();
    prevInterpolatedProjections.clear();
    prevInterpolatedViewProjs.clear();
    worldTransforms.clear();
    interpolatedWorldTransforms.clear();
    prevWorldTransforms.clear();
    invTWorldTransforms.clear();
    rdpTiles.clear();
    interpolatedTiles.clear();
    gpuTiles.clear();
    tileRequests.clear();
    viewports.clear();
    viewportOrigins.clear();
    fogs.clear();
    lights.clear();
    lookAts.clear();
    loadOperations.clear();
    rawPositions.clear();
    rawTexcoords.clear();
    rawColors.clear();
    matrixGroups.clear();
    worldTransformGroups.clear();
    worldTransformSegmentedAddresses.clear();
    worldTransformPhysicalAddresses.clear();
    worldTransformVertexStarts.clear();
    viewProjTransformGroups.clear();

    // Index 0 of these lists is the default every unset index refers to.
    viewports.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
    // These defaults count as elements: after a reset, viewProjTransforms and worldTransforms have
    // length 1, so updateCounts reports 1 for each and the identity matrices are uploaded like any
    // other entry.
    viewEstimates.push_back(float4x4::identity());
    projectionEstimates.push_back(float4x4::identity());
    viewProjTransforms.push_back(float4x4::identity());
    worldTransforms.push_back(float4x4::identity());
    matrixGroups.push_back(MatrixGroup{});
    // The group, address and vertex start lists get an entry along with worldTransforms, so that
    // one index fits them all. Group 0 refers to the default MatrixGroup pushed above.
    worldTransformGroups.push_back(0);
    worldTransformSegmentedAddresses.push_back(0);
    worldTransformPhysicalAddresses.push_back(0);
    worldTransformVertexStarts.push_back(0);
    viewProjTransformGroups.push_back(0);
    viewportOrigins.push_back(0);
}

// Maps an array index to its list, so that counting and uploading can treat lists of different
// element types alike. A new array needs a case here, or it counts as empty and is never uploaded.
DrawArraySpan DrawData::span(std::uint32_t k) const {
    switch (k) {
    case PositionsArray:
        return spanOf(positions);
    case VelocitiesArray:
        return spanOf(velocities);
    case TexcoordsArray:
        return spanOf(texcoords);
    case ColorsArray:
        return spanOf(colors);
    case ViewProjIndicesArray:
        return spanOf(viewProjIndices);
    case WorldIndicesArray:
        return spanOf(worldIndices);
    case FogIndicesArray:
        return spanOf(fogIndices);
    case LightIndicesArray:
        return spanOf(lightIndices);
    case LightCountsArray:
        return spanOf(lightCounts);
    case LookAtIndicesArray:
        return spanOf(lookAtIndices);
    case FaceIndicesArray:
        return spanOf(faceIndices);
    case ModifyPositionsArray:
        return spanOf(modifyPositions);
    case RDPParamsArray:
        return spanOf(rdpParams);
    case MaterialsArray:
        return spanOf(materials);
    case RenderParamsArray:
        return spanOf(renderParams);
    case ViewProjTransformsArray:
        return spanOf(viewProjTransforms);
    case WorldTransformsArray:
        return spanOf(worldTransforms);
    case RDPTilesArray:
        return spanOf(rdpTiles);
    case GPUTilesArray:
        return spanOf(gpuTiles);
    case TileRequestsArray:
        return spanOf(tileRequests);
    case ViewportsArray:
        return spanOf(viewports);
    case FogsArray:
        return spanOf(fogs);
    case LightsArray:
        return spanOf(lights);
    case LookAtsArray:
        return spanOf(lookAts);
    case LoadOperationsArray:
        return spanOf(loadOperations);
    case RawPositionsArray:
        return spanOf(rawPositions);
    case RawTexcoordsArray:
        return spanOf(rawTexcoords);
    case RawColorsArray:
        return spanOf(rawColors);
    default:
        // An index without a case gives an empty span, which updateCounts turns into a count of 0.
        return {};
    }
}

// Only count changes; uploaded stays, and the gap between them is what the next upload sends. With
// 300 elements uploaded and 450 now in the list, elements 300 to 449 are pending. Call it after
// the last append and before upload, because uploadOf takes its end from these ranges and not from
// the lists.
void DrawData::updateCounts(UploadRanges& ranges) const {
    for (std::uint32_t k = 0; k < DrawArrayCount; ++k) {
        ranges[k].count = span(k).length;
    }
}

// Builds one entry for each row of UploadedArrays, including arrays with nothing new, because
// submit also creates the buffers that do not exist yet. The matrices have their own method, so
// they can go through a different uploader at a different time.
void DrawData::upload(RenderWorker* worker, BufferUploader* uploader, const UploadRanges& ranges,
                      DrawBuffers& buffers) const {
    const bool raytracing = worker->device->getCapabilities().raytracing;
    struct DrawUploads;
    auto& uploads = platform::thread_object<std::vector<BufferUpload>, DrawUploads>();
    // The vector is reused between calls, so entries of an earlier workload have to go first.
    // submit copies the list, which leaves this one free once it returns.
    uploads.clear();
    for (const UploadedArray& entry : UploadedArrays) {
        uploads.push_back(uploadOf(entry, ranges, buffers, raytracing));
    }
    uploader->submit(worker, uploads);
}

// Needs the same updateCounts call beforehand as upload does.
void DrawData::uploadMatrices(RenderWorker* worker, BufferUploader* uploader, const UploadRanges& ranges,
                              DrawBuffers& buffers) const {
    struct MatrixUploads;
    auto& uploads = platform::thread_object<std::vector<BufferUpload>, MatrixUploads>();
    uploads.clear();
    // Raytracing is passed as false because drawBufferUsage looks at it only for the face indices.
    uploads.push_back(uploadOf({ViewProjTransformsArray, ViewProjMatricesBuffer}, ranges, buffers, false));
    uploads.push_back(uploadOf({WorldTransformsArray, WorldMatricesBuffer}, ranges, buffers, false));
    uploader->submit(worker, uploads);
}

// Describes one array as an upload without copying its elements. The entry keeps pointers to the
// list's storage and to the pair in buffers, so both must stay where they are until the uploader
// is done with them.
BufferUpload DrawData::uploadOf(UploadedArray entry, const UploadRanges& ranges, DrawBuffers& buffers,
                                bool raytracing) const {
    const DrawArraySpan source = span(entry.array);
    const DrawBufferUsage usage = drawBufferUsage(entry.record, raytracing);
    BufferUpload upload;
    upload.data = source.data;
    // The range is in elements and the uploader multiplies it by the stride. If the pair has to be
    // replaced, the uploader lowers this start to 0 in its own copy, and the ranges here keep
    // their values.
    upload.startIndex = ranges[entry.array].uploaded;
    upload.endIndex = ranges[entry.array].count;
    upload.stride = source.stride;
    upload.bufferFlags = usage.flags;
    for (const RenderFormat format : usage.formats) {
        if (format != RenderFormat::UNKNOWN) {
            upload.formats.push_back(format);
        }
    }
    upload.bufferPair = &buffers[entry.record];
    return upload;
}

// Buffers only grow: one that is large enough is kept with its contents, so a smaller workload
// after a large one allocates nothing. If creation fails, the buffer stays null and the next call
// tries again.
void DrawData::ensureRSPOutputs(RenderWorker* worker, std::uint32_t testedIndexCount, RSPOutputs& outputs) const {
    const bool raytracing = worker->device->getCapabilities().raytracing;
    for (std::uint32_t i = 0; i < RSPOutputCount; ++i) {
        OutputBuffer& output = outputs[i];
        const std::uint64_t required = rspOutputBytes(i, vertexCount(), testedIndexCount);
        // An output is made even for no vertices: the passes bind every output, and a binding
        // needs a buffer.
        if (output.buffer != nullptr && output.capacity >= required) {
            continue;
        }
        // The slack lets the vertex count rise without a new buffer each time. For 1000 vertices,
        // a 16-byte output needs 16000 bytes and gets 24064.
        output.capacity = bufferPairCapacity(required);
        output.buffer =
            worker->device->createBuffer({output.capacity, RenderHeapType::DEFAULT, outputFlags(i, raytracing), false});
        // A new buffer holds none of the earlier output, so nothing in it counts as used.
        output.used = 0;
    }
}

// Takes count as updateCounts last stored it, so elements appended since then remain pending. Call
// it only after the uploads are built: before that, it would empty their ranges and the new
// elements would never reach the GPU.
void DrawData::markUploaded(UploadRanges& ranges) {
    for (UploadRange& range : ranges) {
        range.uploaded = range.count;
    }
}

} // namespace Vaelo
