// Copies between a render target's depth and a colour target through the console's 16-bit depth
// word, for games that use one framebuffer as the other: DEPTH_TO_COLOR draws the depth word
// as a 5-5-5-1 colour, otherwise a colour is read as a depth word. With SAMPLE_COUNT the input
// is multisampled and the nearest sample (the smallest depth, at most 1) wins.
#include "rdp_pixels.hlsli"
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;

#ifdef DEPTH_TO_COLOR
#ifdef SAMPLE_COUNT
Texture2DMS<float, SAMPLE_COUNT> gInput : register(t1);
#else
Texture2D<float> gInput : register(t1);
#endif

float4 PSMain(float4 position : SV_Position) : SV_Target {
    const int2 pixel = int2(position.xy);
#ifdef SAMPLE_COUNT
    // A sample that holds no number does not take part.
    float d = 1.0;
    for (uint s = 0u; s < SAMPLE_COUNT; s++) {
        const float sampleDepth = gInput.Load(pixel, s);
        if (!isnan(sampleDepth)) {
            d = min(d, sampleDepth);
        }
    }
#else
    const float d = gInput.Load(int3(pixel, 0));
#endif
    return RGBA16ToFloat4(FloatToDepth16(d));
}

#else
#ifdef SAMPLE_COUNT
Texture2DMS<float4, SAMPLE_COUNT> gInput : register(t1);
#else
Texture2D<float4> gInput : register(t1);
#endif

float ColorToDepth(float4 c) {
    return Depth16ToFloat(Float4ToRGBA16(c, 0u, gConstants.usesHDR != 0u));
}

struct DepthOutput {
    float4 color : SV_Target0;
    float depth : SV_Depth;
};

DepthOutput PSMain(float4 position : SV_Position) {
    const int2 pixel = int2(position.xy);
#ifdef SAMPLE_COUNT
    float d = 1.0;
    for (uint s = 0u; s < SAMPLE_COUNT; s++) {
        d = min(d, ColorToDepth(gInput.Load(pixel, s)));
    }
#else
    const float d = ColorToDepth(gInput.Load(int3(pixel, 0)));
#endif
    DepthOutput output;
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = d;
    return output;
}
#endif
