#pragma once

// One VI tick at a time, for the VI Thread (and for tests, which drive it with a clock of
// their own).

#include <cstdint>

#include "thalvix/vi.h"

namespace thalvix::detail {

class ViTicker {
public:
    static constexpr std::uint32_t kBootFramebuffers[2] = {0x80700000u, 0x80725800u};

    explicit ViTicker(std::uint8_t* rdram) : rdram_(rdram) {}

    // Waits for the next tick's deadline and runs the tick.
    void tick();

private:
    std::uint8_t* rdram_;
    // The registers built at the previous tick; the screen update posted next carries them.
    ViRegisters built_{};
    // Ticks left until the next retrace message.
    std::uint32_t retrace_countdown_ = 1;
    // Ticks before the game started, which alternate between the two boot framebuffers.
    std::uint64_t boot_ticks_ = 0;
};

} // namespace thalvix::detail
