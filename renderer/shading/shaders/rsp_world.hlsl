// World-space positions, normals and motion of the workload's vertices, for ray tracing and
// motion vectors: one vertex per thread.
#include "records.hlsli"
#include "rsp_common.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;

Buffer<int> srcPos : register(t1);
Buffer<int> srcVel : register(t2);
Buffer<int> srcNorm : register(t3);
Buffer<uint> srcIndices : register(t4);
StructuredBuffer<RSPMatrix> worldMats : register(t5);
StructuredBuffer<RSPMatrix> invTWorldMats : register(t6);
StructuredBuffer<RSPMatrix> prevWorldMats : register(t7);
RWStructuredBuffer<float4> dstPos : register(u8);
RWStructuredBuffer<float4> dstNorm : register(u9);
RWStructuredBuffer<float4> dstVel : register(u10);

[numthreads(64, 1, 1)] void CSMain(uint3 threadId : SV_DispatchThreadID) {
    if (threadId.x >= gConstants.vertexCount) {
        return;
    }

    const uint v = gConstants.vertexStart + threadId.x;
    const uint m = srcIndices[v];
    const float3 pos = float3(srcPos[3 * v + 0], srcPos[3 * v + 1], srcPos[3 * v + 2]);
    const float3 vel = float3(srcVel[3 * v + 0], srcVel[3 * v + 1], srcVel[3 * v + 2]);
    const float3 n = float3(srcNorm[4 * v + 0], srcNorm[4 * v + 1], srcNorm[4 * v + 2]);

    // The velocity leads from the previous workload's position to this one's, so a weight
    // below 1 steps back along it.
    const float4 world = rowProduct(float4(pos - vel * (1.0 - gConstants.curFrameWeight), 1.0), worldMats[m].m);
    float4 normal = float4(0.0, 0.0, 0.0, 1.0);
    if (any(n != float3(0.0, 0.0, 0.0))) {
        normal = float4(normalize(rowProduct(float4(n, 0.0), invTWorldMats[m].m).xyz), 1.0);
    }

    const float4 previous =
        rowProduct(float4(pos - vel * (1.0 - gConstants.prevFrameWeight), 1.0), prevWorldMats[m].m);
    dstPos[v] = world;
    dstNorm[v] = normal;
    dstVel[v] = world - previous;
}
