// The raster program every raster pipeline runs, as the library functions RasterVS and RasterPS:
// the ubershader's entry points pass the draw call's description words read at run time, the
// specialized shaders' entry points pass them as constants, so the compiler folds away every
// branch the call's RDP state does not take. RasterPS emulates the RDP's pixel pipeline in the
// console's order: culling, depth range and decal depth, texture coordinate snapping, level of
// detail and texel fetch, the two-cycle combiner, alpha compare, coverage and the blender, then
// the renderer's own highlight and ubershader tint. It returns false for a pixel the RDP would
// not write.
#ifndef VAELO_RASTER_PROGRAM_HLSL
#define VAELO_RASTER_PROGRAM_HLSL

#include "raster_blender.hlsli"
#include "raster_combiner.hlsli"
#include "raster_interface.hlsli"
#include "raster_texture.hlsli"

// RenderFlags bits.
static const uint RenderFlagClipSpacePosition = 1u << 0;
static const uint RenderFlagNoNearClipping = 1u << 1;
static const uint RenderFlagCulling = 1u << 2;
static const uint RenderFlagSmoothShading = 1u << 3;
static const uint RenderFlagBlenderOutputShift = 5u;
static const uint RenderFlagUnsnappedCoordinates = 1u << 27;
static const uint RenderFlagHDR = 1u << 29;
static const uint RenderFlagSampleCountShift = 30u;

// Other-mode low bits.
static const uint OtherModeDepthSourcePrimitive = 1u << 2;
static const uint OtherModeCoverageTimesAlpha = 1u << 12;

static const uint CycleTypeCopy = 2u;

uint rasterCycleType(RenderParams rp) {
    return (rp.omH >> 20) & 3u;
}

void RasterVS(const RenderParams rp, in float4 iPosition, in float2 iUV, in float4 iColor, out float4 oPosition,
              out float2 oUV, out float4 oSmoothColor, out float4 oFlatColor) {
    float4 p = iPosition;
    // Rectangles arrive in native framebuffer pixels, y down.
    if ((rp.flags & RenderFlagClipSpacePosition) == 0u) {
        const float halfWidth = FbParams.resolutionX * 0.5;
        const float halfHeight = FbParams.resolutionY * 0.5;
        const float x = (p.x - halfWidth) / halfWidth;
        const float y = (p.y - halfHeight) / -halfHeight;
        p = float4(x * p.w, y * p.w, p.z * p.w, p.w);
    }
    p.xy += float2(gConstants.halfPixelOffsetX, gConstants.halfPixelOffsetY) * p.w;
    if (rasterCycleType(rp) != CycleTypeCopy && (rp.omL & OtherModeDepthSourcePrimitive) != 0u) {
        const RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
        p.z = instanceRDPParams[indices.instanceIndex].primDepth.x * p.w;
    }
    oPosition = p;
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}

// The background depth the decal test compares with: multisampled targets average the samples
// the flags count, since the image's own sample count may not be queried.
float rasterBackgroundDepth(RenderParams rp, uint2 pixel) {
#if MULTISAMPLING
    const uint samples = 1u << ((rp.flags >> RenderFlagSampleCountShift) & 3u);
    float sum = 0.0;
    for (uint s = 0u; s < samples; s++) {
        sum += gBackgroundDepth.Load(int2(pixel), int(s));
    }
    return sum / float(samples);
#else
    return gBackgroundDepth.Load(int3(pixel, 0));
#endif
}

// The RDP's decal tolerance grows with the depth word's exponent, so far surfaces need less
// precision to match.
float rasterDecalTolerance(float background, float slope) {
    const uint z = uint(round(background * 262143.0));
    const int exponent = min(clamp(31 - int(firstbithigh(~(z << 14))), 0, 7), 3);
    return max(0.0005 / float(1u << uint(exponent)), slope);
}

