// A four-tap smoothing filter: three taps sampled between texels and the diagonal neighbour read
// directly, weighted by where the texel lies, so that taps that would fall outside the texture
// at its edges and corners give their weight to the ones inside.
#include "records.hlsli"

Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);
SamplerState gSampler : register(s3);

[[vk::push_constant]] ConstantBuffer<TextureCB> gConstants;

float4 filterWeights(uint2 p, uint2 size) {
    const bool left = p.x == 0;
    const bool right = p.x == size.x - 1;
    const bool top = p.y == 0;
    const bool bottom = p.y == size.y - 1;
    if (!left && !right && !top && !bottom) {
        return float4(0.51982701, 0.20116401, 0.20116401, 0.077846996);
    }
    if (left && top) {
        return float4(0.37579039, 0.23722701, 0.23722701, 0.14975558);
    }
    if (right && top) {
        return float4(0.61301738, 0.0, 0.38698259, 0.0);
    }
    if (left && bottom) {
        return float4(0.61301738, 0.38698259, 0.0, 0.0);
    }
    if (right && bottom) {
        return float4(1.0, 0.0, 0.0, 0.0);
    }
    if (left) {
        return float4(0.44197917, 0.27901042, 0.1710382, 0.10797221);
    }
    if (right) {
        return float4(0.72098958, 0.0, 0.27901042, 0.0);
    }
    if (top) {
        return float4(0.44197917, 0.1710382, 0.27901042, 0.10797221);
    }
    return float4(0.72098958, 0.27901042, 0.0, 0.0);
}

[numthreads(8, 8, 1)] void CSMain(uint2 p : SV_DispatchThreadID) {
    const uint2 size = uint2(gConstants.TextureSizeX, gConstants.TextureSizeY);
    // Dispatches cover the texture in whole groups; the threads past its edge have no texel.
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    const float2 texelSize = float2(gConstants.TexelSizeX, gConstants.TexelSizeY);
    const float2 position = float2(p);
    const float4 t0 = gInput.SampleLevel(gSampler, (position + float2(0.1130175, 0.1130175)) * texelSize, 0.0);
    const float4 t1 = gInput.SampleLevel(gSampler, (position + float2(1.5, 0.11301723)) * texelSize, 0.0);
    const float4 t2 = gInput.SampleLevel(gSampler, (position + float2(0.11301723, 1.5)) * texelSize, 0.0);
    // The diagonal tap stays inside the texture, like the sampled ones under the clamp sampler.
    const uint2 diagonal = min(p + 1, size - 1);
    const float4 t3 = gInput.Load(int3(diagonal, 0));
    const float4 w = filterWeights(p, size);
    float4 result;
    [unroll] for (uint channel = 0; channel < 4; ++channel) {
        result[channel] = dot(float4(t0[channel], t1[channel], t2[channel], t3[channel]), w);
    }
    gOutput[p] = result;
}
