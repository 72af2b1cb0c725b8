// The raster program's texture stage on its own, for its GPU tests: the vertex shader passes
// clip-space positions through, and the pixel shader writes texel 0 (frame constant
// `viewUbershaders` 0), texel 1 (1) or the LOD fraction mapped to fraction / 4 + 0.5 in red (2).
// The coordinate is not snapped, and its derivatives are the hardware's.
#include "raster_interface.hlsli"
#include "raster_texture.hlsli"

RasterVertexOutput VSMain(RasterVertexInput input) {
    RasterVertexOutput output;
    output.position = input.position;
    output.uv = input.uv;
    output.smoothColor = input.color;
    output.flatColor = input.color;
    return output;
}

RasterPixelOutput PSMain(RasterVertexOutput input) {
    const RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    RasterTexelInputs texelInputs;
    texelInputs.rp = DynamicRenderParams[indices.instanceIndex];
    texelInputs.rdp = instanceRDPParams[indices.instanceIndex];
    texelInputs.rdpTileIndex = indices.rdpTileIndex;
    texelInputs.rdpTileCount = indices.rdpTileCount;
    texelInputs.uv = input.uv;
    texelInputs.uvSnapped = input.uv;
    texelInputs.uvDdx = ddx(input.uv);
    texelInputs.uvDdy = ddy(input.uv);
    texelInputs.resolutionScale = FbParams.resolutionScaleY;
    const RasterTexels texels = rasterFetchTexels(texelInputs);
    RasterPixelOutput output;
    if (FrParams.viewUbershaders == 0u) {
        output.color = texels.texel0;
    } else if (FrParams.viewUbershaders == 1u) {
        output.color = texels.texel1;
    } else {
        output.color = float4(texels.lodFraction / 4.0 + 0.5, 0.0, 0.0, 1.0);
    }
    output.blend = float4(1.0, 1.0, 1.0, 1.0);
    return output;
}
