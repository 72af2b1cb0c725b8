#pragma once

// The draw data of one workload: typed arrays that the display-list side appends to while it
// interprets a frame, uploaded to GPU buffers of the same workload at each full sync. Uploads are
// incremental: an upload range remembers how many elements of its array the GPU already holds.
// The arrays keep their capacity across resets, so a ring slot in steady state allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/load_operation.h"
#include "vaelo/matrix_group.h"
#include "vaelo/preset_material.h"
#include "vaelo/render_device.h"
#include "vaelo/shader_records.h"
#include "vaelo/tile_descriptor.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

struct RenderWorker;

// Elements of the array already on the GPU and elements present.
struct UploadRange {
    std::uint64_t uploaded = 0;
    std::uint64_t count = 0;

    constexpr bool operator==(const UploadRange&) const = default;
};

// A buffer the RSP vertex passes write; `used` bytes have been written by the passes so far in
// the current processing of the workload.
struct OutputBuffer {
    std::unique_ptr<RenderBuffer> buffer;
    std::uint64_t capacity = 0;
    std::uint64_t used = 0;
};

// Screen-position modification of one vertex: `target` is the vertex index times 2, plus 0 for
// X and Y or 1 for Z; `value` is the display list's raw 32-bit word.
struct VertexModification {
    std::uint32_t target = 0;
    std::uint32_t value = 0;
};

// What texture one RDP tile of the workload samples: the CPU-side twin of its RDPTile.
struct TileRequest {
    TileDescriptor descriptor;
    // The TMEM texture hash, or the framebuffer copy target's key.
    std::uint64_t texture = 0;
    // Texels the tile can sample.
    std::uint16_t sampleWidth = 0;
    std::uint16_t sampleHeight = 0;
    // Line width in texels.
    std::uint16_t lineTexels = 0;
    // Other-mode high bits 14-15 as stored.
    std::uint32_t tlutMode = 0;
    // Texel coordinates (s, t) the call's primitives sample; empty until widened.
    std::int32_t minTexcoord[2] = {0x7FFFFFFF, 0x7FFFFFFF};
    std::int32_t maxTexcoord[2] = {INT32_MIN, INT32_MIN};
    // The TMEM area holds data loaded from a framebuffer.
    std::uint8_t readsFramebuffer = 0;
    std::uint8_t usesFramebufferCopy = 0;
    std::uint16_t copyWidth = 0;
    std::uint16_t copyHeight = 0;
    // The copied image must be reinterpreted before the tile samples it.
    std::uint8_t reinterpretsCopy = 0;
    std::uint8_t copySiz = 0;
    std::uint8_t copyFormat = 0;
    std::uint8_t exceedsTMEM = 0;
    // 1: resolve this tile's texture.
    std::uint8_t valid = 0;
};

static_assert(sizeof(TileRequest) == 72);
static_assert(offsetof(TileRequest, texture) == 24 && offsetof(TileRequest, tlutMode) == 40);
static_assert(offsetof(TileRequest, readsFramebuffer) == 60 && offsetof(TileRequest, valid) == 70);

// Indices of `DrawData`'s uploaded arrays: index k of a workload's upload ranges.
enum DrawArray : std::uint32_t {
    PositionsArray = 0,
    VelocitiesArray,
    TexcoordsArray,
    ColorsArray,
    ViewProjIndicesArray,
    WorldIndicesArray,
    FogIndicesArray,
    LightIndicesArray,
    LightCountsArray,
    LookAtIndicesArray,
    FaceIndicesArray,
    ModifyPositionsArray,
    RDPParamsArray,
    MaterialsArray,
    RenderParamsArray,
    ViewProjTransformsArray,
    WorldTransformsArray,
    RDPTilesArray,
    GPUTilesArray,
    TileRequestsArray,
    ViewportsArray,
    FogsArray,
    LightsArray,
    LookAtsArray,
    LoadOperationsArray,
    RawPositionsArray,
    RawTexcoordsArray,
    RawColorsArray,
    DrawArrayCount
};

