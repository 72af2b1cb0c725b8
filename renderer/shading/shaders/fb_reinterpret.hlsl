// A framebuffer read as another pixel format, as the console does when a game points an image of
// one format at the bytes of another: 16-bit colour read as 8-bit palette indices, 8-bit pixels
// read as intensity or intensity-alpha, and 16-bit colour read as 16-bit intensity-alpha.
#include "random.hlsli"
#include "rdp_pixels.hlsli"
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
Texture2D<float4> gInputColor : register(t1);
Texture1D<uint> gInputTLUT : register(t2);
RWTexture2D<float4> gOutput : register(u3);

uint TLUTByte(uint address) {
    return gInputTLUT.Load(int2(address & 0xFFFu, 0));
}

// 8-bit pixels lie two to a target texel, in red and green.
uint EightBitPixel(float4 c, uint sourceX) {
    return FloatToUINT8((sourceX & 1u) != 0u ? c.y : c.x);
}

float Widen4(uint n) {
    return float((n << 4) | n) / 255.0;
}

[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.resolutionX || id.y >= gConstants.resolutionY) {
        return;
    }
    const uint2 source = uint2(uint(floor(float(id.x) * gConstants.sampleScale)), id.y);
    const float4 c = gInputColor.Load(int3(source, 0));
    float4 result = c;
    if (gConstants.srcFmt == RdpFormatRGBA && gConstants.srcSiz == RdpSize16 && gConstants.dstSiz == RdpSize8 &&
        gConstants.tlutFormat > 0u) {
        // Each byte of the 5-5-5-1 pixel indexes the palette; even columns take the high byte.
        const uint2 d = source + uint2(gConstants.ditherOffsetX, gConstants.ditherOffsetY);
        const uint seed = initRand(gConstants.ditherRandomSeed, d.y * gConstants.resolutionX + d.x, 16u);
        const uint v = Float4ToRGBA16(c, DitherPatternValue(gConstants.ditherPattern, d, seed), gConstants.usesHDR != 0u);
        const uint index = (v >> (8u * (1u - (id.x & 1u)))) & 0xFFu;
        const uint a = 0x800u + index * 8u;
        const uint entry = TLUTByte(a + 1u) | (TLUTByte(a) << 8);
        const uint paletteType = gConstants.tlutFormat - 1u;
        if (paletteType == 0x8000u) {
            result = RGBA16ToFloat4(entry);
        } else if (paletteType == 0xC000u) {
            result = IA16ToFloat4(entry);
        } else {
            result = float4(0.0, 0.0, 0.0, 1.0);
        }
    } else if (gConstants.srcSiz == RdpSize8 && (gConstants.dstFmt == RdpFormatCI || gConstants.dstFmt == RdpFormatI) &&
               gConstants.dstSiz == RdpSize8) {
        result = I8ToFloat4(EightBitPixel(c, source.x));
    } else if (gConstants.srcSiz == RdpSize8 && gConstants.dstFmt == RdpFormatIA && gConstants.dstSiz == RdpSize8) {
        const uint b = EightBitPixel(c, source.x);
        result = float4(Widen4(b >> 4).xxx, Widen4(b & 15u).x);
    } else if (gConstants.srcFmt == RdpFormatRGBA && gConstants.srcSiz == RdpSize16 &&
               gConstants.dstFmt == RdpFormatIA && gConstants.dstSiz == RdpSize16) {
        // The 16-bit pixel pair as one 10-10-10-2 word read back as two 16-bit halves.
        const uint4 q = uint4(round(clamp(c * 1023.0, 0.0, 1023.0)));
        const uint w = (q.r << 22) | (q.g << 12) | (q.b << 2) | (q.a > 0u ? 3u : 0u);
        result = float4((float((w >> 16) & 0xFFFFu) / 65535.0).xxx, float(w & 0xFFFFu) / 65535.0);
    }
    gOutput[id.xy] = result;
}
