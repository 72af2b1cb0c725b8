#pragma once

// Work on emulated framebuffers that the display-list side queues while it interprets and the
// workload side carries out around a framebuffer pair's draws: drawing changes the CPU made in
// RDRAM, copying a framebuffer region into a texture, reinterpreting such a copy.

#include <cstdint>

namespace Vaelo {

// The part of a framebuffer that a TMEM load took: pixel columns [left, right) of rows
// [top, bottom).
struct FramebufferTileCopy {
    // RDRAM address of the framebuffer.
    std::uint32_t address = 0;
    std::uint8_t siz = 0;
    std::uint8_t format = 0;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    // Texels per TMEM line.
    std::uint32_t lineWidth = 0;
    // The framebuffer's dominant dither setting, for dithering the copy when it is reinterpreted.
    std::uint32_t ditherPattern = 0;

    bool isEmpty() const { return top >= bottom || left >= right; }
};

// Draws the pixels the CPU changed (an entry of a change pool) over the framebuffer's render
// target.
struct FramebufferChangeDraw {
    std::uint32_t address = 0;
    std::uint64_t changeId = 0;
};

// Copies a framebuffer region out of its render target into a copy target.
struct FramebufferRegionCopy {
    std::uint32_t address = 0;
    std::uint64_t copyTargetId = 0;
    FramebufferTileCopy tileCopy;
};

// Reads one copy target's pixels as another pixel size and format into a second copy target,
// through a palette from the texture cache when one is named.
struct FramebufferReinterpretation {
    std::uint64_t sourceId = 0;
    std::uint8_t sourceSiz = 0;
    std::uint8_t sourceFormat = 0;
    std::uint64_t destinationId = 0;
    std::uint8_t destinationSiz = 0;
    std::uint8_t destinationFormat = 0;
    // Whether the raster pass scales the copy's texture coordinates by the width ratio.
    std::uint8_t scaleXApplies = 0;
    std::uint8_t scaleYApplies = 1;
    // Handed unchanged to the raster pass through the destination.
    std::uint64_t texelOffset = 0;
    std::int64_t texelStride = -1;
    // 0 without a palette.
    std::uint64_t paletteHash = 0;
    // The tile's TLUT mode.
    std::uint32_t paletteFormat = 0;
};

struct FramebufferOperation {
    static constexpr std::uint32_t ChangeDraw = 1;
    static constexpr std::uint32_t RegionCopy = 2;
    static constexpr std::uint32_t Reinterpretation = 3;

    // 1 draw CPU changes, 2 copy a region, 3 reinterpret a copy: the member of that name holds it.
    std::uint32_t type = 0;
    FramebufferChangeDraw changeDraw;
    FramebufferRegionCopy regionCopy;
    FramebufferReinterpretation reinterpretation;
    // The verdict of the last preparation: the copy's framebuffer was unknown, or the
    // reinterpretation's source had no texture. Kept per operation because a later operation of
    // the same pass may make the shared copy target usable again (a reinterpretation clears its
    // source's flag) while this operation's own inputs are still missing.
    bool skipped = false;
};

} // namespace Vaelo
