#pragma once

// The signal processor's state as the display-list interpreter models it: matrix stacks,
// segments, lights, vertices and the viewport.

#include <cstddef>
#include <cstdint>

namespace Vaelo {

class RSP {
public:
    // The microcode keeps room for eight lights of 16 bytes each.
    static constexpr std::size_t lightRecordCount = 8;
    static constexpr std::size_t lightRecordSize = 16;

    virtual ~RSP() = default;

    // The state every graphics task starts from on the console: stacks one deep, segments,
    // lights and vertex state back to their defaults, extended state included.
    virtual void reset() = 0;

    // The console's light records, copied unchanged from RDRAM: each 32-bit word is in host
    // order, so the console's byte k of a light is byte k ^ 3 here. Console layout: colour
    // r, g, b and a byte that marks a point light under the point-lighting microcodes; the
    // colour again with a byte of its own; then the direction as three signed bytes (or, for a
    // point light, its position).
    alignas(4) std::uint8_t lights[lightRecordCount][lightRecordSize] = {};
    // The number of directional lights; the light at this index is the ambient light.
    std::uint32_t lightsCount = 0;
};

} // namespace Vaelo
