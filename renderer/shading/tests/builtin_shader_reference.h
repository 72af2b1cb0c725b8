#pragma once

// What the built-in shaders compute, restated on the CPU for the GPU tests to compare with:
// the RDP's framebuffer pixel formats and depth word, its dither patterns, the TEA seed, the
// TMEM decode and the per-pixel formulas of the texture, screen and framebuffer shaders. Written
// from the console's rules, in single precision as the shaders compute, independently of the
// shader sources.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace Vaelo::reference {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

// Lane-wise arithmetic of colours.
inline Color operator+(const Color& a, const Color& b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a};
}
inline Color operator-(const Color& a, const Color& b) {
    return {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a};
}
inline Color operator*(const Color& a, const Color& b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}
inline Color operator*(const Color& a, float k) {
    return {a.r * k, a.g * k, a.b * k, a.a * k};
}

// Round to nearest, ties to even (the current rounding mode, which tests do not change).
inline float rne(float value) {
    return std::nearbyint(value);
}

// The TEA key every built-in and raster shader seeds with.
inline constexpr std::array<std::uint32_t, 4> TeaKey = {0xA341316Cu, 0xC8013EA4u, 0xAD90777Du, 0x7E95761Eu};

// Both words of `rounds` rounds of TEA encryption of (val0, val1).
inline std::array<std::uint32_t, 2> teaEncrypt(std::uint32_t val0, std::uint32_t val1, std::uint32_t rounds) {
    std::uint32_t y = val0;
    std::uint32_t z = val1;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < rounds; ++i) {
        sum += 0x9E3779B9u;
        y += ((z << 4) + TeaKey[0]) ^ (z + sum) ^ ((z >> 5) + TeaKey[1]);
        z += ((y << 4) + TeaKey[2]) ^ (y + sum) ^ ((y >> 5) + TeaKey[3]);
    }
    return {y, z};
}

inline std::uint32_t initRand(std::uint32_t val0, std::uint32_t val1, std::uint32_t backoff) {
    return teaEncrypt(val0, val1, backoff)[0];
}

inline std::uint32_t endianSwap(std::uint32_t i, std::uint32_t siz) {
    switch (siz) {
    case 0:
    case 1:
        return i;
    case 2:
        return ((i << 8) & 0xFF00u) | ((i >> 8) & 0xFFu);
    case 3:
        return (i >> 24) | ((i >> 8) & 0xFF00u) | ((i << 8) & 0xFF0000u) | (i << 24);
    default:
        return 0;
    }
}

inline float depth16ToFloat(std::uint32_t i) {
    const std::uint32_t e = (i & 0xE000u) >> 13;
    const std::uint32_t m = (i & 0x1FFCu) >> 2;
    return float((m << (6 - std::min(6u, e))) + (0x40000u - (0x40000u >> e))) / 262143.0f;
}

// The 16-bit depth word of a depth: the exponent counts the ones of the 18-bit depth from bit 17
// down, at most 7, and the mantissa keeps the 11 bits after them.
inline std::uint32_t floatToDepth16(float d) {
    const auto z = std::uint32_t(rne(d * 262143.0f));
    std::uint32_t e = 0;
    while (e < 7 && (z & (0x20000u >> e)) != 0) {
        ++e;
    }
    const std::uint32_t m = ((z >> (6 - std::min(6u, e))) << 2) & 0x1FFCu;
    return (e << 13) | m;
}

inline float expand5(std::uint32_t c) {
    return float((c << 3) | (c >> 2)) / 255.0f;
}

inline Color rgba16ToColor(std::uint32_t v) {
    return {expand5((v >> 11) & 31), expand5((v >> 6) & 31), expand5((v >> 1) & 31), (v & 1) != 0 ? 1.0f : 0.0f};
}

inline Color ia16ToColor(std::uint32_t v) {
    const float i = float((v >> 8) & 0xFF) / 255.0f;
    return {i, i, i, float(v & 0xFF) / 255.0f};
}

inline Color rgba32ToColor(std::uint32_t v) {
    return {float((v >> 24) & 0xFF) / 255.0f, float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f,
            float(v & 0xFF) / 255.0f};
}

inline Color pixelToColor(std::uint32_t i, std::uint32_t siz, std::uint32_t fmt) {
    if (siz == 1) {
        const float v = float(i) / 255.0f;
        return {v, v, v, v};
    }
    if (siz == 2 && fmt == 0) {
        return rgba16ToColor(i);
    }
    if (siz == 3 && fmt == 0) {
        return rgba32ToColor(i);
    }
    return {};
}