bool RasterPS(const RenderParams rp, float4 vertexPosition, float2 vertexUV, float4 vertexSmoothColor,
              float4 vertexFlatColor, bool frontFacing, out float4 resultColor, out float4 resultAlpha) {
    resultColor = float4(0.0, 0.0, 0.0, 0.0);
    resultAlpha = float4(1.0, 1.0, 1.0, 1.0);
    // Derivatives first, while every pixel of the quad still runs.
    const float2 uvDdx = ddx(vertexUV);
    const float2 uvDdy = ddy(vertexUV);
    const float depthSlope = abs(ddx(vertexPosition.z)) + abs(ddy(vertexPosition.z));

    const RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    const RDPParams rdp = instanceRDPParams[indices.instanceIndex];
    const uint cycleType = rasterCycleType(rp);
    const bool copyCycle = cycleType == CycleTypeCopy;
    const float units = (rp.flags & RenderFlagHDR) != 0u ? 65535.0 : 255.0;

    if (!copyCycle && (rp.flags & RenderFlagCulling) != 0u && frontFacing) {
        return false;
    }

    const float4 shade = (rp.flags & RenderFlagSmoothShading) != 0u
                             ? vertexSmoothColor
                             : float4(vertexFlatColor.rgb, vertexSmoothColor.a);

    const float2 position = floor(vertexPosition.xy);
    const uint2 pixel = uint2(position);
    uint noise = rasterNoiseSeed(FrParams.frameCount, indices.instanceIndex, pixel.x, pixel.y);

    const float z = vertexPosition.z;
    const bool noNearClipping = (rp.flags & RenderFlagNoNearClipping) != 0u;
    if (z > 1.0 || (!noNearClipping && z < 0.0)) {
        return false;
    }

    if (((rp.omL >> 10) & 3u) == 3u) {
        const float background = rasterBackgroundDepth(rp, pixel);
        const float slope = (rp.omL & OtherModeDepthSourcePrimitive) != 0u
                                ? rdp.primDepth.y
                                : depthSlope * FbParams.resolutionScaleY;
        const float testedZ = noNearClipping ? max(z, 0.0) : z;
        if (abs(testedZ - background) > rasterDecalTolerance(background, slope)) {
            return false;
        }
    }

    // Every target pixel inside one native pixel samples at the native pixel's top-left corner.
    float2 uvSnapped = vertexUV;
    if ((rp.flags & RenderFlagUnsnappedCoordinates) == 0u) {
        const float scale = FbParams.resolutionScaleY;
        const float2 shifted = float2(position.x + FbParams.horizontalMisalignment, position.y);
        const float2 within = shifted - scale * floor(shifted / scale);
        uvSnapped = vertexUV - within * float2(uvDdx.x, uvDdy.y);
    }

    RasterTexelInputs texelInputs;
    texelInputs.rp = rp;
    texelInputs.rdp = rdp;
    texelInputs.rdpTileIndex = indices.rdpTileIndex;
    texelInputs.rdpTileCount = indices.rdpTileCount;
    texelInputs.uv = vertexUV;
    texelInputs.uvSnapped = uvSnapped;
    texelInputs.uvDdx = uvDdx;
    texelInputs.uvDdy = uvDdy;
    texelInputs.resolutionScale = FbParams.resolutionScaleY;
    const RasterTexels texels = rasterFetchTexels(texelInputs);

    RasterCombinerInputs combinerInputs;
    combinerInputs.texel0 = texels.texel0;
    combinerInputs.texel1 = texels.texel1;
    combinerInputs.primitive = rdp.primColor;
    combinerInputs.shade = shade;
    combinerInputs.environment = rdp.envColor;
    combinerInputs.keyCenter = float3(rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
    combinerInputs.keyScale = float3(rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
    combinerInputs.k4 = float(rdp.convertK[4]) / 255.0;
    combinerInputs.k5 = float(rdp.convertK[5]) / 255.0;
    combinerInputs.lodFraction = texels.lodFraction;
    combinerInputs.primitiveLodFraction = rdp.primLOD.x;
    const RasterCombined combined = rasterCombine(rp.ccL, rp.ccH, cycleType, combinerInputs, noise);

    const uint alphaCompare = rp.omL & 3u;
    if (alphaCompare == 1u && combined.compareAlpha < rdp.blendColor.a) {
        return false;
    }
    if (alphaCompare == 3u && combined.compareAlpha < rasterNoiseDraw(noise)) {
        return false;
    }

    const float coverage =
        8.0 / units * ((rp.omL & OtherModeCoverageTimesAlpha) != 0u ? combined.value.a : 1.0);
    if (coverage < 1.0 / units) {
        return false;
    }

    RasterBlenderInputs blenderInputs;
    blenderInputs.combined = combined.value;
    blenderInputs.shadeAlpha = shade.a;
    blenderInputs.blendColor = rdp.blendColor;
    blenderInputs.fogColor = rdp.fogColor;
    const RasterBlended blended =
        rasterBlend(rp.omL, cycleType, (rp.flags >> RenderFlagBlenderOutputShift) & 3u, blenderInputs);

    // The coverage the pixel leaves in the target's alpha.
    const uint coverageDestination = (rp.omL >> 8) & 3u;
    const float fullCoverage = 7.0 / units;
    float alpha = coverage;
    if (coverageDestination == 3u) {
        alpha = 0.0;
    } else if (coverageDestination == 2u) {
        alpha = fullCoverage;
    } else if (coverageDestination == 0u) {
        alpha = min(coverage, fullCoverage);
    }

    float3 color = blended.color;
    if (indices.highlightColor != 0u) {
        const uint h = indices.highlightColor;
        const float4 highlight = float4((h >> 24) & 0xFFu, (h >> 16) & 0xFFu, (h >> 8) & 0xFFu, h & 0xFFu) / 255.0;
        color = lerp(color, highlight.rgb, highlight.a);
    }
#if RASTER_DYNAMIC_RENDER_PARAMS
    // The inspector's "Ubershaders Visible" marks the calls still drawn with the ubershader;
    // a call whose specialized shader is ready shows its own colour.
    if (FrParams.viewUbershaders != 0u) {
        color = lerp(color, float3(1.0, 0.0, 0.0), 0.5);
    }
#endif

    resultColor = float4(color, alpha);
    if (!copyCycle && rasterBlenderReadsMemory(rp.omL, rp.omH)) {
        resultAlpha = float4(1.0, 1.0, 1.0, blended.factor);
    }
    return true;
}

#endif
