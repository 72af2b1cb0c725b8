// The resource and stage interface every raster shader declares, the ubershader's and the
// specialized shaders' alike, on the raster pipeline layout: set 0 the per-frame and per-call
// records with the eighteen samplers of the RDP's filter and address modes, set 1 the texture
// cache, set 2 the TMEM images, set 3 the framebuffer pair's constants and background depth.
// MULTISAMPLING (0 or 1) says whether the background depth has two or more samples.
#ifndef VAELO_RASTER_INTERFACE_HLSLI
#define VAELO_RASTER_INTERFACE_HLSLI

#include "records.hlsli"

#ifndef MULTISAMPLING
#define MULTISAMPLING 0
#endif

// A stage may declare no more textures than the layout's arrays hold: the fixed length of
// devices without descriptor indexing, or the full texture cache where the device indexes
// descriptors. There the slot may differ between the pixels of one quad (the tile, so the
// texture, changes with the level of detail); glslang has no NonUniformResourceIndex, so the
// build marks every access into these arrays non-uniform instead.
#ifndef RASTER_TEXTURE_ARRAY_LENGTH
#define RASTER_TEXTURE_ARRAY_LENGTH 32
#endif

// The ubershader reads the description words from a buffer; specialized shaders have them
// built in and declare no such buffer.
#ifndef RASTER_DYNAMIC_RENDER_PARAMS
#define RASTER_DYNAMIC_RENDER_PARAMS 1
#endif

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

ConstantBuffer<FrameParams> FrParams : register(b1, space0);
StructuredBuffer<RDPParams> instanceRDPParams : register(t2, space0);
StructuredBuffer<RDPTile> RDPTiles : register(t3, space0);
StructuredBuffer<GPUTile> GPUTiles : register(t4, space0);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5, space0);
#if RASTER_DYNAMIC_RENDER_PARAMS
StructuredBuffer<RenderParams> DynamicRenderParams : register(t6, space0);
#endif

// Binding 7 + 9 * filter + 3 * U mode + V mode; filters linear then nearest, modes wrap,
// mirror, clamp.
SamplerState gLinearWrapWrapSampler : register(s7, space0);
SamplerState gLinearWrapMirrorSampler : register(s8, space0);
SamplerState gLinearWrapClampSampler : register(s9, space0);
SamplerState gLinearMirrorWrapSampler : register(s10, space0);
SamplerState gLinearMirrorMirrorSampler : register(s11, space0);
SamplerState gLinearMirrorClampSampler : register(s12, space0);
SamplerState gLinearClampWrapSampler : register(s13, space0);
SamplerState gLinearClampMirrorSampler : register(s14, space0);
SamplerState gLinearClampClampSampler : register(s15, space0);
SamplerState gNearestWrapWrapSampler : register(s16, space0);
SamplerState gNearestWrapMirrorSampler : register(s17, space0);
SamplerState gNearestWrapClampSampler : register(s18, space0);
SamplerState gNearestMirrorWrapSampler : register(s19, space0);
SamplerState gNearestMirrorMirrorSampler : register(s20, space0);
SamplerState gNearestMirrorClampSampler : register(s21, space0);
SamplerState gNearestClampWrapSampler : register(s22, space0);
SamplerState gNearestClampMirrorSampler : register(s23, space0);
SamplerState gNearestClampClampSampler : register(s24, space0);

Texture2D<float4> gTextures[RASTER_TEXTURE_ARRAY_LENGTH] : register(t0, space1);
// One TMEM byte per element, 4096 elements.
Texture1D<uint> gTMEM[RASTER_TEXTURE_ARRAY_LENGTH] : register(t0, space2);

ConstantBuffer<FramebufferParams> FbParams : register(b0, space3);
#if MULTISAMPLING
Texture2DMS<float> gBackgroundDepth : register(t2, space3);
#else
Texture2D<float> gBackgroundDepth : register(t2, space3);
#endif

struct RasterVertexInput {
    [[vk::location(0)]] float4 position : POSITION;
    [[vk::location(1)]] float2 uv : TEXCOORD;
    [[vk::location(2)]] float4 color : COLOR;
};

struct RasterVertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    // Interpolated shade colour.
    [[vk::location(1)]] float4 smoothColor : COLOR0;
    // The provoking vertex's shade colour, for flat shading.
    [[vk::location(2)]] nointerpolation float4 flatColor : COLOR1;
};

// Both outputs go to render target 0: the colour, and the second source whose alpha weighs it
// against the framebuffer colour in dual-source blending.
struct RasterPixelOutput {
    float4 color : SV_Target0;
    float4 blend : SV_Target1;
};

#if RASTER_DYNAMIC_RENDER_PARAMS
// The description words of the draw call a raster shader runs for.
RenderParams rasterRenderParams() {
    const RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    return DynamicRenderParams[indices.instanceIndex];
}
#endif

#endif
