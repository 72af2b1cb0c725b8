// The last step of the ray-traced image: motion blur along the per-pixel flow, then exposure
// against the measured average luminance and a linear black-to-white tone map.
#include "records.hlsli"

ConstantBuffer<RaytracingParams> RtParams : register(b0);
Texture2D<float4> gInput : register(t1);
Texture2D<float4> gFlow : register(t2);
Texture2D<float4> gLumaAvg : register(t3);
SamplerState gSampler : register(s4);

float4 PSMain(float4 position : SV_POSITION, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_TARGET0 {
    float4 color = float4(gInput.SampleLevel(gSampler, uv, 0.0).rgb, 1.0);
    if (RtParams.motionBlurStrength > 0.0 && RtParams.motionBlurSamples > 0) {
        // Flow is in pixels; the blur spans the pixel's motion centred on its position.
        const float2 flow = gFlow.SampleLevel(gSampler, uv, 0.0).xy / RtParams.resolution.xy;
        if (length(flow) > 0.000001) {
            const float2 start = uv - flow * RtParams.motionBlurStrength * 0.5;
            const float step = RtParams.motionBlurStrength / float(RtParams.motionBlurSamples);
            float3 sum = float3(0.0, 0.0, 0.0);
            for (uint k = 0; k < RtParams.motionBlurSamples; ++k) {
                sum += gInput.SampleLevel(gSampler, saturate(start + flow * float(k) * step), 0.0).rgb;
            }
            color = float4(sum / float(RtParams.motionBlurSamples), 1.0);
        }
    }
    const float4 c = max(color, 0.0);
    const float exposure = RtParams.tonemapExposure / gLumaAvg.Load(int3(0, 0, 0)).x;
    const float3 rgb = (c.rgb * exposure - RtParams.tonemapBlack) / (RtParams.tonemapWhite - RtParams.tonemapBlack);
    return saturate(float4(rgb, c.a));
}
