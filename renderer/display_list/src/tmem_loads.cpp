/*
 * Works out which RDRAM bytes and how much TMEM an RDP tile, block or palette load covers, and
 * carries out the copy into TMEM. The span and copy functions share the helpers for start address,
 * row count and word count, so the reported range and the copied bytes move together when a helper
 * changes. No state is kept between calls: each copy walks RDRAM from the tile and image
 * descriptors and wraps its own TMEM position. Alternate lines are written with their 32-bit
 * halves swapped, and 32-bit RGBA data is split across the two TMEM halves.
 */
#include "vaelo/tmem_loads.h"

#include <algorithm>

namespace Vaelo::tmem {

namespace {

// The first TMEM byte a load writes, inside the half a split 32-bit RGBA load writes.
std::uint32_t firstTMEMByte(const TileDescriptor& tile) {
    // The tile counts in 64-bit words, hence the shift by 3. With tmem 0x120 a 32-bit RGBA load
    // starts at 0x900 & 0x7F8 = 0x100, because copyWord adds the upper half itself.
    return (std::uint32_t{tile.tmem} << 3) & (isRGBA32(tile) ? 0x7F8u : 0xFF8u);
}

// Wraps a row's start: within 2 KB for the split format, within the full 4 KB otherwise.
std::uint32_t rowMask(const TileDescriptor& tile) {
    return isRGBA32(tile) ? 0x7FFu : 0xFFFu;
}

// One 64-bit RDRAM word into TMEM at byte `r` with the odd-row swap `o`; returns the next byte.
// A 32-bit RGBA word holds two texels: their red-green halves go to the lower TMEM half, their
// blue-alpha halves to the upper one, four bytes each.
std::uint32_t copyWord(std::span<std::uint8_t, TMEMSize> tmemBytes, const RDRAMReader& rdram, std::uint32_t a,
                       std::uint32_t r, std::uint32_t o, bool rgba32) {
    if (!rgba32) {
        for (std::uint32_t j = 0; j < 8; j++) {
            // The XOR comes after the addition, so with `o` = 4 source byte 0 lands at r + 4 and
            // byte 4 at r. As `r` is a multiple of 8 here, the index stays inside the same TMEM
            // word.
            tmemBytes[(r + j) ^ o] = rdram.byte(a + j);
        }
        return (r + 8) & 0xFFF;
    }
    static constexpr std::uint32_t redGreen[4] = {0, 1, 4, 5};
    static constexpr std::uint32_t blueAlpha[4] = {2, 3, 6, 7};
    for (std::uint32_t j = 0; j < 4; j++) {
        const std::uint32_t at = (r + j) ^ o;
        tmemBytes[at] = rdram.byte(a + redGreen[j]);
        // `at` stays below 0x800, so the OR selects the matching byte of the upper half.
        tmemBytes[at | 0x800] = rdram.byte(a + blueAlpha[j]);
    }
    return (r + 4) & 0x7FF;
}

struct TileGeometry {
    std::uint32_t rows;
    // Index of the last 64-bit word of a row.
    std::uint32_t last;
};

// Coordinates carry two fraction bits, which are dropped before subtracting. Inverted edges still
// load one row of one word. For 16-bit texels with uls 0 and lrs 12, texels is 3 and 3 >> 2 gives
// last = 0, a single word; the cap of 511 limits a row to 4096 bytes.
TileGeometry tileGeometry(const TileDescriptor& tile) {
    const std::int32_t h = std::int32_t{tile.lrt >> 2} - std::int32_t{tile.ult >> 2};
    const std::uint32_t rows = h <= 0 ? 1 : (h >= 1023 ? 1024 : static_cast<std::uint32_t>(h) + 1);
    const std::int32_t texels = std::max(std::int32_t{tile.lrs >> 2} - std::int32_t{tile.uls >> 2}, 0);
    const std::uint32_t last = std::min(static_cast<std::uint32_t>(texels) >> (4 - tile.siz), 511u);
    return {rows, last};
}

// Block coordinates are whole texels, so nothing is shifted away first: 0 to 15 at 16 bits gives
// (15 >> 2) + 1 = 4 words. The result is signed because lrs below uls gives zero or less, for
// which copyLoadBlock's loop does not run.
std::int32_t blockWords(const TileDescriptor& tile) {
    return ((std::int32_t{tile.lrs} - std::int32_t{tile.uls}) >> (4 - tile.siz)) + 1;
}

// Callers test this before their unsigned subtractions, which would wrap on inverted edges.
bool tlutEmpty(const TileDescriptor& tile) {
    return tile.lrs < tile.uls || tile.lrt < tile.ult;
}

} // namespace

std::uint32_t tileStart(const TileDescriptor& tile, const TextureImage& image) {
    // The texel size comes from the image, not the tile. Shifting by siz before halving handles
    // 4-bit texels: texel 5 is at byte 2 for siz 0 and at byte 10 for siz 2.
    return (((std::uint32_t{tile.uls} >> 2) << image.siz) >> 1) + image.address +
           rowBytes(image) * (std::uint32_t{tile.ult} >> 2);
}

LoadSpan tileSpan(const TileDescriptor& tile, const TextureImage& image) {
    const TileGeometry g = tileGeometry(tile);
    LoadSpan span;
    span.start = tileStart(tile, image);
    // The last row counts only its loaded words, not the full image stride. Two rows of one word
    // with a 16-byte stride end at start + 24.
    span.end = span.start + rowBytes(image) * (g.rows - 1) + (g.last + 1) * 8;
    span.readEnd = span.end;
    span.tmemWords = (std::uint32_t{tile.line} * 8 * (g.rows - 1) + (g.last + 1) * (isRGBA32(tile) ? 4 : 8)) >> 3;
    span.rows = g.rows;
    return span;
}

LoadSpan blockSpan(const TileDescriptor& tile, const TextureImage& image) {
    const std::uint32_t words = static_cast<std::uint32_t>(blockWords(tile));
    LoadSpan span;
    // Unlike tileStart, uls and ult are used unshifted, as whole texels and rows.
    span.start = ((std::uint32_t{tile.uls} << image.siz) >> 1) + image.address + rowBytes(image) * tile.ult;
    span.end = span.start + words * 8;
    span.readEnd = span.end;
    span.tmemWords = (words * (isRGBA32(tile) ? 4 : 8)) >> 3;
    return span;
}

LoadSpan tlutSpan(const TileDescriptor& tile, const TextureImage& image) {
    LoadSpan span;
    span.start = tileStart(tile, image);
    if (tlutEmpty(tile)) {
        span.end = span.start;
        span.readEnd = span.start;
        return span;
    }
    const std::uint32_t n = (std::uint32_t{tile.lrt} >> 2) - (std::uint32_t{tile.ult} >> 2);
    const std::uint32_t count = (std::uint32_t{tile.lrs} >> 2) - (std::uint32_t{tile.uls} >> 2) + 1;
    span.end = span.start + rowBytes(image) * n + count * 8;
    // copyLoadTLUT reads two bytes per entry, while `end` allows eight. One row of 16 entries
    // gives end = start + 128 but readEnd = start + 32.
    span.readEnd = span.start + rowBytes(image) * n + count * 2;
    span.tmemWords = (std::uint32_t{tile.line} * 32 * n + count * (isRGBA32(tile) ? 1 : 2)) >> 3;
    span.rows = n + 1;
    return span;
}

void copyLoadTile(std::span<std::uint8_t, TMEMSize> tmemBytes, const RDRAMReader& rdram, const TileDescriptor& tile,
                  const TextureImage& image) {
    const TileGeometry g = tileGeometry(tile);
    const bool rgba32 = isRGBA32(tile);
    const std::uint32_t stride = rowBytes(image);
    std::uint32_t start = tileStart(tile, image);
    std::uint32_t t = firstTMEMByte(tile);
    std::uint32_t o = 0;
    for (std::uint32_t row = 0; row < g.rows; row++) {
        std::uint32_t a = start;
        std::uint32_t r = t;
        for (std::uint32_t word = 0; word <= g.last; word++, a += 8) {
            r = copyWord(tmemBytes, rdram, a, r, o, rgba32);
        }
        // Steps from the row's start, not from `r`, so the tile's line sets the spacing whatever
        // width was copied.
        t = (std::uint32_t{tile.line} * 8 + t) & rowMask(tile);
        start += stride;
        o ^= 4;
    }
}

void copyLoadBlock(std::span<std::uint8_t, TMEMSize> tmemBytes, const RDRAMReader& rdram, const TileDescriptor& tile,
                   const TextureImage& image) {
    const std::int32_t words = blockWords(tile);
    const bool rgba32 = isRGBA32(tile);
    const std::uint32_t start = blockSpan(tile, image).start;
    // The RDP's dxt counter: every 2048 it passes, the block has crossed into the next TMEM line,
    // which starts `line` words further on and has the other swap.
    std::uint32_t t = firstTMEMByte(tile);
    std::uint32_t o = 0;
    std::uint32_t acc = 0;
    for (std::int32_t i = 0; i < words; i++) {
        // The returned position is dropped because a line crossing has to be added before the wrap
        // below.
        copyWord(tmemBytes, rdram, start + 8 * static_cast<std::uint32_t>(i), t, o, rgba32);
        acc += tile.lrt;
        // A loop rather than a test, since one word can cross twice: acc 1 plus lrt 4095 makes
        // 4096. With lrt 1024 the swap flips after every second word; with 0 it stays off.
        while (acc >= 2048) {
            acc -= 2048;
            t += std::uint32_t{tile.line} * 8;
            o ^= 4;
        }
        t = rgba32 ? (t + 4) & 0x7FF : (t + 8) & 0xFFF;
    }
}

void copyLoadTLUT(std::span<std::uint8_t, TMEMSize> tmemBytes, const RDRAMReader& rdram, const TileDescriptor& tile,
                  const TextureImage& image) {
    if (tlutEmpty(tile)) {
        return;
    }
    const bool rgba32 = isRGBA32(tile);
    const std::uint32_t n = (std::uint32_t{tile.lrt} >> 2) - (std::uint32_t{tile.ult} >> 2);
    const std::uint32_t count = (std::uint32_t{tile.lrs} >> 2) - (std::uint32_t{tile.uls} >> 2) + 1;
    const std::uint32_t stride = rowBytes(image);
    std::uint32_t start = tileStart(tile, image);
    std::uint32_t t = firstTMEMByte(tile);
    std::uint32_t o = 0;
    // `n` is the index of the last row, hence the inclusive bound.
    for (std::uint32_t row = 0; row <= n; row++) {
        std::uint32_t r = t;
        for (std::uint32_t e = 0; e < count; e++) {
            const std::uint8_t b0 = rdram.byte(start + 2 * e);
            const std::uint8_t b1 = rdram.byte(start + 2 * e + 1);
            if (!rgba32) {
                // One entry per 16-bit lane of the word: the four palette banks.
                for (std::uint32_t j = 0; j < 4; j++) {
                    tmemBytes[(r + 2 * j) ^ o] = b0;
                    tmemBytes[(r + 2 * j + 1) ^ o] = b1;
                }
                r = (r + 8) & 0xFFF;
            } else {
                for (std::uint32_t j = 0; j < 4; j++) {
                    const std::uint32_t at = (r + j) ^ o;
                    tmemBytes[at] = (j & 1) ? b1 : b0;
                    tmemBytes[at | 0x800] = (j & 1) ? b1 : b0;
                }
                r = (r + 4) & 0x7FF;
            }
        }
        // Four times the step of a tile load, as each two-byte entry is spread over eight bytes of
        // TMEM.
        t = (std::uint32_t{tile.line} * 32 + t) & rowMask(tile);
        start += stride;
        o ^= 4;
    }
}

} // namespace Vaelo::tmem
