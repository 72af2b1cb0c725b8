#pragma once

// Turns the framebuffer pairs of a workload into raster commands on a render worker and plays
// them into each pair's render targets. Building is kept apart from playback so that every
// upload and both RSP compute passes of the workload are recorded once, before any pair is
// drawn, and each pair then costs one barrier call and one framebuffer change.
//
// The State keeps one for rendering a frame into RDRAM on the display-list thread; the workload
// queue keeps another for the "Vaelo Workload" thread. Both drive it in the same order for one
// workload:
//   1. resetForWorkload and updateTextureSlots, in either order;
//   2. prepareFramebufferPair for every drawn pair, in pair order;
//   3. resolveTextureTiles, then the caller uploads the workload's GPU tiles;
//   4. uploadAndBind, once the worker's command list is open;
//   5. recordUploadsAndCompute;
//   6. per prepared pair, in the same order: the caller's framebuffer work, then
//      recordFramebufferPair;
//   7. the caller ends the list, calls waitForUploads, executes and waits;
//   8. advanceFrame.
// The caller holds a texture-cache lock count from before updateTextureSlots until the list has
// executed, so that textures the cache evicts meanwhile stay alive.
//
// Used by one thread only (its owner's).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/descriptor_sets.h"
#include "vaelo/draw_data.h"
#include "vaelo/raster_geometry.h"
#include "vaelo/render_device.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/shader_description.h"
#include "vaelo/shader_records.h"
#include "vaelo/texture_map.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

class BufferUploader;
class FramebufferManager;
class RSPBindings;
class RSPProcessor;
class RSPWorldProcessor;
class ShaderCache;
class TextureCache;
struct RenderWorker;
struct ShaderLibrary;
struct Workload;

// The render targets of one framebuffer pair: the framebuffer cache's entry, with the colour
// target (null for a depth-only pair), the depth target, the framebuffer with writable depth and
// the one with read-only depth.
using PairRenderTargets = RenderFramebufferEntry;

// What one pair is prepared with.
struct FramebufferPairInput {
    RenderWorker* worker = nullptr;
    // Not owned; must stay valid until the pair has been recorded.
    const PairRenderTargets* targets = nullptr;
    const Workload* workload = nullptr;
    std::uint32_t pairIndex = 0;
    // The colour image's width in console pixels.
    std::uint32_t nativeWidth = 0;
    // The render targets' size in pixels.
    std::uint32_t targetWidth = 0;
    std::uint32_t targetHeight = 0;
    // Null: every draw is skipped (no pipeline), fills and clears still play.
    ShaderCache* shaderCache = nullptr;
    float2 resolutionScale = {1.0f, 1.0f};
    float nativeAspectRatio = 4.0f / 3.0f;
    float targetAspectRatio = 4.0f / 3.0f;
    // 0 to 1: how far extended-GBI origins move toward the target aspect.
    float extendedAspectWeight = 0.0f;
    // Target pixels.
    float horizontalMisalignment = 0.0f;
    bool ubershadersOnly = false;
    bool fixRectLR = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
    // Draw calls of this pair the debugger still allows; unlimited in normal use.
    std::uint32_t drawCallLimit = UINT32_MAX;
};

// One recorded draw call of a pair, kept in memory only.
struct RasterCommand {
    enum Type : std::uint32_t {
        None = 0,
        // Indexed triangles of RSP-processed vertices.
        DrawProcessed = 2,
        // Non-indexed triangles from the raw screen-space arrays.
        DrawScreenTriangles = 3,
        // Non-indexed rectangle triangles from the raw arrays.
        DrawRectangle = 4,
        // A fill of the colour image, or of the depth image when the pair has no colour target.
        Clear = 5,
        // Compute pass that keeps the triangles of the following draws only where one vertex
        // passes the depth test.
        VertexTestZ = 6,
    };

    // Bits of `flags`.
    // Draw from the tested index buffer (the draw follows an active vertex Z test).
    static constexpr std::uint8_t FlagTestedIndices = 1u << 0;
    // Add the post-blend dither noise passes.
    static constexpr std::uint8_t FlagNoise = 1u << 1;
    // Use the single negative noise pass.
    static constexpr std::uint8_t FlagNoiseNegative = 1u << 2;

