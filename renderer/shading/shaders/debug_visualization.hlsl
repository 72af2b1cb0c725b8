// Shows one image of the ray-traced shading path over the frame, chosen by visualizationMode,
// for looking at what each pass produced: positions, normals, lighting before and after
// filtering, instance ids as random colours, motion vectors as arrows, masks and depth.
// The images are read as storage images in the formats their element types give (float4
// Rgba32f, float2 Rg32f, float R32f, int R32i).
#include "records.hlsli"
#include "random.hlsli"

ConstantBuffer<RaytracingParams> RtParams : register(b25, space0);
RWTexture2D<float4> gShadingPosition : register(u46, space0);
RWTexture2D<float4> gShadingNormal : register(u47, space0);
RWTexture2D<float4> gShadingSpecular : register(u48, space0);
RWTexture2D<float4> gDiffuse : register(u49, space0);
RWTexture2D<int> gInstanceId : register(u50, space0);
RWTexture2D<float4> gDirectLightAccum : register(u51, space0);
RWTexture2D<float4> gIndirectLightAccum : register(u52, space0);
RWTexture2D<float4> gReflection : register(u53, space0);
RWTexture2D<float4> gRefraction : register(u54, space0);
RWTexture2D<float4> gTransparent : register(u55, space0);
RWTexture2D<float2> gFlow : register(u56, space0);
RWTexture2D<float> gReactiveMask : register(u57, space0);
RWTexture2D<float> gLockMask : register(u58, space0);
RWTexture2D<float> gDepth : register(u60, space0);
RWTexture2D<float4> gFilteredDirectLight : register(u65, space0);
RWTexture2D<float4> gFilteredIndirectLight : register(u66, space0);

static const float InverseGamma = 0.45454547;
// Motion arrows start at the centre of each cell of this many pixels.
static const float ArrowCellSize = 32.0;

float4 encoded(float4 linearColor) {
    return float4(pow(linearColor.rgb, InverseGamma), 1.0);
}

// A stable, well-spread colour per instance: the id seeds the TEA generator and three
// linear-congruential steps give red, green and blue.
float4 instanceColor(int id) {
    if (id < 0) {
        return float4(0.0, 0.0, 0.0, 0.0);
    }
    uint seed = initRand(uint(id), 0, 16);
    float3 color;
    [unroll] for (uint channel = 0; channel < 3; ++channel) {
        seed = 1664525u * seed + 1013904223u;
        color[channel] = float(seed & 0xFFFFFFu) / 16777216.0;
    }
    return float4(color, 1.0);
}

float4 motionArrow(float2 q) {
    const float2 centre = floor(q / ArrowCellSize) * ArrowCellSize + ArrowCellSize * 0.5;
    const uint2 flowPixel = uint2(round(centre));
    uint width;
    uint height;
    gFlow.GetDimensions(width, height);
    // The last row and column of cells may centre past the image's edge when its size is no
    // multiple of the cell: such a cell has no motion to show, as a read outside an image gives
    // zero on Direct3D.
    const float2 flow = (flowPixel.x < width && flowPixel.y < height) ? gFlow[flowPixel] : float2(0.0, 0.0);
    const float2 tip = centre + flow;
    const float2 segment = tip - centre;
    const float lengthSquared = dot(segment, segment);
    float2 nearest = centre;
    if (lengthSquared > 0.0) {
        nearest = centre + segment * saturate(dot(q - centre, segment) / lengthSquared);
    }
    return length(q - nearest) < 1.0 ? float4(1.0, 1.0, 1.0, 1.0) : float4(0.0, 0.0, 0.0, 0.0);
}

float4 PSMain(float4 position : SV_POSITION, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_TARGET0 {
    const float2 q = uv * RtParams.resolution.xy;
    const uint2 pixel = uint2(q);
    switch (RtParams.visualizationMode) {
    case 1:
        return float4(gShadingPosition[pixel].rgb, 1.0);
    case 2:
        return float4(gShadingNormal[pixel].rgb * 0.5 + 0.5, 1.0);
    case 3:
        return float4(gShadingSpecular[pixel].rgb, 1.0);
    case 4:
        return encoded(gDiffuse[pixel]);
    case 5:
        return instanceColor(gInstanceId[pixel]);
    case 6:
        return encoded(gDirectLightAccum[pixel]);
    case 7:
        return encoded(gFilteredDirectLight[pixel]);
    case 8:
        return encoded(gIndirectLightAccum[pixel]);
    case 9:
        return encoded(gFilteredIndirectLight[pixel]);
    case 10:
        return float4(gReflection[pixel].rgb, 1.0);
    case 11:
        return float4(gRefraction[pixel].rgb, 1.0);
    case 12:
        return float4(gTransparent[pixel].rgb, 1.0);
    case 13:
        return motionArrow(q);
    case 14:
        return float4(gReactiveMask[pixel].xxx, 1.0);
    case 15:
        return float4(gLockMask[pixel].xxx, 1.0);
    case 16:
        return float4(gDepth[pixel].xxx, 1.0);
    default:
        return float4(0.5, 0.5, 0.5, 1.0);
    }
}
