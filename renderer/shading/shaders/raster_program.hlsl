// The ubershader's vertex and pixel program in its first form: positions arrive in clip space
// and the pixel is the call's shade colour, interpolated when the description's flag bit 3
// (smooth shading) is set and the provoking vertex's otherwise. Built as the vertex shader and
// as the single-sampled and multisampled pixel shaders (MULTISAMPLING).
#include "raster_interface.hlsli"
#include "raster_texture.hlsli"

static const uint RenderFlagSmoothShading = 1u << 3;

RasterVertexOutput VSMain(RasterVertexInput input) {
    RasterVertexOutput output;
    output.position = input.position;
    output.position.xy += float2(gConstants.halfPixelOffsetX, gConstants.halfPixelOffsetY) * input.position.w;
    output.uv = input.uv;
    output.smoothColor = input.color;
    output.flatColor = input.color;
    return output;
}

RasterPixelOutput PSMain(RasterVertexOutput input) {
    const RenderParams rp = rasterRenderParams();
    RasterPixelOutput output;
    output.color = (rp.flags & RenderFlagSmoothShading) != 0u ? input.smoothColor : input.flatColor;
    output.blend = float4(1.0, 1.0, 1.0, 1.0);
    return output;
}
