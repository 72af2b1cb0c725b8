#pragma once

// The RDP's current texture image, as the set-texture-image command leaves it: where the next
// TMEM load reads from. Load records copy it at a fixed offset, so its layout is pinned.

#include <cstddef>
#include <cstdint>

namespace Vaelo {

struct TextureImage {
    // RDRAM address, masked as the RDP masks image addresses.
    std::uint32_t address = 0;
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    // Row length in texels.
    std::uint16_t width = 0;

    constexpr bool operator==(const TextureImage&) const = default;
};

static_assert(sizeof(TextureImage) == 8);
static_assert(offsetof(TextureImage, width) == 6);

} // namespace Vaelo