// Indices of a workload's GPU buffer records. They part from the array indices from k 14 on.
enum DrawBuffer : std::uint32_t {
    PositionsBuffer = 0,
    VelocitiesBuffer,
    TexcoordsBuffer,
    ColorsBuffer,
    ViewProjIndicesBuffer,
    WorldIndicesBuffer,
    FogIndicesBuffer,
    LightIndicesBuffer,
    LightCountsBuffer,
    LookAtIndicesBuffer,
    FaceIndicesBuffer,
    ModifyPositionsBuffer,
    RDPParamsBuffer,
    // The workload thread sends the materials here each time it draws the workload, as the full
    // sync applies them after its own uploads. Record 14 is not written.
    MaterialsBuffer = 13,
    RenderParamsBuffer = 15,
    RDPTilesBuffer,
    GPUTilesBuffer,
    ViewportsBuffer,
    FogsBuffer,
    LightsBuffer,
    LookAtsBuffer,
    WorldMatricesBuffer,
    ViewProjMatricesBuffer,
    PrevWorldMatricesBuffer,
    InvTWorldMatricesBuffer,
    RawPositionsBuffer,
    RawTexcoordsBuffer,
    RawColorsBuffer,
    DrawBufferCount
};

// The RSP pass outputs of a workload.
enum RSPOutput : std::uint32_t {
    ScreenPositionsOutput = 0,
    TexcoordsOutput,
    ColorsOutput,
    WorldPositionsOutput,
    WorldNormalsOutput,
    WorldVelocitiesOutput,
    TestedFaceIndicesOutput,
    RSPOutputCount
};

using UploadRanges = std::array<UploadRange, DrawArrayCount>;
using DrawBuffers = std::array<BufferPair, DrawBufferCount>;
using RSPOutputs = std::array<OutputBuffer, RSPOutputCount>;

// Usage and formatted views of one GPU buffer record.
struct DrawBufferUsage {
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    // UNKNOWN: no view.
    RenderFormat formats[2] = {RenderFormat::UNKNOWN, RenderFormat::UNKNOWN};
};

// The usage and views of GPU buffer record `record` on a device with or without ray tracing:
// the face indices are also an acceleration-structure input where the device traces rays.
DrawBufferUsage drawBufferUsage(std::uint32_t record, bool raytracing);

// One uploaded array as bytes: element 0 and the number and size of its elements.
struct DrawArraySpan {
    const void* data = nullptr;
    std::uint64_t length = 0;
    std::uint64_t stride = 0;
};

// An uploaded array and the GPU buffer record it goes to.
struct UploadedArray {
    std::uint32_t array = 0;
    std::uint32_t record = 0;
};

struct DrawData {
    using Short3 = std::array<std::int16_t, 3>;
    using Byte4 = std::array<std::uint8_t, 4>;

    // Per vertex (the length of `worldIndices` is the vertex count).
    std::vector<Short3> positions;
    std::vector<Short3> velocities;
    std::vector<float2> texcoords;
    // Colour, or a signed normal when the vertex is lit.
    std::vector<Byte4> colors;
    std::vector<std::uint16_t> viewProjIndices;
    std::vector<std::uint16_t> worldIndices;
    // 0: no fog, else the fog record's index + 1.
    std::vector<std::uint16_t> fogIndices;
    std::vector<std::uint16_t> lightIndices;
    std::vector<std::uint8_t> lightCounts;
    std::vector<std::uint16_t> lookAtIndices;
    // Three vertex indices per triangle.
    std::vector<std::uint32_t> faceIndices;
    std::vector<VertexModification> modifyPositions;
    // The CPU's own transform of each vertex: its clip-space position and its screen position.
    std::vector<float4> clipPositions;
    std::vector<float4> screenPositions;

    // Per draw call.
    std::vector<RDPParams> rdpParams;
    std::vector<MaterialDescription> materials;
    std::vector<RenderParams> renderParams;

