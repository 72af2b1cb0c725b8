#pragma once

// The ring of four workloads between the State on the display-list thread and the "Vaelo
// Workload" thread. The State fills the slot at the write cursor between two full syncs; the
// producer never makes the write cursor equal to the released cursor, so the thread always owns
// the slots from the read cursor up to the released one.
//
// With the reset cursors (write 0, released 3) the State can commit two workloads and fill a
// third before the thread has finished one; committing that third waits until the first is
// released. A repeated workload is processed again without being released a second time.
//
// The thread draws each workload once, or, when the user asks for a display rate above the
// game's frame rate, several times with interpolated transforms into extra render targets,
// telling the present thread through the shared frame counters how many of those frames are
// ready. A second thread, "Vaelo Idle", submits a one-group dispatch about every millisecond
// while the user's idle-work setting is on, so that the GPU does not clock down between frames.
//
// Threads: the display-list thread commits slots, repeats the last one and syncs with the
// thread; the present thread waits for workload ids; everything else runs on the two threads
// the queue starts in `setup`, joined by the destructor.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/hand_off_ring.h"
#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/profiling_timer.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_target.h"
#include "vaelo/time_source.h"
#include "vaelo/transform_interpolators.h"
#include "vaelo/workload.h"
#include "vaelo/workload_configuration.h"

namespace Vaelo {

class BufferUploader;
class FramebufferManager;
class FramebufferRenderer;
class PresentQueue;
class RenderTargetManager;
class RSPProcessor;
class RSPWorldProcessor;
class ShaderCache;
class TextureCache;
struct Framebuffer;
struct RenderWorker;
struct ShaderLibrary;
struct SharedQueueState;

// What the renderer application hands the queue; nothing here is owned by the queue.
struct WorkloadQueueSetup {
    RenderDevice* device = nullptr;
    // The "Workload Graphics" worker.
    RenderWorker* worker = nullptr;
    BufferUploader* uploaderA = nullptr;
    // Takes the vertex velocities of the matching.
    BufferUploader* uploaderB = nullptr;
    // Takes the workloads' GPU tiles.
    BufferUploader* uploaderC = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedQueueState* sharedState = nullptr;
    ShaderCache* shaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    // A UserConfiguration::GraphicsAPI; 4, outside the enumeration, until `setup`.
    std::uint32_t graphicsAPI = 4;
};

// One frame the thread draws from the current matching frame's workloads.
struct WorkloadFrame {
    MatchingFrame* currentFrame = nullptr;
    MatchingFrame* previousFrame = nullptr;
    const WorkloadConfiguration* snapshot = nullptr;
    const PartialFrame* partial = nullptr;
    // Where the frame is shown between the previous workload (0) and this one (1), and where
    // the previous displayed frame was.
    float weightEnd = 1.0f;
    float weightStart = 0.0f;
    // Seconds the frame stays on screen.
    float frameDuration = 0.0f;
    // The framebuffer interpolated frames are taken from, and its pair; -1 when none.
    RenderTargetKey key;
    std::int32_t pairIndex = -1;
    // The interpolation target the frame goes to, or null for the ordinary targets; the present
    // thread finds it by `presentIndex` (0 for the ordinary targets).
    RenderTarget* target = nullptr;
    std::uint32_t presentIndex = 0;
    // What the matching reported.
    bool velocitiesUploaded = false;
    bool tilesMoved = false;
};

class WorkloadQueue : public HandOffRing {
public:
    // `clock` times the workloads and paces interpolated frames; it must outlive the queue.
    explicit WorkloadQueue(TimeSource& clock = TimeSource::system());
    // Stops and joins both threads before anything is freed; a present thread waiting for a
    // workload id returns.
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Makes the workload-side GPU objects and starts both threads. Throws std::system_error when
    // a thread cannot be started.
    void setup(const WorkloadQueueSetup& setup);
    // Stops and joins both threads; the destructor does the same. The present queue's thread and
    // this queue's workload thread each wait on the other queue, so the application ends both
    // threads before it frees either queue.
    void shutdown();
    // Returns once no slot is being processed.
    void syncWithThread();
    // Waits until the first frame of workload `id` was rendered, or `running` clears.
    void waitForWorkloadId(std::uint64_t id);
    // The same wait, which also ends when `waiterRunning` clears: the waiting thread's own queue
    // stops it, waking `completedCondition` under `completedMutex`.
    void waitForWorkloadId(std::uint64_t id, const std::atomic<bool>& waiterRunning);
    void setCompletedId(std::uint64_t id);
    // Ends every wait on the queue (producer, thread and id waits) for good; the destructor
    // calls it before anything is freed.
    void stop();
    // After the sample count changed (both queues idle, the shared targets already emptied):
    // everything made for the old count goes and is made again on demand.
    void updateMultisampling();