    std::uint32_t type = None;
    // Draws: the call's description words.
    ShaderDescription description;
    // VertexTestZ: the compute pass's push constants.
    RSPVertexTestZCB testZ;
    // Clear: the target pixels (already clamped to the target), the colour, or the depth when the
    // pair has no colour target.
    RenderRect clearRect;
    RenderColor clearColor;
    float clearDepth = 0.0f;
    // Null: the draw is skipped.
    const RenderPipeline* pipeline = nullptr;
    RenderRect scissor;
    RenderViewport viewport;
    // First index or first vertex.
    std::uint32_t start = 0;
    std::uint32_t triangleCount = 0;
    std::uint8_t flags = 0;
};

// A prepared pair: its constants, its framebuffer descriptor sets, its targets and the commands
// it plays. Entries are kept and reused across workloads.
struct FramebufferRendererPair {
    FramebufferRendererPair();
    ~FramebufferRendererPair();
    FramebufferRendererPair(FramebufferRendererPair&&) noexcept;
    FramebufferRendererPair& operator=(FramebufferRendererPair&&) noexcept;

    // 256 bytes on the upload heap holding the pair's FramebufferParams.
    std::unique_ptr<RenderBuffer> paramsBuffer;
    // Background depth = the pair's own depth target, or the depth dummy.
    std::unique_ptr<FramebufferDescriptorSet> backgroundDepthSet;
    std::unique_ptr<FramebufferDescriptorSet> dummyDepthSet;
    // Not owned.
    const PairRenderTargets* targets = nullptr;
    // Command indices into the renderer's `commands`.
    std::vector<std::vector<std::uint32_t>> commandGroups;
    // Group indices naming the groups to play, in order.
    std::vector<std::uint32_t> groupOrder;
};

// A framebuffer texture bound at a slot of the texture set for this workload.
struct FramebufferTextureBinding {
    RenderTexture* texture = nullptr;
    std::uint32_t slot = 0;
    // Null: the texture's default view.
    RenderTextureView* view = nullptr;
};

class FramebufferRenderer {
public:
    // Vertex streams: position, texture coordinate, colour.
    static constexpr std::uint32_t VertexStreamCount = 3;

    // Not owned; both must outlive the renderer. Starts the renderer's own uploader.
    FramebufferRenderer(RenderDevice* device, const ShaderLibrary* library);
    // Releases the dummies, the descriptor sets and the pairs, then stops the uploader.
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // Starts a workload: empties the per-workload lists and makes the dummy targets for the
    // current sample count when they are missing.
    void resetForWorkload(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                          const RenderMultisampling& multisampling);
    // Copies the texture cache's slot tables (under its map mutex); a null cache copies empty
    // tables. Empties the framebuffer texture lists.
    void updateTextureSlots(TextureCache* cache);
    // Builds the commands of one pair.
    void prepareFramebufferPair(const FramebufferPairInput& input);
    // Fills the workload's GPU tiles [0, count) of valid requests: framebuffer copies from the
    // manager's copy targets, everything else from the texture cache. Either source may be null.
    void resolveTextureTiles(const std::vector<TileRequest>& requests, std::uint32_t count, std::vector<GPUTile>& tiles,
                             FramebufferManager* framebufferManager, TextureCache* cache, std::uint64_t frameNumber);
    // Queues the renderer's own uploads and writes its descriptor sets.
    void uploadAndBind(RenderWorker* worker, DrawBuffers& buffers, RSPOutputs& rspBuffers);
    // Records the copies of every listed uploader and of its own, then the RSP compute passes
    // (either processor may be null). Remembers the list for waitForUploads.
    void recordUploadsAndCompute(RenderWorker* worker, std::vector<BufferUploader*> uploaders,
                                 RSPProcessor* rspProcessor, RSPWorldProcessor* worldProcessor, RSPOutputs& rspBuffers);
    // Plays the commands of prepared pair `pairNumber` (0-based, in preparation order) into its
    // targets.
    void recordFramebufferPair(RenderWorker* worker, std::uint32_t pairNumber);
    // Returns when its own uploader, then every uploader of the last recordUploadsAndCompute,
    // has copied its data.
    void waitForUploads();
    // Once per rendered workload; feeds the raster shaders' dither noise.
    void advanceFrame() { frameCount++; }
    // Releases the dummy targets made for the old sample count; the next workload makes them
    // again.
    void releaseDummyTargets();

    // The most textures the texture set may hold on this device: the raster shaders' array.
    std::uint32_t textureCapacity() const { return textureCapacity_; }
    static constexpr std::uint32_t NoSlot = 0xFFFFFFFFu;
    // A slot for a framebuffer texture: a free cache slot, else the next one past the cache's;
    // NoSlot when none is left below the capacity.
    std::uint32_t allocateTextureSlot();
    // Binds a framebuffer texture at a new slot for this workload and returns the slot; without
    // a slot left the tile samples slot 0, with one warning per workload.
    std::uint32_t bindFramebufferTexture(RenderTexture* texture);

