#pragma once

// The RDP's three TMEM loads (LoadTile, LoadBlock, LoadTLUT) as byte copies from RDRAM into the
// 4 KiB TMEM, laid out exactly as the RDP lays texels out:
// - odd rows of a tile load (and odd dxt lines of a block load) have their two 32-bit halves of
//   every 64-bit word swapped, the interleaving the RDP's texture unit expects;
// - 32-bit RGBA texels are split: red and green in the lower 2 KiB, blue and alpha in the upper
//   2 KiB at the same offset, so each half stays 16 bits per texel;
// - every palette entry of a TLUT load is written four times, once per bank.
// TMEM addresses wrap inside 4 KiB (inside each 2 KiB half for 32-bit RGBA) and RDRAM addresses
// inside 16 MiB, as on the console.
//
// The geometry helpers give the RDRAM span and the TMEM words of a load; the command-time side
// of the RDP checks those against framebuffers without copying anything.

#include <cstdint>
#include <span>

#include "vaelo/texture_image.h"
#include "vaelo/tile_descriptor.h"

namespace Vaelo {

inline constexpr std::uint32_t TMEMSize = 4096;
// 64-bit words of TMEM.
inline constexpr std::uint32_t TMEMWordCount = TMEMSize / 8;

// RDRAM as the loads read it: the console's byte at address A (masked to 24 bits) is host byte
// A ^ 3 of the window, and an address at or past `size` reads as 0, whatever a display list
// names, so no load can read outside the window.
struct RDRAMReader {
    const std::uint8_t* base = nullptr;
    std::uint32_t size = 0;

    std::uint8_t byte(std::uint32_t address) const {
        address &= 0xFFFFFF;
        return address < size ? base[address ^ 3] : 0;
    }
    // Whether [start, start + length) lies inside the window without wrapping.
    bool contains(std::uint32_t start, std::uint64_t length) const { return start <= size && length <= size - start; }
};

namespace tmem {

// A 32-bit RGBA tile: its texels are split between the two TMEM halves.
constexpr bool isRGBA32(const TileDescriptor& tile) {
    return tile.fmt == 0 && tile.siz == 3;
}
// Bytes of one row of the texture image.
constexpr std::uint32_t rowBytes(const TextureImage& image) {
    return (std::uint32_t{image.width} << image.siz) >> 1;
}
// The TMEM address mask in 64-bit words: 255 for split 32-bit RGBA, else 511.
constexpr std::uint32_t wordMask(const TileDescriptor& tile) {
    return isRGBA32(tile) ? 255 : 511;
}

// Where a load reads RDRAM and which TMEM words it overwrites.
struct LoadSpan {
    // RDRAM byte range [start, end), before the 24-bit wrap, as the framebuffer checks take it.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // One past the last byte the copy reads (below `end` for a TLUT, which reads two bytes an
    // entry).
    std::uint32_t readEnd = 0;
    // 64-bit TMEM words written from `tile.tmem` on.
    std::uint32_t tmemWords = 0;
    // Rows of a tile or TLUT load; 0 for a block.
    std::uint32_t rows = 0;
};

// LoadTile of `tile` (its size fields in 10.2) from `image`.
LoadSpan tileSpan(const TileDescriptor& tile, const TextureImage& image);
// LoadBlock: uls and ult count whole texels and rows, lrs is the last texel, lrt is dxt.
LoadSpan blockSpan(const TileDescriptor& tile, const TextureImage& image);
// LoadTLUT: the entries of columns uls..lrs of rows ult..lrt. An empty span (rows 0) when lrs is
// below uls or lrt below ult.
LoadSpan tlutSpan(const TileDescriptor& tile, const TextureImage& image);
// The RDRAM start of a tile or TLUT load.
std::uint32_t tileStart(const TileDescriptor& tile, const TextureImage& image);

// The copies. `tmemBytes` is the whole TMEM (TMEMSize bytes).
void copyLoadTile(std::span<std::uint8_t, TMEMSize> tmemBytes, const RDRAMReader& rdram, const TileDescriptor& tile,
                  const TextureImage& image);
void copyLoadBlock(std::span<std::uint8_t, TMEMSize> tmemBytes, const RDRAMReader& rdram, const TileDescriptor& tile,
                   const TextureImage& image);
// Nothing when lrs is below uls or lrt below ult: such a TLUT load has no entries.
void copyLoadTLUT(std::span<std::uint8_t, TMEMSize> tmemBytes, const RDRAMReader& rdram, const TileDescriptor& tile,
                  const TextureImage& image);

} // namespace tmem
} // namespace Vaelo
