// The ubershader's entry points: the raster program with the draw call's description words read
// at run time from `DynamicRenderParams`, so that one pipeline draws any RDP state. The vertex
// shader always writes the flat colour; the pixel shader, single-sampled or multisampled
// (MULTISAMPLING), reads it and culls by the front-facing flag itself, since its pipelines never
// cull.
#include "raster_program.hlsl"

RasterVertexOutput VSMain(RasterVertexInput input) {
    RasterVertexOutput output;
    RasterVS(rasterRenderParams(), input.position, input.uv, input.color, output.position, output.uv,
             output.smoothColor, output.flatColor);
    return output;
}

RasterPixelOutput PSMain(RasterVertexOutput input, bool frontFacing : SV_IsFrontFace) {
    RasterPixelOutput output;
    if (!RasterPS(rasterRenderParams(), input.position, input.uv, input.smoothColor, input.flatColor, frontFacing,
                  output.color, output.blend)) {
        discard;
    }
    return output;
}
