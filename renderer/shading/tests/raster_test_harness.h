#pragma once

// What the GPU tests of raster pipelines share: a small colour target (8- or 16-bit per
// channel, by the shader library's `usesHDR`) with a D32 depth target, both prefilled; the
// raster layout's four sets bound with records the test builds (frame constants, render
// indices, description words, RDP parameters and tiles, texture-cache textures and TMEM images,
// framebuffer constants and background depth); triangles given by POSITION, TEXCOORD and COLOR;
// and read-back of colour and depth.
//
//     RasterTestHarness harness({.width = 8, .height = 8});
//     RasterInputs inputs;                     // one record of each kind, zeroed
//     inputs.renderParams[0].flags = 8;
//     harness.draw(pipeline, layout, inputs, {{0, fullscreenQuad(color)}});
//     Float4 pixel = harness.color(3, 4);

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "builtin_shader_fixture.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_records.h"

namespace Vaelo::testing {

struct RasterVertex {
    // Clip space.
    std::array<float, 4> position = {0.0f, 0.0f, 0.0f, 1.0f};
    std::array<float, 2> uv = {};
    std::array<float, 4> color = {};
};

// Triangles drawn with the push constant `renderIndex`.
struct RasterDraw {
    std::uint32_t renderIndex = 0;
    std::vector<RasterVertex> vertices;
};

// Two triangles over the whole target at depth `z`, every vertex of colour `color`.
std::vector<RasterVertex> fullscreenQuad(const std::array<float, 4>& color, float z = 0.5f);

// An R8G8B8A8 texture of the texture cache.
struct RasterTexture {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    // 0xAABBGGRR per texel, rows tightly packed.
    std::vector<std::uint32_t> texels = {0};
    // Mip levels 1, 2, ... in the same form, each half the size of the one before (at least 1).
    std::vector<std::vector<std::uint32_t>> mips;
};

// The records bound to the four sets; each array starts with one zeroed element.
struct RasterInputs {
    FrameParams frame;
    std::vector<RDPParams> rdpParams = std::vector<RDPParams>(1);
    std::vector<RDPTile> rdpTiles = std::vector<RDPTile>(1);
    std::vector<GPUTile> gpuTiles = std::vector<GPUTile>(1);
    std::vector<RenderIndices> renderIndices = std::vector<RenderIndices>(1);
    std::vector<RenderParams> renderParams = std::vector<RenderParams>(1);
    FramebufferParams framebuffer;
    // Slots of `gTextures` and `gTMEM`, from 0; at least one each.
    std::vector<RasterTexture> textures = std::vector<RasterTexture>(1);
    std::vector<std::array<std::uint8_t, 4096>> tmem = std::vector<std::array<std::uint8_t, 4096>>(1);
    // Every texel of the background depth image.
    float backgroundDepth = 1.0f;
};

struct RasterTargetDesc {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    // 16-bit channels (R16G16B16A16), else 8-bit (R8G8B8A8).
    bool usesHDR = false;
    // Targets of more than one sample draw but are not read back.
    std::uint32_t sampleCount = 1;
    RenderColor prefillColor;
    float prefillDepth = 1.0f;
};

class RasterTestHarness {
public:
    explicit RasterTestHarness(const RasterTargetDesc& target = {});

    explicit operator bool() const { return bool(gpu_); }
    BuiltinShaderGpu& gpu() { return gpu_; }
    RenderDevice& device() { return gpu_.device(); }
    ShaderLibrary& library() { return gpu_.library(); }
    const RasterTargetDesc& target() const { return target_; }
    RenderFormat colorFormat() const;
    // The target's sample count without sample locations (lavapipe places none).
    RenderMultisampling multisampling() const;

    // Fills colour and depth with the prefill values again.
    void prefill();
    // Binds the records of `inputs` to the four sets and draws each call over what the targets
    // hold, with `pipeline` on `layout`.
    void draw(const RenderPipeline& pipeline, const RenderPipelineLayout& layout, const RasterInputs& inputs,
              const std::vector<RasterDraw>& draws);

    TexturePixels readColor();
    // The colour target resolved to one sample (the target itself when it has one).
    TexturePixels readResolvedColor();
    TexturePixels readDepth();
    Float4 color(const TexturePixels& pixels, std::uint32_t x, std::uint32_t y) const {
        return texelAt(pixels, colorFormat(), x, y);
    }

private:
    // A texture-cache texture with its levels, ready to be read by shaders.
    std::unique_ptr<RenderTexture> createRasterTexture(const RasterTexture& texture);

    RasterTargetDesc target_;
    BuiltinShaderGpu gpu_;
    RenderTextureDesc colorDesc_;
    RenderTextureDesc depthDesc_;
    std::unique_ptr<RenderTexture> color_;
    std::unique_ptr<RenderTexture> depth_;
};

} // namespace Vaelo::testing
