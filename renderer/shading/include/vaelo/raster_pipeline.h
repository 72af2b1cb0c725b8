#pragma once

// What every raster pipeline shares, the ubershader's and the specialized shaders' alike: the
// record a pipeline is built from, the vertex input layout, and the pipeline layout whose
// resource interface every raster shader declares
// (renderer/shading/shaders/raster_interface.hlsli).

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/render_device.h"
#include "vaelo/shader_description.h"

namespace Vaelo {

struct ShaderLibrary;

// Everything one raster pipeline is built from; copied by value, owns nothing.
struct RasterPipelineCreation {
    RenderDevice* device = nullptr;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    RasterPipelineOptions options;
    std::vector<RenderSpecConstant> specConstants;
    RenderMultisampling multisampling;
};

// Vertex streams, all per vertex: positions (float4), texture coordinates (float2), colours
// (float4), each in a buffer of its own.
inline constexpr RenderInputSlot RasterInputSlots[] = {
    {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
};

inline constexpr RenderInputElement RasterInputElements[] = {
    {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

// The raster pipeline layout: the 12-byte `RasterParams` push constants for the vertex and pixel
// stages, then set 0 the framebuffer-renderer set (with ray-tracing ranges on a device that has
// ray tracing), sets 1 and 2 the texture and TMEM arrays of the device's length, set 3 the
// framebuffer set; vertex input allowed.
std::unique_ptr<RenderPipelineLayout> createRasterPipelineLayout(RenderDevice* device, const ShaderLibrary& library);

// The description `createRasterPipeline` hands the device. It points to the creation's
// specialization constants and to the static input tables, so it is valid while `creation` is.
RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineCreation& creation);

// A graphics pipeline drawing triangle lists into one colour target of the render targets'
// format and a D32 depth target, the pixel shader's two outputs blended as the two sources of
// dual-source blending. Null when the device creates nothing.
std::unique_ptr<RenderPipeline> createRasterPipeline(const RasterPipelineCreation& creation);

} // namespace Vaelo
