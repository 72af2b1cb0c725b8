// Texels decoded straight from a snapshot of TMEM, the RDP's 4 KiB texture memory, one byte per
// element of a 1D image. The texture cache decodes whole textures this way and the raster
// shaders single texels of tiles they sample raw.
#ifndef VAELO_TMEM_DECODE_HLSLI
#define VAELO_TMEM_DECODE_HLSLI

#include "rdp_pixels.hlsli"

// Palette types, as the other-mode bits 14-15 place them.
static const uint TMEMPaletteNone = 0x0000u;
static const uint TMEMPaletteRGBA16 = 0x8000u;
static const uint TMEMPaletteIA16 = 0xC000u;

// Where a texture lies in TMEM and how its texels are stored. `tlut` is one of the palette types
// above; any other non-zero value is a palette the RDP cannot read, whose texels are (0, 0, 0, 1).
struct TMEMTile {
    uint fmt;
    uint siz;
    // Bytes per texture row.
    uint stride;
    // Byte address of the texture.
    uint address;
    // Palette number of 4-bit colour-indexed textures.
    uint palette;
    uint tlut;
};

uint TMEMByte(Texture1D<uint> tmem, uint address) {
    return tmem.Load(int2(address & 0xFFFu, 0));
}

// Odd rows keep the two 32-bit words of every 64-bit TMEM word swapped. Without a stride every
// offset lies in the row's first line, as if the row were endless.
uint TMEMRowAddress(TMEMTile tile, uint y, uint offset) {
    if ((y & 1u) == 0u) {
        return tile.address + offset;
    } else if (tile.stride == 0u) {
        return tile.address + (offset ^ 4u);
    }
    const uint inRow = offset % tile.stride;
    return tile.address + (offset - inRow) + (((inRow >> 2) ^ 1u) << 2) + (offset & 3u);
}

// Texel (x, y) of the tile as RGBA in 0 to 1 (4-bit colour indices without a palette may exceed 1).
float4 decodeTMEMTexel(Texture1D<uint> tmem, TMEMTile tile, uint2 texel) {
    const uint x = texel.x;
    const uint y = texel.y;
    const bool rgba32 = tile.fmt == 0u && tile.siz == 3u;
    const bool paletted = tile.tlut != 0u;
    // 32-bit RGBA keeps red and green in the lower half of TMEM and blue and alpha at the same
    // place in the upper half, so its texels advance two bytes each.
    const uint shift = rgba32 ? 2u : tile.siz;
    const uint offset = y * tile.stride + ((x << shift) >> 1);
    // Palettes occupy the upper half, so paletted and 32-bit textures see only the lower.
    const uint mask = (rgba32 || paletted) ? 0x7FFu : 0xFFFu;
    const uint a0 = TMEMRowAddress(tile, y, offset) & mask;
    const uint a1 = TMEMRowAddress(tile, y, offset + 1u) & mask;
    const uint b0 = TMEMByte(tmem, a0);
    const uint b1 = TMEMByte(tmem, a1);
    const uint n = (x & 1u) == 0u ? (b0 >> 4) : (b0 & 0xFu);
    if (paletted) {
        // Palette entries are 16 bits, each stored four times 8 bytes apart.
        const uint entry = tile.siz == 0u ? 0x800u + tile.palette * 128u + n * 8u : 0x800u + b0 * 8u;
        const uint v = TMEMByte(tmem, entry) * 256u + TMEMByte(tmem, entry + 1u);
        if (tile.tlut == TMEMPaletteRGBA16) {
            return RGBA16ToFloat4(v);
        } else if (tile.tlut == TMEMPaletteIA16) {
            return IA16ToFloat4(v);
        }
        return float4(0.0, 0.0, 0.0, 1.0);
    }

    uint b2;
    uint b3;
    if (rgba32) {
        b2 = TMEMByte(tmem, a0 | 0x800u);
        b3 = TMEMByte(tmem, a1 | 0x800u);
    } else {
        b2 = TMEMByte(tmem, TMEMRowAddress(tile, y, offset + 2u) & mask);
        b3 = TMEMByte(tmem, TMEMRowAddress(tile, y, offset + 3u) & mask);
    }

    const bool rgba = tile.fmt == 0u;
    const bool ci = tile.fmt == 2u;
    const bool ia = tile.fmt == 3u;
    const bool i = tile.fmt == 4u;
    if (!(rgba || ci || ia || i) || tile.siz > 3u) {
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    uint4 c;
    if (tile.siz == 0u) {
        if (ci) {
            c = (16u * tile.palette + n).xxxx;
        } else if (ia) {
            const uint k = n & 0xEu;
            const uint intensity = (k << 4) | (k << 1) | (k >> 2);
            c = uint4(intensity.xxx, (n & 1u) != 0u ? 255u : 0u);
        } else {
            c = (17u * n).xxxx;
        }
    } else if (tile.siz == 1u) {
        if (ia) {
            c = uint4((17u * (b0 >> 4)).xxx, 17u * (b0 & 0xFu));
        } else {
            c = b0.xxxx;
        }
    } else if (tile.siz == 2u) {
        if (rgba) {
            return RGBA16ToFloat4(b0 * 256u + b1);
        } else if (ia) {
            c = uint4(b0, b0, b0, b1);
        } else {
            c = uint4(b0, b1, b0, b1);
        }
    } else {
        if (rgba) {
            c = uint4(b0, b1, b2, b3);
        } else if ((x & 1u) != 0u) {
            c = uint4(b0, b1, b0, b1);
        } else {
            c = uint4(b2, b3, b2, b3);
        }
    }
    return float4(c) / 255.0;
}

#endif
