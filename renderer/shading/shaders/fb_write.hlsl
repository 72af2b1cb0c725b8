// Writes a render target back as RDRAM pixels in the console's byte order: colour with the
// RDP's dithering (FB_WRITE_COLOR), or the 16-bit depth word (FB_WRITE_DEPTH), read from sample 0
// of a multisampled depth target with FB_WRITE_DEPTH_MS.
#include "random.hlsli"
#include "rdp_pixels.hlsli"
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
RWBuffer<uint> gOutput : register(u1);
#if defined(FB_WRITE_COLOR)
Texture2D<float4> gInput : register(t0, space1);
#elif defined(FB_WRITE_DEPTH_MS)
Texture2DMS<float> gInput : register(t0, space1);
#else
Texture2D<float> gInput : register(t0, space1);
#endif

[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.resolutionX || id.y >= gConstants.resolutionY) {
        return;
    }
    const uint2 p = uint2(gConstants.offsetX, gConstants.offsetY) + id.xy;
    const uint index = p.y * gConstants.resolutionX + p.x;
#if defined(FB_WRITE_COLOR)
    const float4 c = gInput.Load(int3(p, 0));
    const uint seed = initRand(gConstants.ditherRandomSeed, index, 16u);
    const uint dither = DitherPatternValue(gConstants.ditherPattern, p, seed);
    const uint v = Float4ToUINT(c, gConstants.siz, gConstants.fmt, (p.x & 1u) != 0u, dither, gConstants.usesHDR != 0u);
    gOutput[index] = EndianSwapUINT(v, gConstants.siz);
#else
#if defined(FB_WRITE_DEPTH_MS)
    const float d = clamp(gInput.Load(int2(p), 0), 0.0, 1.0);
#else
    const float d = clamp(gInput.Load(int3(p, 0)), 0.0, 1.0);
#endif
    gOutput[index] = EndianSwapUINT(FloatToDepth16(d), RdpSize16);
#endif
}
