#pragma once

// The GPU image that stands for one emulated framebuffer (an RDRAM colour or depth image of the
// game) at the renderer's output resolution, with the resolved, downsampled and dummy textures,
// the framebuffers and the descriptor sets that go with it.
//
// A target only grows: repeated frames of one size never recreate its textures. Framebuffers,
// the dummy and the descriptor sets are made on first use and dropped with the textures they
// name, so a set never outlives its textures; `textureGeneration` counts the (re)creations so
// that caches of framebuffers over a target can tell when theirs went stale.
//
// A target has no lock: only the thread that owns its manager at the time uses it.

#include <cstdint>
#include <memory>

#include "vaelo/fixed_rect.h"
#include "vaelo/render_device.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

class BoxFilterDescriptorSet;
class FramebufferWriteInputSet;
class RenderTargetCopyDescriptorSet;
class TextureInputSet;
struct FramebufferChange;
struct RenderWorker;
struct ShaderLibrary;

// Which framebuffer of the game a target stands for. Compared and hashed as its 16 bytes.
struct RenderTargetKey {
    // RDRAM address of the framebuffer.
    std::uint32_t address = 0;
    // Pixels per row.
    std::uint32_t width = 0;
    // The RDP pixel size: 0 = 4-bit, 1 = 8-bit, 2 = 16-bit, 3 = 32-bit.
    std::uint32_t siz = 0;
    // 1 = colour image, 2 = depth image.
    std::uint32_t type = 0;

    bool isEmpty() const { return width == 0 || type == 0; }
    bool operator==(const RenderTargetKey&) const = default;
};
static_assert(sizeof(RenderTargetKey) == 16, "render-target keys are hashed as 16 raw bytes");

struct RenderTarget {
    static constexpr std::uint32_t ColorType = 1;
    static constexpr std::uint32_t DepthType = 2;

    RenderTarget(std::uint32_t address, std::uint32_t type, const RenderMultisampling& multisampling, bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // R16G16B16A16_UNORM with HDR, else R8G8B8A8_UNORM.
    static constexpr RenderFormat colorBufferFormat(bool usesHDR) {
        return static_cast<RenderFormat>((usesHDR ? 0u : 1u) * 9u + 11u);
    }
    static constexpr RenderFormat depthBufferFormat() { return RenderFormat::D32_FLOAT; }

    // Drops every texture, view, framebuffer and descriptor set, leaving them null.
    void releaseTextures();
    // Grows to at least (width, height); true when the textures were recreated.
    bool resize(RenderWorker* worker, std::uint32_t width, std::uint32_t height);
    // Recreate the textures at exactly that size.
    void setupDepth(RenderWorker* worker, std::uint32_t width, std::uint32_t height);
    void setupColor(RenderWorker* worker, std::uint32_t width, std::uint32_t height);
    // Each makes its object when missing.
    void setupDummy(RenderWorker* worker);
    void setupFramebuffer(RenderWorker* worker);
    void setupResolvedFramebuffer(RenderWorker* worker);
    void setupDepthFramebuffer(RenderWorker* worker);
    // Draws `source` over the rectangle, depth into colour or colour into depth.
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, std::uint32_t x, std::uint32_t y,
                        std::uint32_t width, std::uint32_t height, const ShaderLibrary* shaderLibrary);
    // The same over `area`, target pixels in 10.2 as a framebuffer's modified area is kept; a null
    // area copies nothing.
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, const FixedRect& area,
                        const ShaderLibrary* shaderLibrary);
    // Draws the changed pixels of an RDRAM framebuffer of (width, height) pixels whose first row
    // is `rowOffset`, at the smaller of the two scales, centred along the other axis.
    void drawChanges(RenderWorker* worker, const FramebufferChange* changes, std::uint32_t width, std::uint32_t height,
                     std::uint32_t rowOffset, const ShaderLibrary* shaderLibrary);
    // Makes this single-sampled target a resolved copy of a multisampled one.
    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary);
    void drawResolve(RenderWorker* worker, TextureInputSet* inputSet, std::uint32_t x, std::uint32_t y,
                     std::uint32_t width, std::uint32_t height, const ShaderLibrary* shaderLibrary);
    void clearColor(RenderWorker* worker);
    void clearDepth(RenderWorker* worker);
    // Resolves `texture` into `resolvedTexture` when a draw happened since the last resolve.
    void resolve(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
    // Resolves, then box-filters by `downsampleMultiplier` into `downsampledTexture`.
    void downsample(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
    void markUnresolved() { resolveNeeded = true; }
    bool hasResolvedTexture() const { return resolvedTexture != nullptr; }
    // The single-sampled image of the target: the resolved texture where there is one.
    RenderTexture* sampledTexture() const;
    RenderTextureView* sampledTextureView() const;
    bool isEmpty() const { return texture == nullptr; }

    std::unique_ptr<RenderTexture> texture;
    // Only for colour targets with 2 or more samples.
    std::unique_ptr<RenderTexture> resolvedTexture;
    std::unique_ptr<RenderTextureView> textureView;
    std::unique_ptr<RenderTextureView> resolvedTextureView;
    std::unique_ptr<RenderTexture> downsampledTexture;
    // The factor `downsampledTexture` was made with; 0 when there is none.
    std::uint32_t downsampledMultiplier = 0;
    // The colour attachment that goes with a depth target.
    std::unique_ptr<RenderTexture> dummyTexture;
    // Into `texture`; for a depth target colour `dummyTexture`, depth `texture`.
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderFramebuffer> resolvedFramebuffer;
    RenderMultisampling multisampling;
    // Of `texture`; UNKNOWN until it is first made.
    RenderFormat format = RenderFormat::UNKNOWN;
    // This target as the source of copyFromTarget.
    std::unique_ptr<RenderTargetCopyDescriptorSet> copyInputSet;
    // The sampled texture, for framebuffer regions copied out for texturing.
    std::unique_ptr<TextureInputSet> sampleInputSet;
    // `texture`, as the source of a resolve draw.
    std::unique_ptr<TextureInputSet> resolveInputSet;
    std::unique_ptr<BoxFilterDescriptorSet> downsampleSet;
    // The sampled texture, for the write-back to RDRAM.
    std::unique_ptr<FramebufferWriteInputSet> writeInputSet;
    std::uint32_t address = 0;
    // Current texture size in pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t textureGeneration = 0;
    // DepthType, or colour for anything else.
    std::uint32_t type = 0;
    // x and y scale of the output resolution over the console's; the last two lanes are not
    // read here. Written by the workload processing and the framebuffer copies.
    float4 resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    // Box-filter factor wanted when the target is shown.
    std::uint32_t downsampleMultiplier = 1;
    std::uint32_t horizontalMisalignment = 0;
    std::int32_t boxFilterMisalignment = 0;
    bool resolveNeeded = false;
    bool usesHDR = false;
};

// The size of a target that shows a (width x height) framebuffer at `scale`, clamped to
// 1..16384, and the misalignment of the box filter's groups that centring at the vertical
// scale leaves.
void scaledRenderTargetSize(std::uint32_t width, std::uint32_t height, float2 scale, std::uint32_t& outWidth,
                            std::uint32_t& outHeight, std::uint32_t& outMisalignment);

// Adjusts the x scale so that `width` pixels scale to an even width; writes it into `scale` and
// returns the adjusted record. A width of 0 keeps the scale.
float4 roundResolutionScale(std::uint32_t width, float4& scale);

} // namespace Vaelo
