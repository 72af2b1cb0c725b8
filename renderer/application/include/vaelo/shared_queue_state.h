#pragma once

// What the renderer's queue threads and the thread that drives the renderer share: the
// output's size and refresh rate as the present side last recorded them.

#include <cstdint>
#include <mutex>

namespace Vaelo {

struct SharedQueueState {
    // Guards every field below.
    std::mutex configurationMutex;
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    // Of the monitor the window is on.
    std::uint32_t displayRefreshRate = 0;
};

} // namespace Vaelo
