#pragma once

// Work on emulated framebuffers that the display-list side queues while it interprets and the
// workload side carries out around a framebuffer pair's draws: drawing changes the CPU made in
// RDRAM, copying a framebuffer region into a texture, reinterpreting such a copy.

#include <cstdint>

namespace Vaelo {

struct FramebufferOperation {
    // 1 draw CPU changes, 2 copy a region, 3 reinterpret a copy.
    std::uint32_t type = 0;
};

} // namespace Vaelo
