// Texture copies drawn under the fullscreen vertex shader: render targets copied at their own
// size or scrolled and scaled, and the resolve of a multisampled target by averaging its samples.
// Built once per sample count with SAMPLE_COUNT set for the averaging form.
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;

#ifdef SAMPLE_COUNT
Texture2DMS<float4, SAMPLE_COUNT> gInput : register(t1);
#else
Texture2D<float4> gInput : register(t1);
#endif

// Coordinates truncate, so a copy at the target's size reads each texel at its own position.
uint2 copiedTexel(float2 uv) {
    return uint2(uv * float2(gConstants.uvScaleX, gConstants.uvScaleY) +
                 float2(gConstants.uvScrollX, gConstants.uvScrollY));
}

float4 PSMain(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target {
    const uint2 texel = copiedTexel(uv);
#ifdef SAMPLE_COUNT
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (uint s = 0u; s < SAMPLE_COUNT; s++) {
        sum += gInput.Load(int2(texel), s);
    }
    return sum * (1.0 / SAMPLE_COUNT);
#else
    return gInput.Load(int3(texel, 0));
#endif
}
