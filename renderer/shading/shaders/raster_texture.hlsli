// The raster program's texturing: the level of detail that picks the tiles of texel 0 and
// texel 1, and the texel fetch from the texture cache or from raw TMEM with the RDP's clamp,
// mirror and mask, its formats and palettes, and its point, three-point, average and bilinear
// filters.
#ifndef VAELO_RASTER_TEXTURE_HLSLI
#define VAELO_RASTER_TEXTURE_HLSLI

#include "raster_interface.hlsli"
#include "tmem_decode.hlsli"

// Every index into the texture arrays goes through RASTER_TEXTURE_INDEX: on devices with
// descriptor indexing the index is not uniform (the level of detail can pick a different tile,
// so a different texture, in neighbouring pixels), and the build marks it so.
#ifndef RASTER_TEXTURE_INDEX
#define RASTER_TEXTURE_INDEX(index) (index)
#endif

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

// Description bits the texture stage reads.
static const uint RasterTexOmHTextureLOD = 1u << 16;
static const uint RasterTexOmHSharpen = 1u << 17;
static const uint RasterTexOmHDetail = 1u << 18;
static const uint RasterTexOmHPerspective = 1u << 19;
static const uint RasterTexOmHFilterMask = 3u << 12;
static const uint RasterTexOmHTLUTMask = 3u << 14;
static const uint RasterTexFlagClipPositions = 1u << 0;
static const uint RasterTexFlagBilinear = 1u << 4;
static const uint RasterTexFlagTileModes = 1u << 7;
static const uint RasterTexFlagRawTMEM = 1u << 8;
static const uint RasterTexFlagTexel0 = 1u << 17;
static const uint RasterTexFlagTexel1 = 1u << 18;
static const uint RasterTexFlagTargetLOD = 1u << 28;
static const uint RasterTexFlagHDR = 1u << 29;

// GPUTile flags.
static const uint GPUTileAlphaFromCoverage = 1u << 0;
static const uint GPUTileHighResolution = 1u << 1;
static const uint GPUTileRawTMEM = 1u << 3;
static const uint GPUTileMipmaps = 1u << 4;
static const uint GPUTileHalfTexelShift = 1u << 5;

// Floored modulo: never negative for a positive divisor, whichever remainder the compiler emits.
int rasterFloorMod(int a, int b) {
    const int r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Samplers by the tile's native sampler code (S mode first): 1 wrap-wrap, 2 wrap-mirror,
// 3 wrap-clamp, 4 mirror-wrap, 5 mirror-mirror, 6 mirror-clamp, 7 clamp-wrap, 8 clamp-mirror,
// anything else clamp-clamp.
float4 rasterSampleLinear(uint textureIndex, uint code, float2 uv, float2 gradX, float2 gradY) {
#define RASTER_SAMPLED_TEXTURE gTextures[RASTER_TEXTURE_INDEX(textureIndex)]
    switch (code) {
    case 1u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearWrapWrapSampler, uv, gradX, gradY);
    case 2u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearWrapMirrorSampler, uv, gradX, gradY);
    case 3u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearWrapClampSampler, uv, gradX, gradY);
    case 4u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearMirrorWrapSampler, uv, gradX, gradY);
    case 5u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearMirrorMirrorSampler, uv, gradX, gradY);
    case 6u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearMirrorClampSampler, uv, gradX, gradY);
    case 7u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearClampWrapSampler, uv, gradX, gradY);
    case 8u:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearClampMirrorSampler, uv, gradX, gradY);
    default:
        return RASTER_SAMPLED_TEXTURE.SampleGrad(gLinearClampClampSampler, uv, gradX, gradY);
    }
#undef RASTER_SAMPLED_TEXTURE
}

float4 rasterSampleNearest(uint textureIndex, uint code, float2 uv) {
#define RASTER_SAMPLED_TEXTURE gTextures[RASTER_TEXTURE_INDEX(textureIndex)]
    switch (code) {
    case 1u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestWrapWrapSampler, uv, 0.0);
    case 2u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestWrapMirrorSampler, uv, 0.0);
    case 3u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestWrapClampSampler, uv, 0.0);
    case 4u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestMirrorWrapSampler, uv, 0.0);
    case 5u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestMirrorMirrorSampler, uv, 0.0);
    case 6u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestMirrorClampSampler, uv, 0.0);
    case 7u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestClampWrapSampler, uv, 0.0);
    case 8u:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestClampMirrorSampler, uv, 0.0);
    default:
        return RASTER_SAMPLED_TEXTURE.SampleLevel(gNearestClampClampSampler, uv, 0.0);
    }
