// The RSP's vertex work done on the GPU, as the console's microcode does it: screen position,
// fog alpha, generated texture coordinates and lighting of every vertex loaded since the last
// run. One vertex per thread.
#include "records.hlsli"
#include "rsp_common.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;

Buffer<int> srcPos : register(t1);
Buffer<int> srcVel : register(t2);
Buffer<float> srcTc : register(t3);
Buffer<uint> srcCol : register(t4);
Buffer<int> srcNorm : register(t5);
Buffer<uint> srcViewProjIndices : register(t6);
Buffer<uint> srcWorldIndices : register(t7);
Buffer<uint> srcFogIndices : register(t8);
Buffer<uint> srcLightIndices : register(t9);
Buffer<uint> srcLightCounts : register(t10);
Buffer<uint> srcLookAtIndices : register(t11);
StructuredBuffer<RSPViewport> rspViewportVector : register(t12);
StructuredBuffer<RSPFog> rspFogVector : register(t13);
StructuredBuffer<RSPLight> rspLightVector : register(t14);
StructuredBuffer<RSPLookAt> rspLookAtVector : register(t15);
StructuredBuffer<RSPMatrix> viewProjTransforms : register(t16);
StructuredBuffer<RSPMatrix> worldTransforms : register(t17);
RWStructuredBuffer<float4> dstPos : register(u18);
RWStructuredBuffer<float2> dstTc : register(u19);
RWStructuredBuffer<float4> dstCol : register(u20);

// Normals are signed bytes with 127 standing for 1.
static const float NormalScale = 0.007874016;
// With texture generation the coordinates hold the texture scale, a 0.16 fraction.
static const float TexCoordScale = 1.0 / 65536.0;
// acos in [0, π] spans the 1024 texels of a generated coordinate.
static const float SphericalScale = 325.9493;
// The microcode keeps a point light's attenuation as a fixed-point fraction, so a value of
// about 1 or more wraps around instead of saturating.
static const float AttenuationWrap = 1.0000009536743164;
// Stands in for a clip w of 0, so no vertex divides by zero.
static const float MinimumW = 0.000001;

float3 lightColor(uint first, uint count, float4x4 world, float3 raw, float3 n) {
    // The run's last light is the ambient one.
    float3 sum = float3(rspLightVector[first + count - 1].col[0], rspLightVector[first + count - 1].col[1],
                        rspLightVector[first + count - 1].col[2]);
    for (uint i = first; i < first + count - 1; i++) {
        const RSPLight light = rspLightVector[i];
        const float3 posDir = float3(light.posDir[0], light.posDir[1], light.posDir[2]);
        const float3 col = float3(light.col[0], light.col[1], light.col[2]);
        if (light.kc == 0) {
            const float3 dir = normalizeNonZero(columnProduct(world, float4(posDir, 0.0)).xyz);
            sum += col * max(dot(n, dir), 0.0);
        } else {
            const float3 position = rowProduct(float4(raw, 1.0), world).xyz;
            float3 d = posDir - position;
            // The console weighs depth twice in its distance.
            const float dist = sqrt(d.x * d.x + d.y * d.y + 2.0 * d.z * d.z);
            if (dist > 0.0) {
                d = d / dist;
            }

            const float3 l = columnProduct(world, float4(d, 0.0)).xyz;
            float a = 1.0 / (float(light.kq) * (1.0 / 524288.0) * dist * dist + float(light.kl) * (1.0 / 32768.0) * dist +
                             float(light.kc) * 0.0625 + 0.5);
            a = fmod(a, AttenuationWrap);
            sum += col * saturate(dot(n, l) * 4.0) * a;
        }
    }

    return min(sum, float3(1.0, 1.0, 1.0));
}

float2 generatedTexCoord(float2 tc, uint lookAtIndex, float4x4 world, float3 n) {
    const RSPLookAt lookAt = rspLookAtVector[lookAtIndex >> 2];
    const float3 x = normalizeNonZero(columnProduct(world, float4(lookAt.x[0], lookAt.x[1], lookAt.x[2], 0.0)).xyz);
    const float3 y = normalizeNonZero(columnProduct(world, float4(lookAt.y[0], lookAt.y[1], lookAt.y[2], 0.0)).xyz);
    const float2 d = clamp(float2(dot(n, x), dot(n, y)), -1.0, 1.0);
    const float2 s = (lookAtIndex & 2) != 0 ? acos(-d) * SphericalScale : (d + 1.0) * 512.0;
    return tc * TexCoordScale * s;
}

[numthreads(64, 1, 1)] void CSMain(uint3 threadId : SV_DispatchThreadID) {
    if (threadId.x >= gConstants.vertexCount) {
        return;
    }

    const uint v = gConstants.vertexStart + threadId.x;
    const uint vp = srcViewProjIndices[v];
    const float4x4 world = worldTransforms[srcWorldIndices[v]].m;
    const float3 n = float3(srcNorm[4 * v + 0], srcNorm[4 * v + 1], srcNorm[4 * v + 2]) * NormalScale;

    const float3 raw = float3(srcPos[3 * v + 0], srcPos[3 * v + 1], srcPos[3 * v + 2]);
    const float3 vel = float3(srcVel[3 * v + 0], srcVel[3 * v + 1], srcVel[3 * v + 2]);
    const float3 p = raw - vel * (1.0 - gConstants.curFrameWeight);
    const float4 clip = rowProduct(rowProduct(float4(p, 1.0), world), viewProjTransforms[vp].m);
    const float w = clip.w == 0.0 ? MinimumW : clip.w;

    float alpha;
    const uint fogIndex = srcFogIndices[v];
    if (fogIndex > 0) {
        const RSPFog fog = rspFogVector[fogIndex - 1];
        alpha = saturate((max(clip.z, 0.0) / w * fog.mul + fog.offset) / 255.0);
    } else {
        alpha = float(srcCol[4 * v + 3]) / 255.0;
    }

    float2 tc = float2(srcTc[2 * v + 0], srcTc[2 * v + 1]);
    const uint lookAtIndex = srcLookAtIndices[v];
    if ((lookAtIndex & 1) != 0) {
        tc = generatedTexCoord(tc, lookAtIndex, world, n);
    }

    float3 color;
    const uint lightCount = srcLightCounts[v];
    if (lightCount == 0) {
        color = float3(srcCol[4 * v + 0], srcCol[4 * v + 1], srcCol[4 * v + 2]) / 255.0;
    } else {
        color = lightColor(srcLightIndices[v], lightCount, world, raw, n);
    }

    const RSPViewport viewport = rspViewportVector[vp];
    const float3 scale = float3(viewport.scale[0], viewport.scale[1], viewport.scale[2]);
    const float3 translate = float3(viewport.translate[0], viewport.translate[1], viewport.translate[2]);
    const float3 screen = float3(clip.x / w, clip.y / -w, clip.z / w) * scale + translate;
    dstPos[v] = float4(screen, w);
    dstTc[v] = tc;
    dstCol[v] = float4(color, alpha);
}
