#pragma once

// Draws the picture the VI shows into the framebuffer set on a command list: one full-screen
// triangle sampling the shown framebuffer's texture, placed by `computeViewportScale`, with the
// VI's gamma. Used on the present thread only.

#include <cstdint>
#include <memory>

#include "vaelo/vector_math.h"
#include "vaelo/vi.h"

namespace Vaelo {

class ScreenDescriptorSet;
struct RenderCommandList;
struct RenderDevice;
struct RenderSampler;
struct RenderSwapChain;
struct RenderTexture;
struct ShaderLibrary;

// What one blit draws, built by the present thread.
struct PresentContext {
    RenderDevice* device = nullptr;
    RenderCommandList* commandList = nullptr;
    // The source, in the shader-read layout.
    const RenderTexture* texture = nullptr;
    const RenderSwapChain* swapChain = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    // Output pixels per picture unit, before `divisor`.
    float2 scale{1.0f, 1.0f};
    std::uint32_t divisor = 1;
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    // 0 nearest, 1 linear, 2 anti-aliased pixel scaling.
    std::uint32_t filtering = 0;
    VI vi;
    // The output's size; 0 for the swap chain's.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class ScreenBlitter {
public:
    static constexpr std::uint32_t nearestFiltering = 0;
    static constexpr std::uint32_t linearFiltering = 1;
    static constexpr std::uint32_t pixelScalingFiltering = 2;

    ScreenBlitter();
    ~ScreenBlitter();
    ScreenBlitter(const ScreenBlitter&) = delete;
    ScreenBlitter& operator=(const ScreenBlitter&) = delete;

    void render(const PresentContext& context);

    // Made at the first draw and again whenever the filtering changes the sampler, which the
    // set's layout fixes.
    std::unique_ptr<ScreenDescriptorSet> descriptorSet;
    const RenderSampler* sampler = nullptr;
};

} // namespace Vaelo
