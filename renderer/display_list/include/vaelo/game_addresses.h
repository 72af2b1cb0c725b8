#pragma once

// RDRAM addresses of the game's own buffers that the renderer treats specially, in one place:
// the regions the game keeps its screen buffers in (texture images read from there are
// reported under QX_PROF), and the framebuffers whose texture loads may be served by a GPU
// tile copy. All addresses are physical, 24 bits.

#include <cstdint>

namespace Vaelo {

struct GameAddressRange {
    std::uint32_t start;
    // Exclusive.
    std::uint32_t end;

    constexpr bool contains(std::uint32_t address) const { return address >= start && address < end; }
};

struct GameAddresses {
    static constexpr GameAddressRange screenBufferRanges[] = {
        {0x000400, 0x02A400},
        {0x229CC0, 0x262040},
        {0x382000, 0x400000},
    };

    // Loads from a framebuffer of any other width read RDRAM; of this width, only the
    // framebuffers below may be copied on the GPU.
    static constexpr std::uint32_t gpuCopyFramebufferWidth = 384;
    static constexpr std::uint32_t gpuCopyFramebuffers[] = {0x000400, 0x382000, 0x3AC000, 0x3D6000};

    static constexpr bool inScreenBuffer(std::uint32_t address) {
        for (const GameAddressRange& range : screenBufferRanges) {
            if (range.contains(address)) {
                return true;
            }
        }
        return false;
    }

    static constexpr bool isGPUCopyFramebuffer(std::uint32_t address, std::uint32_t width) {
        if (width != gpuCopyFramebufferWidth) {
            return false;
        }
        for (const std::uint32_t framebuffer : gpuCopyFramebuffers) {
            if (framebuffer == address) {
                return true;
            }
        }
        return false;
    }
};

} // namespace Vaelo
