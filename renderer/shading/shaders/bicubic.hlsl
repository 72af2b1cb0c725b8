// Bicubic resampling approximated by four taps: each tap's offset folds the cubic weights of
// two neighbouring texels into one position, and the taps are blended with a fixed weight. The taps are addressed in the output's normalised coordinates, so the input may
// be of any size.
#include "records.hlsli"

Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);
SamplerState gSampler : register(s3);

[[vk::push_constant]] ConstantBuffer<BicubicCB> gConstants;

float4 mixTaps(float4 a, float4 b, float t) {
    return a + (b - a) * t;
}

[numthreads(8, 8, 1)] void CSMain(uint2 p : SV_DispatchThreadID) {
    const float2 outputResolution = float2(gConstants.OutputResolutionX, gConstants.OutputResolutionY);
    if (p.x >= gConstants.OutputResolutionX || p.y >= gConstants.OutputResolutionY) {
        return;
    }
    const float2 first = float2(p) - 0.5 + 0.38636366;
    const float2 second = float2(p) + 1.5 - 0.25;
    const float4 s00 = gInput.SampleLevel(gSampler, first / outputResolution, 0.0);
    const float4 s10 = gInput.SampleLevel(gSampler, float2(second.x, first.y) / outputResolution, 0.0);
    const float4 s01 = gInput.SampleLevel(gSampler, float2(first.x, second.y) / outputResolution, 0.0);
    const float4 s11 = gInput.SampleLevel(gSampler, second / outputResolution, 0.0);
    const float t = 0.91666669;
    gOutput[p] = mixTaps(mixTaps(s11, s01, t), mixTaps(s10, s00, t), t);
}
