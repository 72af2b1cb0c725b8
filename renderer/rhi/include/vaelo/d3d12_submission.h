#pragma once

// Submission and presentation decisions of the Direct3D 12 back end, free of the API: the
// values fences and semaphores are signalled and waited with, the order of one submission,
// the present interval and when a swap chain is resized.

#include <cstdint>
#include <optional>

#include "vaelo/render_device.h"

namespace Vaelo {

// D3D12_COMMAND_LIST_TYPE of queues and lists: direct, compute or copy; none for a type the
// API has no queue for.
std::optional<std::uint32_t> d3d12CommandListType(RenderCommandListType type);

// A fence is signalled with 1, 2, 3, ...: each execution that signals it arms the fence's
// event for the value it signals, which allows exactly one wait.
struct D3D12CommandFenceValues {
    // The next value to signal.
    std::uint64_t fenceValue = 1;
};

// A semaphore is a fence whose value rises by one at each signal; a queue that waits on it
// waits for the last value signalled.
struct D3D12CommandSemaphoreValues {
    std::uint64_t semaphoreValue = 0;
};

// Runs one submission on `queue` in the order the interface promises: every wait, the lists
// in one call (none without lists), every semaphore signal, then the fence, which is
// signalled even without lists so that a wait for it returns. The queue gives the back end's
// semaphore and fence of an interface object (`semaphore(s)`, `fence(f)`, both deriving from
// the value records above) and records `wait(semaphore, value)`, `execute()`,
// `signal(semaphore, value)` and `signalFence(fence, value)`.
template <typename Queue>
void submitD3D12CommandLists(Queue& queue, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) {
    for (std::uint32_t i = 0; i < waitSemaphoreCount; ++i) {
        auto& semaphore = queue.semaphore(waitSemaphores[i]);
        queue.wait(semaphore, static_cast<const D3D12CommandSemaphoreValues&>(semaphore).semaphoreValue);
    }
    if (commandListCount > 0) {
        queue.execute();
    }
    for (std::uint32_t i = 0; i < signalSemaphoreCount; ++i) {
        auto& semaphore = queue.semaphore(signalSemaphores[i]);
        auto& values = static_cast<D3D12CommandSemaphoreValues&>(semaphore);
        ++values.semaphoreValue;
        queue.signal(semaphore, values.semaphoreValue);
    }
    if (signalFence != nullptr) {
        auto& fence = queue.fence(signalFence);
        auto& values = static_cast<D3D12CommandFenceValues&>(fence);
        queue.signalFence(fence, values.fenceValue);
        ++values.fenceValue;
    }
}

// How long a swap chain's wait blocks on its frame-latency object at most: a frame never
// takes this long, and a latency object in error must not hold the present thread for good.
inline constexpr std::uint32_t D3D12SwapChainWaitMilliseconds = 1000;

// The sync interval of a present: every vertical blank with vsync, none without.
std::uint32_t d3d12PresentInterval(bool vsyncEnabled);

struct D3D12SwapChainExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const D3D12SwapChainExtent&) const = default;
};

// True without a swap chain, or when the window's client size differs from the swap chain's.
bool d3d12SwapChainNeedsResize(bool hasSwapChain, D3D12SwapChainExtent current, D3D12SwapChainExtent client);
// True without a swap chain, or when it has a zero width or height.
bool d3d12SwapChainIsEmpty(bool hasSwapChain, D3D12SwapChainExtent current);

// Resizes a swap chain to the window's client size: nothing, and false, when the window has a
// zero width or height (minimised); else the buffers are let go of (`buffers.release()`), the
// swap chain resized (`buffers.resize()`, false on failure) and, on success, `current` set to
// the new size before the buffers are fetched again (`buffers.fetch()`).
template <typename Buffers>
bool resizeD3D12SwapChain(D3D12SwapChainExtent client, D3D12SwapChainExtent& current, Buffers& buffers) {
    if (client.width == 0 || client.height == 0) {
        return false;
    }
    buffers.release();
    if (!buffers.resize()) {
        return false;
    }
    current = client;
    buffers.fetch();
    return true;
}

} // namespace Vaelo
