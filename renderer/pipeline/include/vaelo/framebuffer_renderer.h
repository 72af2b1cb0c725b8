#pragma once

// Turns the framebuffer pairs of a workload into raster commands on a render worker and plays
// them into each pair's render targets. The State keeps one for rendering a frame into RDRAM on
// the display-list thread; the workload queue keeps another for the "Vaelo Workload" thread.
// Both drive it in the same order for one workload:
//   1. resetForWorkload and updateTextureSlots;
//   2. prepareFramebufferPair for every drawn pair, in pair order;
//   3. resolveTextureTiles, then the caller uploads the workload's GPU tiles;
//   4. uploadAndBind, once the worker's command list is open;
//   5. recordUploadsAndCompute;
//   6. per prepared pair, in the same order: the caller's framebuffer work, then
//      recordFramebufferPair;
//   7. the caller ends the list, calls waitForUploads, executes and waits;
//   8. advanceFrame.
//
// The raster commands of textured and shaded draws come with the raster shaders. Until then a
// pair plays only its fill-cycle rectangles, each as a clear of its scaled rectangle to the fill
// colour, so that frames are visible; every other call records nothing.
//
// Used by one thread only (its owner's).

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/draw_data.h"
#include "vaelo/render_device.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

class BufferUploader;
class FramebufferManager;
class RSPProcessor;
class RSPWorldProcessor;
class ShaderCache;
class TextureCache;
struct DrawCall;
struct RenderTarget;
struct RenderWorker;
struct ShaderLibrary;
struct Workload;

// The render targets of one framebuffer pair; none owned.
struct PairRenderTargets {
    // Null for a depth-only pair.
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    // Colour attachment 0 when there is a colour target, with a writable depth; and the same
    // with the depth read-only.
    RenderFramebuffer* framebuffer = nullptr;
    RenderFramebuffer* readOnlyDepthFramebuffer = nullptr;
};

// What one pair is prepared with.
struct FramebufferPairInput {
    RenderWorker* worker = nullptr;
    const PairRenderTargets* targets = nullptr;
    const Workload* workload = nullptr;
    std::uint32_t pairIndex = 0;
    // The colour image's width in console pixels.
    std::uint32_t nativeWidth = 0;
    // The render targets' size in pixels.
    std::uint32_t targetWidth = 0;
    std::uint32_t targetHeight = 0;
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

// One recorded command of a pair.
struct RasterCommand {
    enum Type : std::uint32_t {
        None = 0,
        Clear = 5,
    };

    std::uint32_t type = None;
    // Clear: the target pixels to fill and the colour.
    RenderRect clearRect;
    RenderColor clearColor;
};

// A prepared pair: its targets and the commands it plays.
struct FramebufferRendererPair {
    PairRenderTargets targets;
    // Indices into the renderer's commands.
    std::vector<std::uint32_t> commandIndices;
};

class FramebufferRenderer {
public:
    // Not owned; both must outlive the renderer. Starts the renderer's own uploader.
    FramebufferRenderer(RenderDevice* device, const ShaderLibrary* library);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // Starts a workload: empties the per-workload lists.
    void resetForWorkload(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                          const RenderMultisampling& multisampling);
    // Copies the texture cache's slot tables; nothing to copy until textured draws exist.
    void updateTextureSlots(TextureCache* cache);
    // Builds the commands of one pair.
    void prepareFramebufferPair(const FramebufferPairInput& input);
    // Fills the sampling parameters of the workload's GPU tiles; nothing to fill until textured
    // draws exist.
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
    void advanceFrame() { frameCount++; }
    // Releases the objects made for the current sample count; the next workload makes them
    // again.
    void releaseDummyTargets() {}

    // The fill colour of a fill-cycle call as the pair's colour image holds it: the first
    // pixel's RGBA5551 of a 16-bit image, RGBA8 of a 32-bit one; opaque black for other sizes.
    static RenderColor fillColor(std::uint32_t fillColorWord, std::uint8_t colorSize);
    // The target pixels a fill-cycle rectangle covers, clipped to its scissor and to the
    // target; empty when it covers none.
    static RenderRect scaledFillRect(const DrawCall& call, float2 scale, std::uint32_t targetWidth,
                                     std::uint32_t targetHeight);

    RenderDevice* device = nullptr;
    const ShaderLibrary* library = nullptr;
    std::unique_ptr<BufferUploader> uploader;
    // The other uploaders whose copies were recorded this workload.
    std::vector<BufferUploader*> activeUploaders;
    std::vector<RasterCommand> commands;
    // Entries are kept and reused across workloads; the first `pairCount` are this workload's.
    std::vector<FramebufferRendererPair> pairs;
    std::uint32_t pairCount = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};

} // namespace Vaelo