#undef RASTER_SAMPLED_TEXTURE
}

// The tiles of texel 0 and texel 1, counted from the call's first tile, and the LOD fraction.
struct RasterTextureLOD {
    uint tile0;
    uint tile1;
    float fraction;
};

// The RDP's level of detail: the larger of the coordinate's steps along X and Y, in texels per
// native pixel, picks the tile by its binary exponent; the fraction between two levels goes to
// the combiner. Sharpen and detail let it fall below 1 (magnification) instead of stopping there.
RasterTextureLOD rasterTextureLOD(RasterTexelInputs input) {
    RasterTextureLOD lod;
    lod.tile0 = 0u;
    lod.tile1 = 1u;
    lod.fraction = 1.0;
    if ((input.rp.omH & RasterTexOmHTextureLOD) == 0u) {
        return lod;
    }
    // A call without tiles reads its first, as without LOD.
    const int n = max(int(input.rdpTileCount) - 1, 0);
    const bool sharpen = (input.rp.omH & RasterTexOmHSharpen) != 0u;
    const bool detail = (input.rp.omH & RasterTexOmHDetail) != 0u;
    const float k = (input.rp.flags & RasterTexFlagTargetLOD) != 0u ? 1.0 : input.resolutionScale;
    float l = max(abs(input.uvDdx.x), abs(input.uvDdy.y)) * k;
    if (sharpen || detail) {
        l = max(l, input.rdp.primLOD.y);
    }
    // log2 of a zero step is -inf, which the maximum turns into tile 0 before any conversion.
    int tile = int(max(floor(log2(l)), 0.0));
    float fraction = l / exp2(float(tile)) - 1.0;
    if (sharpen && l < 1.0) {
        fraction = l - 1.0;
    }
    if (detail) {
        if (fraction < 0.0) {
            fraction = l;
            tile = tile + 1;
        }
    } else if (tile >= n) {
        fraction = 1.0;
    }
    if (!sharpen && !detail) {
        fraction = max(fraction, 0.0);
    } else {
        tile = max(tile, 0);
    }
    lod.tile0 = uint(min(max(tile, 0), n));
    lod.tile1 = uint(min(max(tile + 1, 0), n));
    lod.fraction = fraction;
    return lod;
}

// How one texel is fetched: the tile's records and the modes that apply to it.
struct RasterTexelTile {
    RDPTile rdp;
    GPUTile gpu;
    // Clamp/mirror modes (bit 0 mirror, bit 1 clamp) and the native sampler code.
    uint modeS;
    uint modeT;
    uint samplerCode;
    bool rawTMEM;
    // TLUT type of the other-mode word (bits 14-15 in place).
    uint tlut;
};

// One wrapped texel of a level: the clamp to the tile's extent, the mask with its mirror, the
// texture's own texel mask and shift, then TMEM or the cached texture.
float4 rasterReadTexel(RasterTexelTile tile, int2 texel, float2 levelScale, uint level) {
    const float2 dims = float2(tile.gpu.textureDimensions[0], tile.gpu.textureDimensions[1]);
    if (tile.samplerCode != 0u && !tile.rawTMEM) {
        return rasterSampleNearest(tile.gpu.textureIndex, tile.samplerCode, (float2(texel) + 0.5) / dims);
    }
    const uint modes[2] = {tile.modeS, tile.modeT};
    const float lowers[2] = {tile.rdp.uls, tile.rdp.ult};
    const float uppers[2] = {tile.rdp.lrs, tile.rdp.lrt};
    const int masks[2] = {tile.rdp.masks, tile.rdp.maskt};
    int coords[2] = {texel.x, texel.y};
    for (uint axis = 0u; axis < 2u; ++axis) {
        const float scale = levelScale[axis];
        int v = coords[axis];
        if ((modes[axis] & 2u) != 0u) {
            const float upper = (round(scale * uppers[axis]) - round(scale * lowers[axis])) / 4.0 + round(scale - 1.0);
            v = int(min(max(float(v), 0.0), upper));
        }
        const int m = int(round(float(masks[axis]) * scale));
        if ((modes[axis] & 1u) != 0u && m > 0 && rasterFloorMod(v, 2 * m) >= m) {
            v = m - 1 - rasterFloorMod(v, m);
        } else if (m != 0) {
            v = rasterFloorMod(v, m);
        }
        coords[axis] = v;
    }
    const uint2 wrapped = (uint2(coords[0], coords[1]) & uint2(tile.gpu.texelMask[0], tile.gpu.texelMask[1])) +
                          uint2(tile.gpu.texelShift[0], tile.gpu.texelShift[1]);
    if (tile.rawTMEM) {
        TMEMTile tmemTile;
        tmemTile.fmt = uint(tile.rdp.fmt);
        tmemTile.siz = uint(tile.rdp.siz);
        tmemTile.stride = uint(tile.rdp.stride);
        tmemTile.address = uint(tile.rdp.address);
        tmemTile.palette = uint(tile.rdp.palette);
        tmemTile.tlut = tile.tlut;
        return decodeTMEMTexel(gTMEM[RASTER_TEXTURE_INDEX(tile.gpu.textureIndex)], tmemTile, wrapped);
    }
    return gTextures[RASTER_TEXTURE_INDEX(tile.gpu.textureIndex)].Load(int3(wrapped, level));
}

