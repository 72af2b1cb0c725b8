// The vertex depth test: when the background depth under one vertex lies in front of it, the
// triangles drawn inside the test collapse onto that vertex and draw nothing; otherwise they are
// copied as they are. One thread. MULTISAMPLING reads sample 0 of a multisampled depth image.
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;

StructuredBuffer<float4> screenPos : register(t1);
StructuredBuffer<uint> srcFaceIndices : register(t2);
RWStructuredBuffer<uint> dstFaceIndices : register(u3);
#if MULTISAMPLING
Texture2DMS<float> gBackgroundDepth : register(t2, space1);
#else
Texture2D<float> gBackgroundDepth : register(t2, space1);
#endif

[numthreads(1, 1, 1)] void CSMain() {
    const float4 p = screenPos[gConstants.vertexIndex];
    uint width = 0;
    uint height = 0;
#if MULTISAMPLING
    uint samples = 0;
    gBackgroundDepth.GetDimensions(width, height, samples);
#else
    gBackgroundDepth.GetDimensions(width, height);
#endif
    // A vertex off screen reads the nearest edge texel instead of outside the image; clamping
    // before the conversion also keeps huge coordinates out of the integer range.
    const float2 scaled = p.xy * float2(gConstants.resolutionScaleX, gConstants.resolutionScaleY);
    const uint2 texel = uint2(clamp(scaled, float2(0.0, 0.0), float2(width, height) - 1.0));
#if MULTISAMPLING
    const float b = gBackgroundDepth.Load(int2(texel), 0).x;
#else
    const float b = gBackgroundDepth.Load(int3(texel, 0)).x;
#endif

    if (b <= p.z) {
        for (uint i = 0; i < gConstants.indexCount; i++) {
            dstFaceIndices[gConstants.dstIndexStart + i] = gConstants.vertexIndex;
        }
    } else {
        for (uint i = 0; i < gConstants.indexCount; i++) {
            dstFaceIndices[gConstants.dstIndexStart + i] = srcFaceIndices[gConstants.srcIndexStart + i];
        }
    }
}
