// Smooth normals over one draw call's triangles: each corner gets the normalised sum of the
// face normals of every corner of the range that lies within distance 1 of it and has the same
// colour, so hard edges stay where the colours differ. One triangle per thread; the cost is
// quadratic in the range's size.
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;

StructuredBuffer<float4> srcWorldPos : register(t1);
StructuredBuffer<float4> srcCol : register(t2);
StructuredBuffer<uint> srcFaceIndices : register(t3);
RWStructuredBuffer<float4> dstWorldNorm : register(u4);

[numthreads(64, 1, 1)] void CSMain(uint3 threadId : SV_DispatchThreadID) {
    // Whole triangles only: a trailing partial one would read past the range.
    const uint triangleCount = gConstants.indexCount / 3;
    const uint t = threadId.x;
    const bool active = t < triangleCount;

    uint corners[3];
    float3 sums[3];
    for (uint k = 0; k < 3; k++) {
        corners[k] = 0;
        sums[k] = float3(0.0, 0.0, 0.0);
    }

    if (active) {
        float3 cornerPos[3];
        float4 cornerCol[3];
        for (uint k = 0; k < 3; k++) {
            corners[k] = srcFaceIndices[gConstants.indexStart + 3 * t + k];
            cornerPos[k] = srcWorldPos[corners[k]].xyz;
            cornerCol[k] = srcCol[corners[k]];
        }

        for (uint u = 0; u < triangleCount; u++) {
            uint others[3];
            float3 otherPos[3];
            for (uint j = 0; j < 3; j++) {
                others[j] = srcFaceIndices[gConstants.indexStart + 3 * u + j];
                otherPos[j] = srcWorldPos[others[j]].xyz;
            }

            const float3 faceNormal = normalize(cross(otherPos[1] - otherPos[0], otherPos[2] - otherPos[0]));
            for (uint j = 0; j < 3; j++) {
                const float4 otherCol = srcCol[others[j]];
                for (uint k = 0; k < 3; k++) {
                    const float3 d = otherPos[j] - cornerPos[k];
                    if ((dot(d, d) <= 1.0) && all(otherCol == cornerCol[k])) {
                        sums[k] += faceNormal;
                    }
                }
            }
        }
    }

    // Every thread of the group reaches the barrier, including those past the range.
    GroupMemoryBarrierWithGroupSync();

    if (active) {
        for (uint k = 0; k < 3; k++) {
            dstWorldNorm[corners[k]] = float4(normalize(sums[k]), 1.0);
        }
    }
}
