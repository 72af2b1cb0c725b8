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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vaelo/framebuffer.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/framebuffer_operation.h"
#include "vaelo/hand_off_ring.h"
#include "vaelo/inspector.h"
#include "vaelo/profiling_timer.h"
#include "vaelo/render_device.h"
#include "vaelo/shader_chain.h"
#include "vaelo/time_source.h"
#include "vaelo/vi.h"

namespace Vaelo {

class ApplicationWindow;
class ScreenBlitter;
class WorkloadQueue;
struct RenderTarget;
struct RenderWorker;
struct ShaderLibrary;
struct SharedQueueState;

// What the present thread works with; nothing here is owned by the queue.
struct PresentQueueSetup {
    // May be null: the refresh rate and window moves are then not followed.
    ApplicationWindow* window = nullptr;
    RenderDevice* device = nullptr;
    RenderSwapChain* swapChain = nullptr;
    // The "Present Graphics" worker.
    RenderWorker* presentWorker = nullptr;
    // May be null: requests then wait for no workload.
    WorkloadQueue* workloadQueue = nullptr;
    SharedQueueState* sharedState = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    // The graphics API in use (1 Vulkan); 4, outside the enumeration, until set up.
    std::uint32_t graphicsAPI = 4;
    // How many monitors the desktop has; SDL's count when null.
    int (*monitorCount)() = nullptr;
    // The clock presents are paced on; the system's when null.
    TimeSource* clock = nullptr;
};

// What a presented image showed of the game. A request that would show the same again is not
// drawn again while nothing is to be drawn over it anew: the screen keeps the image.
struct PresentedImage {
    // The render target shown; null for a black image or a picture decoded from the RDRAM copy.
    const RenderTarget* target = nullptr;
    // The target's texture generation, or the hash of the RDRAM copy the picture was decoded from.
    std::uint64_t contents = 0;
    // The newest workload committed before the request: a later one may have drawn into the target.
    std::uint64_t workloadId = 0;
    // The request's VI registers, the origin taken relative to the framebuffer address, with the
    // address itself for a target and its byte offset in the word for a decoded picture.
    VI vi;
    std::uint32_t address = 0;
    std::uint32_t filtering = 0;

    bool operator==(const PresentedImage&) const = default;
};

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
    PresentQueue();
    // Stops and joins the thread before anything it uses is freed.
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    // Takes the setup, makes the screen blitter and starts the "Vaelo Present" thread.
    void setup(const PresentQueueSetup& setup);
    // Stops and joins the thread; the destructor does the same.
    void shutdown();
    // Every frame of the current game frame counts as presented.
    void markAllFramesPresented();
    // Whether presents wait for the swap chain: only where the device offers present wait, and
    // not with Vulkan on NVIDIA hardware across several monitors.
    bool checkPresentWait() const;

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

    PresentQueueSetup setupRecord;
    std::thread thread;
    // Stands for a framebuffer the renderer never drew, decoded from the request's RDRAM copy.
    Framebuffer presentFramebuffer;
    FramebufferChangePool rdramChangePool;
    // One per swap-chain texture, made when first needed after each resize.
    std::vector<std::unique_ptr<RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<RenderCommandSemaphore> acquireSemaphore;
    std::unique_ptr<RenderCommandSemaphore> drawSemaphore;
    std::unique_ptr<ScreenBlitter> screenBlitter;
    std::unique_ptr<ShaderChain> shaderChain;
    // The shader chain's input: 240 lines at the swap chain's aspect.
    std::unique_ptr<RenderTexture> chainTexture;
    std::unique_ptr<RenderFramebuffer> chainFramebuffer;
    std::uint32_t chainWidth = 0;
    std::uint32_t chainHeight = 0;
    // Guards `inspector`: the application makes and destroys it and forwards input to it under
    // this mutex, and the present step draws it under it.
    std::recursive_mutex inspectorMutex;
    std::unique_ptr<Inspector> inspector;
    // Intervals between presents.
    ProfilingTimer presentTimer{120};
    // Steady-clock nanoseconds of the last present; 0 before the first.
    std::int64_t lastPresentTime = 0;
    // What the screen shows, when `imageOnScreen`: the last image drawn and presented without
    // fault since the swap chain was last resized, with neither the inspector nor a preset.
    PresentedImage lastImage;
    bool imageOnScreen = false;
    VIHistory viHistory;
    bool usePresentWait = false;

private:
    struct FrameSettings;

    void threadLoop();
    // Shows one request; returns whether the swap chain is still usable.
    bool present(PresentRequest& request, bool swapChainUsable);
    // The render target to show for the request, null for a black image; may lock `frameLock`
    // (the shared frame mutex) and sets `frames` to the number of images to present. `image`
    // receives what the request shows. `keep` comes in set when the screen may keep its image;
    // it stays set only when the request shows just that image, and then the source is neither
    // decoded nor copied (nothing is to be drawn from it).
    RenderTarget* selectSource(const PresentRequest& request, const FrameSettings& settings,
                               std::unique_lock<std::mutex>& frameLock, std::uint32_t& frames, PresentedImage& image,
                               bool& keep);
    // Records the image of `source` (black without one) into swap-chain texture `index`, with the
    // present hook's and the inspector's drawing over it, and submits it.
    void drawImage(const PresentRequest& request, RenderTarget* source, std::uint32_t index,
                   const FrameSettings& settings);
    // On stop: one more image is taken and handed back to the GPU unpresented, so the last
    // acquire is consumed before the swap chain goes.
    void releaseSwapChain();
};

} // namespace Vaelo
