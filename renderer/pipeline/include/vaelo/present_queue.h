#pragma once

// The ring of four present requests between the State's screen update on the display-list
// thread and the "Vaelo Present" thread, which shows the framebuffer the request's VI registers
// point at.
//
// These are the ring's slots and cursors; the ring operations and the present thread come with
// the screen update and the present step.

#include <atomic>
#include <cstdint>
#include <vector>

#include "vaelo/framebuffer_operation.h"
#include "vaelo/vi.h"

namespace Vaelo {

struct PresentRequest {
    VI vi;
    // The displayed framebuffer's RDRAM bytes when the State copied them.
    std::vector<std::uint8_t> rdramCopy;
    std::vector<FramebufferOperation> operations;
    // From the debugger's selection: show the framebuffer at this address instead of the one
    // at the VI origin, when it is known.
    std::uint32_t overrideAddress = 0;
    bool useOverrideAddress = false;
    // Presented again through the repeat of the previous request.
    bool isRepeat = false;
    std::uint64_t presentId = 0;
    // The workload the request waits for.
    std::uint64_t workloadId = 0;
};

class PresentQueue {
public:
    static constexpr std::uint32_t slotCount = 4;

    PresentQueue() = default;
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    PresentRequest requests[slotCount];
    std::uint32_t readCursor = 0;
    std::uint32_t writeCursor = 0;
    std::uint32_t releasedCursor = 0;
    // Shows the RDRAM copy instead of the emulated framebuffers; the State does not present
    // early while it is set.
    std::atomic<bool> forceRDRAMPresent = false;
};

} // namespace Vaelo
