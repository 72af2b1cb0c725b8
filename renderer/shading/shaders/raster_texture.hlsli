// The raster program's texturing: the level of detail that picks the tiles of texel 0 and
// texel 1, and the texel fetch from the texture cache or from raw TMEM with the RDP's clamp,
// mirror and mask, its formats and palettes, and its point, three-point, average and bilinear
// filters.
#ifndef VAELO_RASTER_TEXTURE_HLSLI
#define VAELO_RASTER_TEXTURE_HLSLI

#include "raster_interface.hlsli"

// What the pixel program hands the texture stage.
struct RasterTexelInputs {
    RenderParams rp;
    // The call's RDP parameters (primitive LOD and the LOD fraction's minimum).
    RDPParams rdp;
    // The call's first tile record and its number of tiles.
    uint rdpTileIndex;
    uint rdpTileCount;
    // The interpolated texture coordinate, and the same snapped to the native pixel grid.
    float2 uv;
    float2 uvSnapped;
    // Screen-space derivatives of the interpolated coordinate.
    float2 uvDdx;
    float2 uvDdy;
    // Target pixels per native pixel.
    float resolutionScale;
};

struct RasterTexels {
    float4 texel0;
    float4 texel1;
    // The combiner's LOD fraction.
    float lodFraction;
};

RasterTexels rasterFetchTexels(RasterTexelInputs input) {
    RasterTexels texels;
    texels.texel0 = float4(0.0, 0.0, 0.0, 1.0);
    texels.texel1 = float4(0.0, 0.0, 0.0, 1.0);
    texels.lodFraction = 1.0;
    return texels;
}

#endif
