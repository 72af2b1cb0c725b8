// The specialization modules: the raster program with the five description words as
// specialization constants, which the shader cache sets to one draw call's words before folding
// the module. Variants: the vertex or pixel stage (RASTER_PIXEL), with or without the separate
// flat colour (RASTER_FLAT_COLOR: calls without smooth shading), and for pixels single-sampled or
// multisampled (MULTISAMPLING). Their pipelines cull, so the pixel program never does.
#define RASTER_DYNAMIC_RENDER_PARAMS 0
#include "raster_program.hlsl"

#ifndef RASTER_FLAT_COLOR
#define RASTER_FLAT_COLOR 0
#endif

[[vk::constant_id(0)]] const uint rpOtherModeL = 0u;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0u;
#if RASTER_PIXEL
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0u;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0u;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0u;

// Expressions on specialization constants would stay unfolded constant operations, so the
// program computes on a local copy.
RenderParams specializedRenderParams() {
    RenderParams rp;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
#if RASTER_PIXEL
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
#else
    rp.ccL = 0u;
    rp.ccH = 0u;
#endif
    rp.flags = rpFlagsValue;
    return rp;
}

#if RASTER_FLAT_COLOR
typedef RasterVertexOutput RasterSpecializedVaryings;
#else
struct RasterSpecializedVaryings {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 smoothColor : COLOR0;
};
#endif

#if RASTER_PIXEL

RasterPixelOutput PSMain(RasterSpecializedVaryings input) {
#if RASTER_FLAT_COLOR
    const float4 flatColor = input.flatColor;
#else
    const float4 flatColor = input.smoothColor;
#endif
    RasterPixelOutput output;
    if (!RasterPS(specializedRenderParams(), input.position, input.uv, input.smoothColor, flatColor, false,
                  output.color, output.blend)) {
        discard;
    }
    return output;
}

#else

RasterSpecializedVaryings VSMain(RasterVertexInput input) {
    RasterSpecializedVaryings output;
    float4 flatColor;
    RasterVS(specializedRenderParams(), input.position, input.uv, input.color, output.position, output.uv,
             output.smoothColor, flatColor);
#if RASTER_FLAT_COLOR
    output.flatColor = flatColor;
#endif
    return output;
}

#endif