// Level `level` of the tile at coordinate `c` (texels of level 0), filtered as the RDP filters:
// one texel, or four mixed bilinearly (the renderer's own filter), averaged (the RDP's average
// mode at a texel centre) or by the RDP's three-point triangle. The raster shaders inline every
// call, so the four reads are one loop: the read's code appears once in the shader.
float4 rasterFilterLevel(RasterTexelTile tile, float2 c, uint level, bool filtering, bool average, bool bilinear) {
    const float levelDivisor = exp2(float(level));
    const float2 cl = c / levelDivisor;
    const float2 sl = float2(tile.gpu.tcScale[0], tile.gpu.tcScale[1]) / levelDivisor;
    const float2 baseFloor = floor(cl);
    const int2 base = int2(baseFloor);
    const float2 f = cl - baseFloor;
    // s0 at the base, s1 one texel down, s2 one right, s3 both.
    float4 s[4];
    const uint count = (filtering || bilinear) ? 4u : 1u;
    for (uint i = 0u; i < count; ++i) {
        s[i] = rasterReadTexel(tile, base + int2(i >> 1, i & 1u), sl, level);
    }
    if (count == 1u) {
        return s[0];
    }
    if (bilinear) {
        return lerp(lerp(s[0], s[2], f.x), lerp(s[1], s[3], f.x), f.y);
    }
    if (average && abs(f.x - 0.5) <= 1.0 / 128.0 && abs(f.y - 0.5) <= 1.0 / 128.0) {
        return (s[0] + s[1] + s[2] + s[3]) / 4.0;
    }
    if (f.x + f.y < 1.0) {
        return s[0] + (s[2] - s[0]) * f.x + (s[1] - s[0]) * f.y;
    }
    return s[3] + (s[1] - s[3]) * (1.0 - f.x) + (s[2] - s[3]) * (1.0 - f.y);
}

