#pragma once

// One of the RDP's eight tile descriptors, as the set-tile and set-tile-size commands leave it.
// Load records and texture-cache records copy it whole, and a load record places it at a fixed
// offset, so its layout is pinned: 22 bytes, natural alignment, one padding byte after shiftt.

#include <cstddef>
#include <cstdint>

namespace Vaelo {

struct TileDescriptor {
    // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I.
    std::uint8_t fmt = 0;
    // Texel size: 0 to 3 for 4, 8, 16 and 32 bits.
    std::uint8_t siz = 0;
    // TMEM row length in 64-bit words.
    std::uint16_t line = 0;
    // TMEM start address in 64-bit words.
    std::uint16_t tmem = 0;
    // Palette of a 4-bit colour-indexed texture, 0 to 15.
    std::uint8_t palette = 0;
    // Clamp and mirror bits, wrap masks and coordinate shifts of each axis.
    std::uint8_t cms = 0;
    std::uint8_t cmt = 0;
    std::uint8_t masks = 0;
    std::uint8_t maskt = 0;
    std::uint8_t shifts = 0;
    std::uint8_t shiftt = 0;
    // The tile rectangle in 10.2 fixed point; for a block load uls and lrs count texels and
    // ult is a whole row.
    std::uint16_t uls = 0;
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0;

    // SETTILESIZE, and what every TMEM load writes first.
    constexpr void setSize(std::uint16_t newUls, std::uint16_t newUlt, std::uint16_t newLrs, std::uint16_t newLrt) {
        uls = newUls;
        ult = newUlt;
        lrs = newLrs;
        lrt = newLrt;
    }

    constexpr bool operator==(const TileDescriptor&) const = default;
};

static_assert(sizeof(TileDescriptor) == 22);
static_assert(offsetof(TileDescriptor, line) == 2 && offsetof(TileDescriptor, palette) == 6);
static_assert(offsetof(TileDescriptor, shiftt) == 12 && offsetof(TileDescriptor, uls) == 14);
static_assert(offsetof(TileDescriptor, lrt) == 20);

} // namespace Vaelo
