// The picture the VI shows: the framebuffer's texture drawn into the swap chain under the
// fullscreen vertex shader, with the VI's gamma. `videoResolution` is the part of the texture
// the VI reads; samples stay within its texel centres, and past its end the output is black.
// With PIXEL_SCALING the texture is sampled so that each of its texels keeps sharp square edges
// at any scale, softened over one output pixel.
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
Texture2D<float4> gInput : register(t1);
SamplerState gSampler : register(s2);

float4 PSMain(float4 position : SV_Position, [[vk::location(0)]] float2 texCoord : TEXCOORD0) : SV_Target {
    const float2 videoResolution = float2(gConstants.videoResolutionX, gConstants.videoResolutionY);
    const float2 textureResolution = float2(gConstants.textureResolutionX, gConstants.textureResolutionY);
#ifdef PIXEL_SCALING
    const float2 p = texCoord * videoResolution;
    const float2 centre = floor(p + 0.5);
    const float2 f = (p - centre) / fwidth(p);
    const float2 uv = clamp(f + centre, centre - 0.5, centre + 0.5) / textureResolution;
#else
    const float2 uv = texCoord / textureResolution * videoResolution;
#endif
    const float2 lo = 0.5 / textureResolution;
    const float2 hi = videoResolution / textureResolution - lo;
    float4 c = gInput.SampleLevel(gSampler, clamp(uv, lo, hi), 0.0);
    c = pow(c, gConstants.gamma);
    // Black starts where the video area ends, not at its last texel centre: the last half
    // texel (and with pixel scaling, which samples texel centres, the whole last row and
    // column) belongs to the picture.
    const float2 outside = step(videoResolution / textureResolution, uv);
    const float m = max(1.0 - outside.x - outside.y, 0.0);
    return float4(c.rgb * m, 1.0);
}