// One texel of the tile `tileOffset` tiles after the call's first. `oneCycleTexel1` is texel 1
// of a one-cycle call, which reads texel 0's tile one texel further along S when its vertices
// came from the RSP.
float4 rasterFetchTexel(RasterTexelInputs input, uint tileOffset, uint tileModes, bool oneCycleTexel1) {
    const RenderParams rp = input.rp;
    const uint cycle = (rp.omH >> 20) & 3u;
    const bool copyCycle = cycle == 2u;
    RasterTexelTile tile;
    tile.rdp = RDPTiles[input.rdpTileIndex + tileOffset];
    tile.gpu = GPUTiles[input.rdpTileIndex + tileOffset];
    if ((rp.flags & RasterTexFlagTileModes) != 0u) {
        tile.modeS = uint(tile.rdp.cms) & 3u;
        tile.modeT = uint(tile.rdp.cmt) & 3u;
        tile.samplerCode = tile.rdp.nativeSampler;
    } else {
        tile.modeS = tileModes & 3u;
        tile.modeT = (tileModes >> 2) & 3u;
        tile.samplerCode = (tileModes >> 10) & 15u;
    }
    const uint flags = tile.gpu.flags;
    tile.rawTMEM = (rp.flags & RasterTexFlagRawTMEM) != 0u && (flags & GPUTileRawTMEM) != 0u;
    tile.tlut = rp.omH & RasterTexOmHTLUTMask;
    const bool highResolution = (flags & GPUTileHighResolution) != 0u;
    const float2 tcScale = float2(tile.gpu.tcScale[0], tile.gpu.tcScale[1]);
    const float2 dims = float2(tile.gpu.textureDimensions[0], tile.gpu.textureDimensions[1]);

    // The coordinate in texels of the tile's level 0. Without perspective the RDP's coordinates
    // of raw rectangles carry one more fraction bit.
    float2 c = highResolution ? input.uv : input.uvSnapped;
    const bool halfCoordinates =
        (rp.omH & RasterTexOmHPerspective) == 0u && (rp.flags & RasterTexFlagClipPositions) == 0u;
    c *= halfCoordinates ? 0.5 : 1.0;
    c *= float2(tile.rdp.shifts, tile.rdp.shiftt);
    if (!highResolution) {
        c = round(c * 128.0) / 128.0;
    }
    if (oneCycleTexel1 && (rp.flags & RasterTexFlagClipPositions) != 0u) {
        c.x += 1.0;
    }
    if ((flags & GPUTileHalfTexelShift) != 0u) {
        c += 0.5;
    }
    c = c * tcScale - float2(tile.rdp.uls, tile.rdp.ult) * float2(tile.gpu.ulScale[0], tile.gpu.ulScale[1]) / 4.0;
    const uint filter = rp.omH & RasterTexOmHFilterMask;
    const bool filtering = filter != 0u && !copyCycle;
    const bool average = filter == RasterTexOmHFilterMask;
    const bool bilinear = (rp.flags & RasterTexFlagBilinear) != 0u;
    if (highResolution && !filtering && !bilinear) {
        c = round(c * 8.0) / 8.0;
    }

    const bool mipmaps = (flags & GPUTileMipmaps) != 0u;
    if (mipmaps && tile.samplerCode != 0u) {
        // Filtered by the sampler, levels and all.
        return rasterSampleLinear(tile.gpu.textureIndex, tile.samplerCode, c / dims, input.uvDdx * tcScale / dims,
                                  input.uvDdy * tcScale / dims);
    }

    // Mip levels: the sampler's level for these steps, less its bias of a quarter level, read
    // at the two levels around it. A zero step gives -inf, whose fraction would be NaN: below 0
    // both reads are level 0 anyway.
    float lambda = 0.0;
    uint levels[2] = {0u, 0u};
    uint levelCount = 1u;
    if (mipmaps) {
        const float2 stepX = input.uvDdx * tcScale;
        const float2 stepY = input.uvDdy * tcScale;
        lambda = max(0.5 * log2(max(dot(stepX, stepX), dot(stepY, stepY))) - 0.25, 0.0);
        const float lastLevel = tile.gpu.textureDimensions[2] - 1.0;
        levels[0] = uint(max(min(floor(lambda), lastLevel), 0.0));
        levels[1] = uint(max(min(floor(lambda) + 1.0, lastLevel), 0.0));
        levelCount = 2u;
    }
    float4 levelTexels[2];
    for (uint i = 0u; i < levelCount; ++i) {
        levelTexels[i] = rasterFilterLevel(tile, c, levels[i], filtering, average, bilinear);
    }
    float4 texel = levelCount == 2u ? lerp(levelTexels[0], levelTexels[1], frac(lambda)) : levelTexels[0];

    if ((flags & GPUTileAlphaFromCoverage) != 0u) {
        // Bit 2 of the coverage the alpha holds in colour units.
        const float units = (rp.flags & RasterTexFlagHDR) != 0u ? 65535.0 : 255.0;
        const float coverage = round(texel.a * units);
        const float coverageMod8 = coverage - 8.0 * floor(coverage / 8.0);
        texel.a = (uint(coverageMod8) & 4u) != 0u ? 1.0 : 0.0;
    }
    return texel;
}

RasterTexels rasterFetchTexels(RasterTexelInputs input) {
    const RasterTextureLOD lod = rasterTextureLOD(input);
    const uint flags = input.rp.flags;
    const bool oneCycle = ((input.rp.omH >> 20) & 3u) == 0u;
    // Modes of texel 0's tile: S bits 0-1, T bits 2-3, sampler code bits 10-13; texel 1's
    // sit four bits further up in the description.
    const uint texel0Modes = ((flags >> 9) & 15u) | (((flags >> 19) & 15u) << 10);
    const uint texel1Modes = ((flags >> 13) & 15u) | (((flags >> 23) & 15u) << 10);
    // One loop over both texels, so the fetch is inlined once. In one-cycle mode texel 1 reads
    // texel 0's tile with texel 0's modes.
    float4 fetched[2] = {float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0)};
    for (uint i = 0u; i < 2u; ++i) {
        if ((flags & (i == 0u ? RasterTexFlagTexel0 : RasterTexFlagTexel1)) != 0u) {
            const bool ownTile = i == 1u && !oneCycle;
            fetched[i] = rasterFetchTexel(input, ownTile ? lod.tile1 : lod.tile0, ownTile ? texel1Modes : texel0Modes,
                                          i == 1u && oneCycle);
        }
    }
    RasterTexels texels;
    texels.texel0 = fetched[0];
    texels.texel1 = fetched[1];
    texels.lodFraction = lod.fraction;
    return texels;
}

#endif
