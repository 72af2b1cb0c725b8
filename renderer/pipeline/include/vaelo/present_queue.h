#pragma once

// The ring of four present requests between the State's screen update on the display-list
// thread and the "Vaelo Present" thread, which shows the framebuffer the request's VI registers
// point at.
//
// With all cursors starting at 0 the State can commit three requests ahead of the thread; a
// fourth commit waits until the thread releases one. A repeated request is shown again without
// being released a second time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/framebuffer_operation.h"
#include "vaelo/hand_off_ring.h"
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

class PresentQueue : public HandOffRing {
public:
    PresentQueue() : HandOffRing(0) {}
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    // Returns once no request is being presented.
    void syncWithThread();
    // Waits until request `id` was presented, or `running` clears.
    void waitForPresentId(std::uint64_t id);
    // The same wait, which also ends when the waiting thread's own queue stops (`waiterRunning`
    // clears): that queue then wakes `presentedCondition` under `presentedMutex`.
    void waitForPresentId(std::uint64_t id, const std::atomic<bool>& waiterRunning);
    void setPresentedId(const PresentRequest& request);
    // Ends every wait on the queue for good; the destructor calls it before anything is freed.
    void stop();

    PresentRequest requests[slotCount];
    std::uint64_t presentedId = 0;
    std::mutex presentedMutex;
    std::condition_variable presentedCondition;

    // Held by the present thread while it handles one request.
    std::mutex presentMutex;
    // Guards the requests' operations and `operationChangePool`: the State adds RDRAM uploads
    // to a request under it, the present thread processes and releases them under it.
    std::mutex operationsMutex;
    FramebufferChangePool operationChangePool;
    // Shows the RDRAM copy instead of the emulated framebuffers; the State does not present
    // early while it is set.
    std::atomic<bool> forceRDRAMPresent = false;
};

} // namespace Vaelo