    // Per view-projection transform: the view and projection estimates split from the loaded
    // projection, and the merged view-projection matrices the vertices use.
    std::vector<float4x4> viewEstimates;
    std::vector<float4x4> projectionEstimates;
    std::vector<float4x4> viewProjTransforms;
    // The same three interpolated for the frame being drawn and for the previous displayed frame.
    std::vector<float4x4> interpolatedViews;
    std::vector<float4x4> interpolatedProjections;
    std::vector<float4x4> interpolatedViewProjs;
    std::vector<float4x4> prevInterpolatedViews;
    std::vector<float4x4> prevInterpolatedProjections;
    std::vector<float4x4> prevInterpolatedViewProjs;

    // Per model matrix, and its interpolated forms: at the frame being drawn, at the previous
    // displayed frame, and the inverse transpose of the first.
    std::vector<float4x4> worldTransforms;
    std::vector<float4x4> interpolatedWorldTransforms;
    std::vector<float4x4> prevWorldTransforms;
    std::vector<float4x4> invTWorldTransforms;

    // Per RDP tile.
    std::vector<RDPTile> rdpTiles;
    std::vector<RDPTile> interpolatedTiles;
    std::vector<GPUTile> gpuTiles;
    std::vector<TileRequest> tileRequests;

    // Per view-projection transform: its viewport and the extended-GBI horizontal origin of
    // that viewport (from 0x800: none).
    std::vector<RSPViewport> viewports;
    std::vector<std::uint16_t> viewportOrigins;
    std::vector<RSPFog> fogs;
    std::vector<RSPLight> lights;
    std::vector<RSPLookAt> lookAts;
    std::vector<LoadOperation> loadOperations;

    // Screen-space vertices of RDP rectangles and triangles.
    std::vector<float4> rawPositions;
    std::vector<float2> rawTexcoords;
    std::vector<float4> rawColors;

    std::vector<MatrixGroup> matrixGroups;
    // Per model matrix: its matrix group, the segmented and physical addresses it was loaded
    // from, and the number of vertices recorded before it.
    std::vector<std::uint32_t> worldTransformGroups;
    std::vector<std::uint32_t> worldTransformSegmentedAddresses;
    std::vector<std::uint32_t> worldTransformPhysicalAddresses;
    std::vector<std::uint32_t> worldTransformVertexStarts;
    // Per view-projection transform: its matrix group.
    std::vector<std::uint32_t> viewProjTransformGroups;

    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(worldIndices.size()); }

    // Empties every array (keeping capacity), then appends the defaults so that index 0 of the
    // transform, viewport and group lists is always valid.
    void reset();
    // Array k as bytes.
    DrawArraySpan span(std::uint32_t k) const;

    // ranges[k].count = the length of array k.
    void updateCounts(UploadRanges& ranges) const;
    // Queues on `uploader` the uploads of every array the RSP passes and the raster shaders read
    // at full sync, from each range's uploaded count to its count.
    void upload(RenderWorker* worker, BufferUploader* uploader, const UploadRanges& ranges, DrawBuffers& buffers) const;
    // Queues on `uploader` (the full sync's second one) the view-projection and the world
    // matrices, to the records the workload thread's interpolation later overwrites.
    void uploadMatrices(RenderWorker* worker, BufferUploader* uploader, const UploadRanges& ranges,
                        DrawBuffers& buffers) const;
    // Grows the RSP outputs for the current vertex count and `testedIndexCount`.
    void ensureRSPOutputs(RenderWorker* worker, std::uint32_t testedIndexCount, RSPOutputs& outputs) const;
    // ranges[k].uploaded = ranges[k].count.
    static void markUploaded(UploadRanges& ranges);

private:
    // The request that sends array `entry.array` from its uploaded count to its count.
    BufferUpload uploadOf(UploadedArray entry, const UploadRanges& ranges, DrawBuffers& buffers, bool raytracing) const;
};

} // namespace Vaelo