inline std::uint32_t floatToUint8(float f) {
    return std::uint32_t(rne(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

inline std::uint32_t colorToRGBA16(const Color& c, std::uint32_t dither, bool usesHDR) {
    const auto channel = [dither](float value) {
        const auto x = std::uint32_t(rne(std::clamp(value * 255.0f, 0.0f, 255.0f)));
        return std::min(x + dither, 255u) >> 3;
    };
    const auto coverage = std::uint32_t(std::fmod(rne(c.a * (usesHDR ? 65535.0f : 255.0f)), 8.0f));
    const std::uint32_t alphaBit = (coverage & 4) != 0 ? 1 : 0;
    return (channel(c.r) << 11) | (channel(c.g) << 6) | (channel(c.b) << 1) | alphaBit;
}

inline std::uint32_t colorToRGBA32(const Color& c) {
    return (floatToUint8(c.r) << 24) | (floatToUint8(c.g) << 16) | (floatToUint8(c.b) << 8) | floatToUint8(c.a);
}

inline std::uint32_t colorToPixel(const Color& c, std::uint32_t siz, std::uint32_t fmt, bool oddColumn,
                                  std::uint32_t dither, bool usesHDR) {
    if (siz == 1 && (fmt == 4 || fmt == 2)) {
        return floatToUint8(oddColumn ? c.g : c.r);
    }
    if (siz == 2 && fmt == 0) {
        return colorToRGBA16(c, dither, usesHDR);
    }
    if (siz == 3 && fmt == 0) {
        return colorToRGBA32(c);
    }
    return 0;
}

inline std::uint32_t ditherValue(std::uint32_t pattern, std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    static constexpr std::array<std::uint32_t, 16> MagicSquare = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    static constexpr std::array<std::uint32_t, 16> Bayer = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
    const std::uint32_t index = ((y & 3) << 2) + (x & 3);
    switch (pattern) {
    case 0:
        return MagicSquare[index];
    case 1:
        return Bayer[index];
    case 2:
        return seed & 7;
    default:
        return 0;
    }
}

// TMEM decode of texel (x, y): `tlut` 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette, any
// other non-zero value a palette that yields (0, 0, 0, 1).
struct TMEMTile {
    std::uint32_t fmt = 0;
    std::uint32_t siz = 0;
    std::uint32_t stride = 0;
    std::uint32_t address = 0;
    std::uint32_t palette = 0;
    std::uint32_t tlut = 0;
};

inline Color decodeTMEM(const std::array<std::uint8_t, 4096>& tmem, const TMEMTile& tile, std::uint32_t x,
                        std::uint32_t y) {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const bool paletted = tile.tlut != 0;
    const std::uint32_t mask = (rgba32 || paletted) ? 0x7FF : 0xFFF;
    const std::uint32_t s = rgba32 ? 2 : tile.siz;
    const std::uint32_t o = y * tile.stride + ((x << s) >> 1);
    // Odd rows swap the 32-bit halves of each 64-bit word; a row without a stride never ends.
    const auto address = [&](std::uint32_t p) {
        std::uint32_t a = tile.address + p;
        if ((y & 1) != 0) {
            const std::uint32_t row = tile.stride == 0 ? 0 : p / tile.stride * tile.stride;
            const std::uint32_t inRow = p - row;
            a = tile.address + row + (((inRow / 4) ^ 1) * 4) + (p & 3);
        }
        return a & mask;
    };
    const auto byte = [&](std::uint32_t a) { return std::uint32_t(tmem[a & 0xFFF]); };
    const std::uint32_t b0 = byte(address(o));
    const std::uint32_t b1 = byte(address(o + 1));
    const std::uint32_t n = (x & 1) == 0 ? b0 >> 4 : b0 & 0xF;
    if (paletted) {
        const std::uint32_t e = tile.siz == 0 ? 0x800 + tile.palette * 128 + n * 8 : 0x800 + b0 * 8;
        const std::uint32_t v = byte(e) * 256 + byte(e + 1);
        if (tile.tlut == 0x8000) {
            return rgba16ToColor(v);
        }
        if (tile.tlut == 0xC000) {
            return ia16ToColor(v);
        }
        return {0, 0, 0, 1};
    }
    const std::uint32_t b2 = rgba32 ? byte(address(o) | 0x800) : byte(address(o + 2));
    const std::uint32_t b3 = rgba32 ? byte(address(o + 1) | 0x800) : byte(address(o + 3));
    const auto color = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        return Color{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
    };
    const std::uint32_t fmt = tile.fmt;
    if (fmt == 1 || fmt > 4 || tile.siz > 3) {
        return {0, 0, 0, 1};
    }
    switch (tile.siz) {
    case 0:
        if (fmt == 2) {
            const std::uint32_t v = 16 * tile.palette + n;
            return color(v, v, v, v);
        }
        if (fmt == 3) {
            const std::uint32_t k = n & 0xE;
            const std::uint32_t i = (k << 4) | (k << 1) | (k >> 2);
            return color(i, i, i, (n & 1) != 0 ? 255 : 0);
        }
        return color(17 * n, 17 * n, 17 * n, 17 * n);
    case 1:
        if (fmt == 3) {
            return color(17 * (b0 >> 4), 17 * (b0 >> 4), 17 * (b0 >> 4), 17 * (b0 & 0xF));
        }
        return color(b0, b0, b0, b0);
    case 2:
        if (fmt == 0) {
            return rgba16ToColor(b0 * 256 + b1);
        }
        if (fmt == 3) {
            return color(b0, b0, b0, b1);
        }
        return color(b0, b1, b0, b1);
    default:
        if (fmt == 0) {
            return color(b0, b1, b2, b3);
        }
        return (x & 1) != 0 ? color(b0, b1, b0, b1) : color(b2, b3, b2, b3);
    }
}

} // namespace Vaelo::reference