    // The own scratch state, public for the workload processing and the tests.
    RenderDevice* device = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;

    // The texture cache's slot tables as copied for this workload (textures not owned); its
    // `slotCount` grows by one for every framebuffer texture that found no free slot.
    TextureMapSnapshot slots;

    std::vector<RasterCommand> commands;
    std::vector<RenderIndices> renderIndices;
    std::vector<FramebufferTextureBinding> framebufferTextureBindings;
    std::vector<RenderTextureBarrier> framebufferTextureBarriers;

    std::unique_ptr<BufferUploader> uploader;
    std::array<RenderVertexBufferView, VertexStreamCount> processedVertexViews = {};
    std::array<RenderVertexBufferView, VertexStreamCount> rawVertexViews = {};
    RenderIndexBufferView faceIndexView;
    RenderIndexBufferView testedIndexView;
    // The GPU buffer of the tested indices, for the barriers around the vertex Z test.
    RenderBuffer* testedIndexBuffer = nullptr;
    BufferPair renderIndicesBuffer;
    BufferPair frameParamsBuffer;

    // Borrowed from the ubershader, refreshed at every pair.
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderPipeline* noiseAddPipeline = nullptr;
    const RenderPipeline* noiseSubPipeline = nullptr;
    const RenderPipeline* noiseSubNegativePipeline = nullptr;

    std::unique_ptr<FramebufferRendererDescriptorSet> rasterSet;
    // Fills the raster set's buffer bindings a workload has no buffer for.
    std::unique_ptr<RSPBindings> standInBindings;
    // Set 1: the sampled textures of the slots.
    std::unique_ptr<TextureArrayDescriptorSet> textureSet;
    // Set 2: the raw TMEM images of the same slots, read where a tile samples TMEM directly.
    std::unique_ptr<TextureArrayDescriptorSet> tmemSet;
    std::vector<std::uint32_t> textureSetVersions;
    std::uint32_t textureSetCacheVersion = 0;
    bool textureSetReplacements = false;
    std::unique_ptr<RSPVertexTestZDescriptorSet> vertexTestZSet;

    std::unique_ptr<RenderTexture> colorDummy;
    std::unique_ptr<RenderTextureView> colorDummyView;
    std::unique_ptr<RenderTexture> depthDummy;
    std::unique_ptr<RenderTextureView> depthDummyView;
    bool colorDummyReady = false;
    bool depthDummyReady = false;
    // What texture-set slots without a texture hold: a shader indexing a whole array may not meet
    // an unwritten descriptor.
    std::unique_ptr<RenderTexture> emptyTexture;
    std::unique_ptr<RenderTexture> emptyTMEM;
    bool emptyTexturesReady = false;

    // The frame constants, and the record they are uploaded from.
    std::uint32_t frameCount = 0;
    std::uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
    FrameParams frameParams;

    std::vector<FramebufferRendererPair> pairs;
    // The other uploaders whose copies were recorded this workload.
    std::vector<BufferUploader*> activeUploaders;
    std::uint32_t pairCount = 0;

private:
    void ensureTextureSets(RenderWorker* worker);
    // Writes the cache's texture of the slot, or the empty one.
    void writeCacheSlot(std::uint32_t slot);
    void writeTextureSlot(std::uint32_t slot, const RenderTexture* texture, const RenderTexture* tmem,
                          const RenderTextureView* view);

    std::uint32_t textureCapacity_ = TextureArrayLengthIndexed;
    // Whether every slot of the array must hold a texture (no descriptor indexing).
    bool fixedTextureArray = false;
    bool slotWarningGiven = false;
    // Slots the last workload's framebuffer textures were written to.
    std::vector<std::uint32_t> previousFramebufferSlots;
};

static_assert(sizeof(FrameParams) == 12 && offsetof(FrameParams, ditherNoiseStrength) == 8);
static_assert(sizeof(FramebufferParams) == 20 && offsetof(FramebufferParams, horizontalMisalignment) == 16);
static_assert(sizeof(RenderIndices) == 20 && offsetof(RenderIndices, highlightColor) == 16);
static_assert(sizeof(RasterParams) == 12 && offsetof(RasterParams, halfPixelOffset) == 4);
static_assert(sizeof(RSPVertexTestZCB) == 24 && offsetof(RSPVertexTestZCB, indexCount) == 20);

} // namespace Vaelo
