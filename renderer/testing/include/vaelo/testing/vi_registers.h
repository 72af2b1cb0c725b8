#pragma once

// VI register sets of common pictures, for tests of what reads the VI.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "vaelo/vi.h"

namespace Vaelo::testing {

// A 320 x 240 picture of 16-bit pixels (`status` 2) or 32-bit pixels (3) whose framebuffer
// starts at `framebufferAddress`: the origin lies one line further.
inline VI picture320x240(std::uint32_t framebufferAddress, std::uint32_t status = 2) {
    VI vi;
    vi.status = status;
    vi.width = 320;
    vi.origin = framebufferAddress + (320u << ((status & VI::pixelTypeMask) == 3 ? 2 : 1));
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScaleRegister = 0x200;
    vi.yScaleRegister = 0x400;
    return vi;
}

// Writes `picture` into the fourteen VI registers in their order on the console (the order
// ApplicationCore reads them in).
inline void writeVIRegisters(const VI& picture, std::uint32_t (&registers)[14]) {
    const std::uint32_t words[14] = {picture.status,         picture.origin,        picture.width,  picture.intr,
                                     picture.current,        picture.burst,         picture.vSync,  picture.hSync,
                                     picture.leap,           picture.hStart,        picture.vStart, picture.vBurst,
                                     picture.xScaleRegister, picture.yScaleRegister};
    std::copy(std::begin(words), std::end(words), std::begin(registers));
}

} // namespace Vaelo::testing