    // The snapshot of the user configuration for the next workload, also published to the
    // present side. When the render targets were invalidated or the swap chain changed size, it
    // first waits until the present thread has shown every rendered frame, then empties the
    // shared targets.
    void updateConfiguration(WorkloadConfiguration& snapshot);
    // The configuration change the last workload saw has been taken over.
    void acknowledgeConfiguration();

    // Whether the workload in `slot` starts a new matching frame: every workload does, except a
    // repeat of the workload the current frame was built from, which rebuilds it in place.
    static bool startsNewMatchingFrame(const MatchingFrame& current, const Workload& workload, std::uint32_t slot);

    // Draws one frame of the current matching frame's workloads.
    void processWorkload(const WorkloadFrame& frame);

    Workload workloads[slotCount];
    WorkloadQueueSetup setupRecord;
    // Id of the last workload whose first frame was rendered.
    std::uint64_t completedId = 0;
    // Present id of the last workload that started a new set of frame counters.
    std::uint64_t lastPresentId = 0;
    std::mutex completedMutex;
    std::condition_variable completedCondition;

    // Held by the workload thread while it handles one slot.
    std::mutex processingMutex;
    // Held while the "Workload Graphics" worker records or executes; the idle thread only tries.
    std::mutex workerMutex;
    // The idle thread's copy of the user setting.
    bool idleWorkActive = false;
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    // The inspector's "Ubershaders Only" and "Ubershaders Visible".
    std::atomic<bool> ubershadersOnly = false;
    std::atomic<bool> ubershadersVisible = false;

    // Stands in for processWorkload when set (tests of the scheduling).
    std::function<void(const WorkloadFrame&)> processWorkloadHook;
    // Idle dispatches executed and idle rounds run, dispatched or skipped.
    std::atomic<std::uint64_t> idleDispatches = 0;
    std::atomic<std::uint64_t> idleRounds = 0;

    // Destroyed in reverse order: the matching frames first, the framebuffer renderer last.
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderFramebufferCache> framebufferCache;
    TileInterpolator tileInterpolator;
    WorldTransformInterpolator worldInterpolator;
    ViewTransformInterpolator viewInterpolator;
    std::unique_ptr<RSPProcessor> rspProcessor;
    std::unique_ptr<RSPWorldProcessor> rspWorldProcessor;
    // The depth target of pairs without a depth image; made on demand.
    std::unique_ptr<RenderTarget> workloadRenderTarget;
    FramebufferChangePool changePool;
    TimeSource* clock;
    ProfilingTimer processingTimer;
    ProfilingTimer matchingTimer;
    ProfilingTimer workloadTimer;
    MatchingFrame matchingFrames[2];
    std::uint32_t previousFrameIndex = 1;
    std::uint32_t currentFrameIndex = 0;

private:
    // What `setupPairTargets` works from and writes.
    struct PairContext {
        Workload* workload = nullptr;
        const WorkloadConfiguration* snapshot = nullptr;
        FramebufferManager* framebufferManager = nullptr;
        RenderTargetManager* renderTargetManager = nullptr;
        RenderTarget* interpolationTarget = nullptr;
        std::uint32_t presentIndex = 0;
        // Outputs.
        float4 scale;
        Framebuffer* colorFramebuffer = nullptr;
        Framebuffer* depthFramebuffer = nullptr;
        // Pixels and lines of the pair's colour image.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        RenderFramebufferKey framebufferKey;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        std::uint32_t scaledWidth = 0;
        std::uint32_t scaledHeight = 0;
        std::uint32_t misalignment = 0;
    };

    void threadLoop();
    void idleThreadLoop();
    // Lists the framebuffers the present side may show and finds the one interpolated frames
    // are taken from: the last presentable one the present thread showed.
    void findPresentableFramebuffers(const Workload& workload, RenderTargetKey& key, std::int32_t& pairIndex);
    // The framebuffers and targets of pair `k`; false when the pair drew nothing.
    bool setupPairTargets(PairContext& context, std::uint32_t k);
    // Brings the pair's targets up to date, draws it as the n-th prepared pair and records what
    // it wrote.
    void drawPair(PairContext& context, std::uint32_t k, std::uint32_t n, const WorkloadFrame& frame);

    std::thread workloadThread;
    std::thread idleThread;
};

} // namespace Vaelo
