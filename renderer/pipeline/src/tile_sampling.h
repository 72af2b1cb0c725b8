#pragma once

// How much of TMEM an RDP tile can sample: shared by draw-call building, which sizes each tile
// record, and the full sync, which narrows the records to the texels actually sampled.

#include <algorithm>
#include <cstdint>

#include "vaelo/tile_descriptor.h"

namespace Vaelo {

// The RDP's texture-coordinate shift: right shifts 1-10, left shifts 11-15 (by 16 - n).
inline float shiftFactor(std::uint8_t shift) {
    shift &= 0xF;
    return shift <= 10 ? 1.0f / static_cast<float>(1u << shift) : static_cast<float>(1u << (16 - shift));
}

// An axis clamps with the clamp bit, and always without a mask.
inline bool axisClamps(std::uint8_t mask, std::uint8_t mode) {
    return mask == 0 || (mode & 2) != 0;
}

// Whether sampling `width` x `height` texels of the tile reads past what TMEM holds (half of it
// for 32-bit RGBA, whose texels are split over both halves).
inline bool sampleExceedsTMEM(const TileDescriptor& tile, std::uint32_t width, std::uint32_t height) {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const std::uint64_t sampledBytes = ((std::uint64_t{width} << std::min<std::uint32_t>(tile.siz, 2)) >> 1) +
                                       (std::uint64_t{height} * 8 - 8) * tile.line;
    return sampledBytes > (rgba32 ? 2048u : 4096u);
}

} // namespace Vaelo
