// The raster shaders' resource interface, declared as a pixel shader would, for the test that
// holds it against the framebuffer-renderer, texture-array and framebuffer set classes, and for
// a pipeline on the raster layout. The pixel shader is built with the lint and the dual-source
// patch, as raster pixel shaders are.
#include "records.hlsli"

ConstantBuffer<FrameParams> FrParams : register(b1, space0);
StructuredBuffer<RDPParams> instanceRDPParams : register(t2, space0);
StructuredBuffer<RDPTile> RDPTiles : register(t3, space0);
StructuredBuffer<GPUTile> GPUTiles : register(t4, space0);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5, space0);
StructuredBuffer<RenderParams> DynamicRenderParams : register(t6, space0);
SamplerState gLinearWrapWrapSampler : register(s7, space0);
SamplerState gNearestClampClampSampler : register(s24, space0);
Texture2D<float4> gTextures[32] : register(t0, space1);
Texture1D<uint> gTMEM[32] : register(t0, space2);
ConstantBuffer<FramebufferParams> FbParams : register(b0, space3);
Texture2D<float> gBackgroundDepth : register(t2, space3);

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

struct VertexOutput {
    float4 position : SV_POSITION;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

VertexOutput VSMain([[vk::location(0)]] float4 position : POSITION, [[vk::location(1)]] float2 uv : TEXCOORD,
                    [[vk::location(2)]] float4 color : COLOR) {
    VertexOutput output;
    output.position = position + color * float(gConstants.renderIndex);
    output.uv = uv;
    return output;
}

struct PixelOutput {
    float4 color : SV_TARGET0;
    float4 alpha : SV_TARGET1;
};

PixelOutput PSMain(float4 position : SV_POSITION, [[vk::location(0)]] float2 uv : TEXCOORD0) {
    const RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    const GPUTile tile = GPUTiles[indices.rdpTileIndex];
    const uint slot = tile.textureIndex;
    float4 color = gTextures[slot].Sample(gLinearWrapWrapSampler, uv);
    color += gTextures[slot].Sample(gNearestClampClampSampler, uv);
    color.r += float(gTMEM[slot].Load(int2(indices.faceIndicesStart & 0xFFF, 0)));
    color.g += instanceRDPParams[indices.instanceIndex].primColor.g + RDPTiles[indices.rdpTileIndex].shifts;
    color.b += float(DynamicRenderParams[indices.instanceIndex].flags) + float(FrParams.frameCount);
    color.a += gBackgroundDepth.Load(int3(position.xy * FbParams.resolutionScaleX, 0));
    PixelOutput output;
    output.color = color;
    output.alpha = float4(gConstants.halfPixelOffsetX, 0.0, 0.0, 1.0);
    return output;
}
