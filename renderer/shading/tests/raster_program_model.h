#pragma once

// The raster program restated on the CPU for the GPU tests: the vertex program, every pixel step
// (texturing through `modelFetchTexels`), and a frame of draws rasterised and blended as the
// ubershader's pipelines do, so that a test compares the whole read-back.
//
//     RasterModelTarget expected(harness.target());
//     modelRasterDraw(expected, inputs, draws, modelUberOptions(inputs, draws[0]));
//     harness.draw(*uber->getPipeline(...), *uber->pipelineLayout, inputs, draws);
//     expectTargetsEqual(harness, expected);   // within 1/255 per channel (a test helper)

#include <array>
#include <cstdint>
#include <vector>

#include "raster_model.h"
#include "vaelo/shader_description.h"

namespace Vaelo::testing {

// One fragment as the pixel program receives it.
struct RasterModelFragment {
    // Pixel coordinates (the floor of the fragment position) and the window depth.
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    float z = 0.0f;
    // |∂z/∂x| + |∂z/∂y| in target pixels.
    float depthSlope = 0.0f;
    std::array<float, 2> uv = {};
    std::array<float, 2> uvDdx = {};
    std::array<float, 2> uvDdy = {};
    reference::Color smoothColor;
    reference::Color flatColor;
    bool frontFacing = false;
};

struct RasterModelPixel {
    // False: the pixel was discarded.
    bool written = false;
    reference::Color color;
    // The second blend source; its alpha weighs the colour against the framebuffer's.
    reference::Color blend = {1.0f, 1.0f, 1.0f, 1.0f};
};

// The description words of the call that `renderIndex` draws.
const RenderParams& modelRenderParams(const RasterInputs& inputs, std::uint32_t renderIndex);

// The vertex program's clip-space position (Direct3D's convention: y up).
std::array<float, 4> modelRasterVertexPosition(const RasterInputs& inputs, std::uint32_t renderIndex,
                                               const std::array<float, 4>& position, float halfPixelOffsetX = 0.0f,
                                               float halfPixelOffsetY = 0.0f);

// The pixel program for one fragment of the call `renderIndex`. The harness's background depth
// is one value in every sample, so the multisampled program's mean over samples is that value
// too and one model serves both.
RasterModelPixel modelRasterPixel(const RasterInputs& inputs, std::uint32_t renderIndex,
                                  const RasterModelFragment& fragment);

// A render target's contents in the model, one colour and depth per pixel, quantised to the
// target's channel depth after every write as the GPU stores them.
struct RasterModelTarget {
    explicit RasterModelTarget(const RasterTargetDesc& desc);

    reference::Color& color(std::uint32_t x, std::uint32_t y) { return colors[y * width + x]; }
    float& depth(std::uint32_t x, std::uint32_t y) { return depths[y * width + x]; }

    std::uint32_t width;
    std::uint32_t height;
    bool usesHDR;
    std::vector<reference::Color> colors;
    std::vector<float> depths;
};

// The ubershader pipeline's fixed-function state for a call's words (depth test, depth write,
// coverage addition; blending, no culling and no depth clipping always).
RasterPipelineOptions modelUberOptions(const RenderParams& rp);

// Draws the triangles of `draws` into `target` as an ubershader pipeline with `options` does:
// vertex program, rasterisation (pixel centres, top-left rule, perspective-correct varyings,
// derivatives per 2 × 2 quad), pixel program, depth test and write, dual-source blending and
// coverage addition.
void modelRasterDraw(RasterModelTarget& target, const RasterInputs& inputs, const std::vector<RasterDraw>& draws,
                     const RasterPipelineOptions& options);

} // namespace Vaelo::testing
