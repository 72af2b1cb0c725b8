// The console's framebuffer pixels as the RDP stores them in RDRAM: 5-5-5-1 and 8-8-8-8 colour,
// 8-bit intensity, the 16-bit depth word, byte order per pixel size, and the RDP's dither
// patterns. Shared by the framebuffer conversion shaders and any shader that reads or writes
// RDRAM pixels.
#ifndef VAELO_RDP_PIXELS_HLSLI
#define VAELO_RDP_PIXELS_HLSLI

// RDP image formats as the framebuffer shaders see them; 5 marks a depth image.
static const uint RdpFormatRGBA = 0u;
static const uint RdpFormatYUV = 1u;
static const uint RdpFormatCI = 2u;
static const uint RdpFormatIA = 3u;
static const uint RdpFormatI = 4u;
static const uint RdpFormatDepth = 5u;

// RDP pixel sizes.
static const uint RdpSize4 = 0u;
static const uint RdpSize8 = 1u;
static const uint RdpSize16 = 2u;
static const uint RdpSize32 = 3u;

// The console writes pixels big endian; 8-bit pixels need no swap, and a size the RDP does
// not have yields no pixel at all.
uint EndianSwapUINT(uint i, uint siz) {
    if (siz == RdpSize4 || siz == RdpSize8) {
        return i;
    } else if (siz == RdpSize16) {
        return ((i << 8) & 0xFF00u) | ((i >> 8) & 0xFFu);
    } else if (siz == RdpSize32) {
        return ((i << 24) & 0xFF000000u) | ((i << 8) & 0x00FF0000u) | ((i >> 8) & 0x0000FF00u) | ((i >> 24) & 0xFFu);
    }
    return 0u;
}

// The RDP's 16-bit depth word: a 3-bit exponent counting the leading ones of an 18-bit depth
// and an 11-bit mantissa, then two bits of depth slope.
float Depth16ToFloat(uint i) {
    const uint e = (i & 0xE000u) >> 13;
    const uint m = (i & 0x1FFCu) >> 2;
    return float((m << (6u - min(6u, e))) + (0x40000u - (0x40000u >> e))) / 262143.0;
}

// The inverse of Depth16ToFloat, slope 0. The exponent is the run of ones from bit 17 down,
// at most 7.
uint FloatToDepth16(float d) {
    const uint z = uint(round(d * 262143.0));
    const uint e = uint(clamp(31 - int(firstbithigh(~(z << 14))), 0, 7));
    const uint m = ((z >> (6u - min(6u, e))) << 2) & 0x1FFCu;
    return (e << 13) | m;
}

// A 5-bit channel widened to 8 bits as the VI does, repeating its top bits.
float Expand5To8(uint c) {
    return float((c << 3) | (c >> 2)) / 255.0;
}

float4 RGBA16ToFloat4(uint v) {
    return float4(Expand5To8((v >> 11) & 31u), Expand5To8((v >> 6) & 31u), Expand5To8((v >> 1) & 31u),
                  (v & 1u) != 0u ? 1.0 : 0.0);
}

// A 16-bit intensity-alpha palette entry: intensity in the high byte.
float4 IA16ToFloat4(uint v) {
    return float4((float((v >> 8) & 0xFFu) / 255.0).xxx, float(v & 0xFFu) / 255.0);
}

float4 RGBA32ToFloat4(uint v) {
    return float4((v >> 24) & 0xFFu, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu, v & 0xFFu) / 255.0;
}

float4 I8ToFloat4(uint i) {
    return (float(i) / 255.0).xxxx;
}

float4 UINTToFloat4(uint i, uint siz, uint fmt) {
    if (siz == RdpSize8) {
        return I8ToFloat4(i);
    } else if (siz == RdpSize16 && fmt == RdpFormatRGBA) {
        return RGBA16ToFloat4(i);
    } else if (siz == RdpSize32 && fmt == RdpFormatRGBA) {
        return RGBA32ToFloat4(i);
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}

uint FloatToUINT8(float f) {
    return uint(round(clamp(f, 0.0, 1.0) * 255.0));
}

// The 5-5-5-1 word of a colour: the alpha bit is bit 2 of the pixel's coverage, which the
// render targets keep in alpha in steps of one unit of their channel depth.
uint Float4ToRGBA16(float4 c, uint dither, bool usesHDR) {
    const uint3 rgb = uint3(round(clamp(c.rgb * 255.0, 0.0, 255.0)));
    const uint coverage = uint(fmod(round(c.a * (usesHDR ? 65535.0 : 255.0)), 8.0));
    const uint alphaBit = (coverage & 4u) != 0u ? 1u : 0u;
    const uint3 q = min(rgb + dither, 255u) >> 3;
    return (q.r << 11) | (q.g << 6) | (q.b << 1) | alphaBit;
}

uint Float4ToRGBA32(float4 c) {
    return (FloatToUINT8(c.r) << 24) | (FloatToUINT8(c.g) << 16) | (FloatToUINT8(c.b) << 8) | FloatToUINT8(c.a);
}

// An 8-bit framebuffer keeps two pixels in the red and green of one target texel.
uint Float4ToUINT(float4 c, uint siz, uint fmt, bool oddColumn, uint dither, bool usesHDR) {
    if (siz == RdpSize8 && (fmt == RdpFormatI || fmt == RdpFormatCI)) {
        return FloatToUINT8(oddColumn ? c.y : c.x);
    } else if (siz == RdpSize16 && fmt == RdpFormatRGBA) {
        return Float4ToRGBA16(c, dither, usesHDR);
    } else if (siz == RdpSize32 && fmt == RdpFormatRGBA) {
        return Float4ToRGBA32(c);
    }
    return 0u;
}

static const uint DitherPatternMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
static const uint DitherPatternBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

uint DitherPatternIndex(uint2 p) {
    return ((p.y & 3u) << 2) + (p.x & 3u);
}

// Pattern 0 magic square, 1 Bayer, 2 noise from the seed; any other value no dither.
uint DitherPatternValue(uint pattern, uint2 p, uint randomSeed) {
    if (pattern == 0u) {
        return DitherPatternMagicSquare[DitherPatternIndex(p)];
    } else if (pattern == 1u) {
        return DitherPatternBayer[DitherPatternIndex(p)];
    } else if (pattern == 2u) {
        return randomSeed & 7u;
    }
    return 0u;
}

#endif
