// The workload thread's scheduling, with the recording mock device, a scripted clock and a hook
// that stands in for the GPU work of each frame; the configuration snapshot; the idle thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vaelo/present_queue.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

using testing::MockRenderDevice;

constexpr std::uint32_t FramebufferAddress = 0x100000;

// Time moves only when the test moves it.
class ScriptedClock final : public TimeSource {
public:
    std::int64_t nowNanoseconds() override { return now.load(); }
    void sleepForNanoseconds(std::int64_t nanoseconds) override { now += nanoseconds; }
    void advanceMicroseconds(std::int64_t microseconds) { now += microseconds * 1000; }

    std::atomic<std::int64_t> now{1'000'000'000};
};

// Polls `condition` for up to ten seconds of real time; the machines are shared and slow.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct RecordedFrame {
    std::uint64_t workloadId = 0;
    float weightStart = 0.0f;
    float weightEnd = 0.0f;
    float frameDuration = 0.0f;
    RenderTarget* target = nullptr;
    std::uint32_t presentIndex = 0;
};

// Fills the slot at the write cursor with a game frame's workload, one pair drawing the shown
// framebuffer, following the present `presentId`, and commits it.
void commitGameFrame(WorkloadQueue& queue, std::uint64_t id, std::uint64_t presentId, std::uint32_t gameRate) {
    Workload& workload = queue.workloads[queue.writeCursor];
    workload.reset();
    workload.workloadId = id;
    workload.presentId = presentId;
    workload.gameFrameRate = gameRate;
    workload.addFramebufferPair(FramebufferAddress, 0, 2, 320, 0);
    workload.pairs[0].drawnRect = FixedRect(0, 0, 320 * 4, 240 * 4);
    ASSERT_TRUE(queue.advanceWriteCursor());
}

// Starts the workload thread on the recording device.
void startWorkloadThread(WorkloadQueue& queue, RenderDevice& device, RenderWorker* worker, PresentQueue& presentQueue,
                         SharedQueueState& shared, ShaderLibrary& library) {
    WorkloadQueueSetup setup;
    setup.device = &device;
    setup.worker = worker;
    setup.presentQueue = &presentQueue;
    setup.sharedState = &shared;
    setup.shaderLibrary = &library;
    queue.setup(setup);
}

class WorkloadScheduling : public ::testing::Test {
protected:
    void SetUp() override {
        worker = std::make_unique<RenderWorker>(&device, "Workload Graphics", RenderCommandListType::DIRECT);
        // The one framebuffer the workloads draw is the one the present thread shows, so frames
        // may be interpolated from it.
        shared.framebufferManager.updateFramebuffer(FramebufferAddress, 2, 320, 240).presented = true;
    }

    void TearDown() override { queue.reset(); }

    void start(std::uint32_t targetRate, std::uint32_t sampleCount = 1) {
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = static_cast<std::int32_t>(targetRate);
        if (targetRate == 0) {
            shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
        }
        RenderMultisampling multisampling;
        multisampling.sampleCount = sampleCount;
        shared.renderTargetManager.setMultisampling(multisampling);

        queue = std::make_unique<WorkloadQueue>(clock);
        queue->processWorkloadHook = [this](const WorkloadFrame& frame) {
            const Workload& workload = queue->workloads[frame.currentFrame->workloadIndices.front()];
            {
                std::lock_guard lock(framesMutex);
                frames.push_back({workload.workloadId, frame.weightStart, frame.weightEnd, frame.frameDuration,
                                  frame.target, frame.presentIndex});
            }
            if (onFrame) {
                onFrame(workload.workloadId);
            }
        };
        startWorkloadThread(*queue, device, worker.get(), presentQueue, shared, library);
    }

    // Every workload follows a present of its own.
    void commit(std::uint64_t id, std::uint32_t gameRate) { commitGameFrame(*queue, id, id, gameRate); }

    // Waits until the workload's frames are drawn, then shows them all, as the present thread
    // does.
    void finish(std::uint64_t id) {
        queue->waitForWorkloadId(id);
        queue->syncWithThread();
        std::lock_guard lock(shared.counterMutex);
        FrameCounters& counters = shared.frameCounters[shared.currentCounters];
        counters.presentedFrames = counters.totalFrames;
    }

    // Frames drawn per workload, in order.
    std::vector<std::uint32_t> framesPerWorkload() {
        std::lock_guard lock(framesMutex);
        std::vector<std::uint32_t> counts;
        std::uint64_t last = 0;
        for (const RecordedFrame& frame : frames) {
            if (counts.empty() || frame.workloadId != last) {
                counts.push_back(0);
                last = frame.workloadId;
            }
            counts.back()++;
        }
        return counts;
    }

    std::vector<RecordedFrame> recorded() {
        std::lock_guard lock(framesMutex);
        return frames;
    }

    ScriptedClock clock;
    MockRenderDevice device;
    std::unique_ptr<RenderWorker> worker;
    ShaderLibrary library{false, false};
    SharedQueueState shared{0x800000};
    PresentQueue presentQueue;
    std::unique_ptr<WorkloadQueue> queue;
    std::function<void(std::uint64_t)> onFrame;
    std::mutex framesMutex;
    std::vector<RecordedFrame> frames;
};

TEST_F(WorkloadScheduling, FramesPerWorkloadFollowTheGameAndTargetRates) {
    struct Case {
        const char* name;
        std::uint32_t targetRate;
        std::vector<std::uint32_t> gameRates;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"no target rate", 0, {20, 20}, {1, 1}},
        {"unknown game rate", 60, {0, 0}, {1, 1}},
        {"game rate at the target", 60, {60, 60}, {1, 1}},
        {"game rate above the target", 60, {120}, {1}},
        {"20 to 60", 60, {20, 20, 20}, {3, 3, 3}},
        // Remainders 24, 18, 12, 6, 0: 24 frames per 5 workloads, then again.
        {"30 to 144", 144, {30, 30, 30, 30, 30, 30, 30}, {4, 5, 5, 5, 5, 4, 5}},
        // A workload at the target rate resets the ticks: the next starts again with 4.
        {"reset by a workload at the target", 144, {30, 30, 144, 30}, {4, 5, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        start(c.targetRate);
        std::uint64_t id = 1;
        for (std::uint32_t rate : c.gameRates) {
            commit(id, rate);
            finish(id);
            id++;
        }
        EXPECT_EQ(framesPerWorkload(), c.expected);
        queue.reset();
    }
}

TEST_F(WorkloadScheduling, InterpolatedFramesSpanTheGameFrame) {
    start(60);
    commit(1, 20);
    finish(1);
    commit(2, 20);
    finish(2);
    const std::vector<RecordedFrame> drawn = recorded();
    ASSERT_EQ(drawn.size(), 6u);
    const float expected[3][2] = {{0.0f, 1.0f / 3.0f}, {1.0f / 3.0f, 2.0f / 3.0f}, {2.0f / 3.0f, 1.0f}};
    for (std::size_t i = 0; i < drawn.size(); i++) {
        EXPECT_NEAR(drawn[i].weightStart, expected[i % 3][0], 1e-6f) << i;
        EXPECT_NEAR(drawn[i].weightEnd, expected[i % 3][1], 1e-6f) << i;
        EXPECT_FLOAT_EQ(drawn[i].frameDuration, 1.0f / 60.0f);
    }

    // At 30 to 144 every workload but the first starts before the ticks it accumulated: its
    // first frame still starts at 0, never wraps to 1.
    frames.clear();
    queue.reset();
    start(144);
    for (std::uint64_t id = 1; id <= 2; id++) {
        commit(id, 30);
        finish(id);
    }
    const std::vector<RecordedFrame> second = recorded();
    ASSERT_EQ(second.size(), 9u);
    EXPECT_FLOAT_EQ(second[4].weightStart, 0.0f);
    EXPECT_NEAR(second[4].weightEnd, 6.0f / 144.0f, 1e-6f);
    EXPECT_NEAR(second[8].weightEnd, 126.0f / 144.0f, 1e-6f);
}

TEST_F(WorkloadScheduling, ANewerWorkloadEndsTheInterpolatedFramesOfTheCurrentOne) {
    std::promise<void> firstFrame;
    std::promise<void> secondCommitted;
    std::shared_future<void> committed = secondCommitted.get_future().share();
    bool finalFrameSeen = false;
    onFrame = [&](std::uint64_t id) {
        std::lock_guard lock(framesMutex);
        if (id == 1 && frames.size() == 1) {
            firstFrame.set_value();
            committed.wait();
        }
        if (id == 2 && frames.size() == 3) {
            // The present thread shows the first workload's frames; it saw the last one marked.
            std::lock_guard counterLock(shared.counterMutex);
            FrameCounters& previous = shared.frameCounters[shared.currentCounters ^ 1];
            finalFrameSeen = previous.finalFrame;
            previous.presentedFrames = previous.renderedFrames;
        }
    };
    start(60);
    commit(1, 20);
    firstFrame.get_future().wait();
    commit(2, 20);
    secondCommitted.set_value();
    finish(2);

    // The first workload stops after its second frame; its remaining tick is consumed, so the
    // second starts at weight 0 without a backlog.
    EXPECT_EQ(framesPerWorkload(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(finalFrameSeen);
    const std::vector<RecordedFrame> drawn = recorded();
    EXPECT_FLOAT_EQ(drawn[2].weightStart, 0.0f);
    EXPECT_NEAR(drawn[2].weightEnd, 1.0f / 3.0f, 1e-6f);
}

TEST_F(WorkloadScheduling, FramesThatMissTheBudgetAreDropped) {
    // The first frame takes 40 ms of the 50 ms a game frame at 20 per second lasts: the two
    // interpolated frames no longer fit.
    onFrame = [&](std::uint64_t) { clock.advanceMicroseconds(40000); };
    start(60);
    commit(1, 20);
    finish(1);
    EXPECT_EQ(framesPerWorkload(), std::vector<std::uint32_t>{1});
    {
        std::lock_guard lock(shared.counterMutex);
        EXPECT_TRUE(shared.frameCounters[shared.currentCounters].finalFrame);
    }
    // The dropped frames consumed their ticks: the next workload draws its three frames.
    onFrame = nullptr;
    commit(2, 20);
    finish(2);
    EXPECT_EQ(framesPerWorkload(), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(WorkloadScheduling, InterpolationTargetsDependOnTheSampleCount) {
    for (std::uint32_t sampleCount : {1u, 4u}) {
        SCOPED_TRACE(sampleCount);
        frames.clear();
        shared.interpolationTargets.clear();
        start(60, sampleCount);
        commit(1, 20);
        finish(1);
        const std::vector<RecordedFrame> drawn = recorded();
        ASSERT_EQ(drawn.size(), 3u);
        // One sample: the first frame goes to the ordinary targets. More: every frame goes to an
        // interpolation target, which the multisampled colour target is resolved into.
        const std::uint32_t first = sampleCount < 2 ? 1 : 0;
        EXPECT_EQ(shared.interpolationTargets.size(), 3u - first);
        if (first == 1) {
            EXPECT_EQ(drawn[0].target, nullptr);
            EXPECT_EQ(drawn[0].presentIndex, 0u);
        }
        for (std::uint32_t i = first; i < 3; i++) {
            EXPECT_EQ(drawn[i].target, shared.interpolationTargets[i - first].get()) << i;
            EXPECT_EQ(drawn[i].presentIndex, i - first + 1) << i;
        }
        {
            std::lock_guard lock(shared.counterMutex);
            EXPECT_EQ(shared.frameCounters[shared.currentCounters].renderedFrames, 3u - first);
        }
        queue.reset();
    }
}

// The destructor stops the queue before anything else; a wait that began before is woken.
TEST_F(WorkloadScheduling, StoppingWakesAWaitForAWorkloadId) {
    start(0);
    std::atomic<bool> waiting = false;
    std::atomic<bool> returned = false;
    std::thread presentThread([&] {
        waiting = true;
        queue->waitForWorkloadId(100);
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);
    queue->stop();
    presentThread.join();
    EXPECT_TRUE(returned);
    queue.reset();

    // A waiter whose own queue stops leaves too, while this queue runs on.
    start(0);
    std::atomic<bool> waiterRunning = true;
    returned = false;
    std::thread stoppedWaiter([&] {
        queue->waitForWorkloadId(100, waiterRunning);
        returned = true;
    });
    waiterRunning = false;
    wakeUnder(queue->completedMutex, queue->completedCondition);
    stoppedWaiter.join();
    EXPECT_TRUE(returned);
}

// A workload waits for the present it follows; destroying the queue ends that wait even while
// the present queue runs on.
TEST_F(WorkloadScheduling, DestructionEndsTheWaitForThePresentAWorkloadFollows) {
    presentQueue.running = true;
    start(0);
    Workload& workload = queue->workloads[queue->writeCursor];
    workload.presentId = 5;
    ASSERT_TRUE(queue->advanceWriteCursor());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.reset();
    EXPECT_TRUE(recorded().empty());
    presentQueue.running = false;
}

TEST(WorkloadConfigurationSnapshot, FollowsTheAspectResolutionAndRefreshSettings) {
    using Aspect = UserConfiguration::AspectRatio;
    using Resolution = UserConfiguration::Resolution;
    using Refresh = UserConfiguration::RefreshRate;
    struct Case {
        const char* name;
        std::function<void(UserConfiguration&)> configure;
        OutputDescription output;
        float targetAspect;
        float extendedPercentage;
        float scale;
        std::uint32_t targetRate;
    };
    const float console = 4.0f / 3.0f;
    const Case cases[] = {
        {"defaults: window integer scale of 720 lines",
         [](UserConfiguration&) {},
         {1280, 720, 60},
         console,
         0.0f,
         3.0f,
         0},
        {"integer scale rounds up", [](UserConfiguration&) {}, {1280, 721, 60}, console, 0.0f, 4.0f, 0},
        {"integer scale without a swap chain", [](UserConfiguration&) {}, {0, 0, 0}, console, 0.0f, 1.0f, 0},
        {"original resolution",
         [](UserConfiguration& c) { c.resolution = Resolution::Original; },
         {1280, 720, 60},
         console,
         0.0f,
         1.0f,
         0},
        {"manual resolution",
         [](UserConfiguration& c) {
             c.resolution = Resolution::Manual;
             c.resolutionMultiplier = 2.5;
         },
         {1280, 720, 60},
         console,
         0.0f,
         2.5f,
         0},
        {"expand to the window",
         [](UserConfiguration& c) { c.aspectRatio = Aspect::Expand; },
         {1280, 720, 60},
         16.0f / 9.0f,
         0.0f,
         3.0f,
         0},
        {"expand never narrows",
         [](UserConfiguration& c) { c.aspectRatio = Aspect::Expand; },
         {720, 720, 60},
         console,
         0.0f,
         3.0f,
         0},
        {"expand without a swap chain",
         [](UserConfiguration& c) { c.aspectRatio = Aspect::Expand; },
         {0, 0, 60},
         console,
         0.0f,
         1.0f,
         0},
        {"manual aspect, extended expand",
         [](UserConfiguration& c) {
             c.aspectRatio = Aspect::Manual;
             c.aspectTarget = 2.0;
             c.extAspectRatio = Aspect::Expand;
         },
         {1280, 720, 60},
         2.0f,
         1.0f,
         3.0f,
         0},
        {"manual extended aspect, half way",
         [](UserConfiguration& c) {
             c.aspectRatio = Aspect::Manual;
             c.aspectTarget = 2.0;
             c.extAspectRatio = Aspect::Manual;
             c.extAspectTarget = (2.0 + 4.0 / 3.0) / 2.0;
         },
         {1280, 720, 60},
         2.0f,
         0.5f,
         3.0f,
         0},
        {"manual extended aspect at 4:3 target",
         [](UserConfiguration& c) {
             c.extAspectRatio = Aspect::Manual;
             c.extAspectTarget = 2.0;
         },
         {1280, 720, 60},
         console,
         0.0f,
         3.0f,
         0},
        {"display refresh rate",
         [](UserConfiguration& c) { c.refreshRate = Refresh::Display; },
         {1280, 720, 144},
         console,
         0.0f,
         3.0f,
         144},
        {"manual refresh rate under the display's",
         [](UserConfiguration& c) {
             c.refreshRate = Refresh::Manual;
             c.refreshRateTarget = 90;
         },
         {1280, 720, 144},
         console,
         0.0f,
         3.0f,
         90},
        {"manual refresh rate above the display's",
         [](UserConfiguration& c) {
             c.refreshRate = Refresh::Manual;
             c.refreshRateTarget = 240;
         },
         {1280, 720, 144},
         console,
         0.0f,
         3.0f,
         144},
        {"manual refresh rate, display unknown",
         [](UserConfiguration& c) {
             c.refreshRate = Refresh::Manual;
             c.refreshRateTarget = 240;
         },
         {1280, 720, 0},
         console,
         0.0f,
         3.0f,
         240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserConfiguration user;
        c.configure(user);
        WorkloadConfiguration snapshot;
        computeWorkloadConfiguration(user, EnhancementConfiguration{}, EmulatorConfiguration{}, c.output, snapshot);
        EXPECT_FLOAT_EQ(snapshot.targetAspect, c.targetAspect);
        EXPECT_FLOAT_EQ(snapshot.aspectScale, c.targetAspect / console);
        EXPECT_FLOAT_EQ(snapshot.extendedAspectPercentage, c.extendedPercentage);
        EXPECT_FLOAT_EQ(snapshot.resolutionScale.x, c.scale * c.targetAspect / console);
        EXPECT_FLOAT_EQ(snapshot.resolutionScale.y, c.scale);
        EXPECT_EQ(snapshot.targetRate, c.targetRate);
    }
}

// updateConfiguration on its own, without the queue's threads.
class WorkloadConfigurationUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        queue.setupRecord.sharedState = &shared;
        queue.running = true;
        shared.interpolationTargets.push_back(
            std::make_unique<RenderTarget>(FramebufferAddress, RenderTarget::ColorType, RenderMultisampling{}, false));
        FrameCounters& counters = shared.frameCounters[shared.currentCounters];
        counters.renderedFrames = 2;
        counters.presentedFrames = 1;
        shared.renderTargetsInvalid = true;
    }

    bool targetsReleased() {
        std::lock_guard lock(shared.renderTargetMutex);
        return shared.interpolationTargets.empty();
    }

    SharedQueueState shared{0x800000};
    WorkloadQueue queue;
};

TEST_F(WorkloadConfigurationUpdate, InvalidTargetsGoOnceEveryRenderedFrameWasShown) {
    {
        std::lock_guard lock(shared.configurationMutex);
        shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
        shared.userConfig.resolutionMultiplier = 2.0;
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Display;
        shared.userConfig.idleWorkActive = true;
        shared.displayRefreshRate = 75;
        shared.configurationChanged = true;
    }
    WorkloadConfiguration snapshot;
    std::thread workloadThread([&] { queue.updateConfiguration(snapshot); });
    // The present thread has shown one of the two frames: the targets stay.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(targetsReleased());
    {
        std::lock_guard lock(shared.counterMutex);
        shared.frameCounters[shared.currentCounters].presentedFrames = 2;
    }
    shared.counterCondition.notify_all();
    workloadThread.join();
    EXPECT_TRUE(targetsReleased());
    {
        std::lock_guard lock(shared.configurationMutex);
        EXPECT_FALSE(shared.renderTargetsInvalid);
        // The present side gets the scale and the rate the snapshot holds.
        EXPECT_FLOAT_EQ(shared.resolutionScale.y, 2.0f);
        EXPECT_EQ(shared.targetRate, 75u);
        EXPECT_EQ(snapshot.targetRate, 75u);
        EXPECT_TRUE(shared.configurationChanged);
    }
    // A changed configuration reaches the idle thread, and is acknowledged at the slot's end.
    EXPECT_TRUE(queue.idleWorkActive);
    queue.acknowledgeConfiguration();
    std::lock_guard lock(shared.configurationMutex);
    EXPECT_FALSE(shared.configurationChanged);
    EXPECT_TRUE(shared.configurationSeen);
}

// The present thread reads the configuration before it shows a frame, so the wait for the shown
// frames must not hold the configuration.
TEST_F(WorkloadConfigurationUpdate, TheWaitForShownFramesLeavesTheConfigurationFree) {
    WorkloadConfiguration snapshot;
    std::thread workloadThread([&] { queue.updateConfiguration(snapshot); });
    // By now the workload thread waits for the second frame to be shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool configurationFree = eventually([&] {
        std::unique_lock lock(shared.configurationMutex, std::try_to_lock);
        return lock.owns_lock();
    });
    EXPECT_FALSE(targetsReleased());
    {
        std::lock_guard lock(shared.counterMutex);
        shared.frameCounters[shared.currentCounters].presentedFrames = 2;
    }
    shared.counterCondition.notify_all();
    workloadThread.join();
    EXPECT_TRUE(configurationFree);
    EXPECT_TRUE(targetsReleased());
}

TEST_F(WorkloadConfigurationUpdate, StoppingEndsTheWaitForThePresentThread) {
    WorkloadConfiguration snapshot;
    std::thread workloadThread([&] { queue.updateConfiguration(snapshot); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.stop();
    wakeUnder(shared.counterMutex, shared.counterCondition);
    workloadThread.join();
    EXPECT_TRUE(targetsReleased());
}

TEST_F(WorkloadScheduling, TheIdleThreadDispatchesAndNeverWaitsForTheWorker) {
    start(0);
    {
        std::lock_guard lock(queue->idleMutex);
        queue->idleWorkActive = true;
    }
    queue->idleCondition.notify_all();
    ASSERT_TRUE(eventually([&] { return queue->idleDispatches > 0; }));

    std::unique_lock workerLock(queue->workerMutex);
    // Once two rounds passed under the lock, no dispatch is under way.
    std::uint64_t rounds = queue->idleRounds;
    ASSERT_TRUE(eventually([&] { return queue->idleRounds >= rounds + 2; }));
    const std::uint64_t dispatches = queue->idleDispatches;
    rounds = queue->idleRounds;
    // The thread keeps going round without dispatching: it skips instead of waiting.
    ASSERT_TRUE(eventually([&] { return queue->idleRounds >= rounds + 5; }));
    EXPECT_EQ(queue->idleDispatches, dispatches);
    workerLock.unlock();
    EXPECT_TRUE(eventually([&] { return queue->idleDispatches > dispatches; }));
}

// Both threads on the recording mock: the frames the workload thread interpolates reach the
// screen one by one in the order they were drawn, and a newer workload cuts the current one's
// frames short on both sides. The GPU work is a hook that gives each target its texture.
class WorkloadAndPresentThreads : public ::testing::Test {
protected:
    void SetUp() override {
        commandQueue = device.createCommandQueue(RenderCommandListType::DIRECT);
        swapChain = commandQueue->createSwapChain(nullptr, 3, RenderFormat::B8G8R8A8_UNORM);
        presentWorker = std::make_unique<RenderWorker>(&device, "Present Graphics", RenderCommandListType::DIRECT);
        workloadWorker = std::make_unique<RenderWorker>(&device, "Workload Graphics", RenderCommandListType::DIRECT);
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
        // The framebuffer was drawn and shown before: its frames may be interpolated.
        Framebuffer& framebuffer = shared.framebufferManager.updateFramebuffer(FramebufferAddress, 2, 320, 240);
        framebuffer.contentType = Framebuffer::ColorContent;
        framebuffer.presented = true;
        shared.presentableFramebuffers = {FramebufferAddress};
        ordinaryTarget = shared.renderTargetManager.get({FramebufferAddress, 320, 2, RenderTarget::ColorType});
        ordinaryTarget->resize(workloadWorker.get(), 320, 240);

        PresentQueueSetup presentSetup;
        presentSetup.device = &device;
        presentSetup.swapChain = swapChain.get();
        presentSetup.presentWorker = presentWorker.get();
        presentSetup.sharedState = &shared;
        presentSetup.shaderLibrary = &library;
        presentSetup.graphicsAPI = 1;
        presentQueue->setup(presentSetup);

        queue = std::make_unique<WorkloadQueue>(clock);
        queue->processWorkloadHook = [this](const WorkloadFrame& frame) {
            const Workload& workload = queue->workloads[frame.currentFrame->workloadIndices.front()];
            RenderTarget* target = frame.target != nullptr ? frame.target : ordinaryTarget;
            target->resize(workloadWorker.get(), 320, 240);
            {
                std::lock_guard lock(drawnMutex);
                drawn.push_back(textureName(*target));
            }
            if (onFrame) {
                onFrame(workload.workloadId);
            }
        };
        startWorkloadThread(*queue, device, workloadWorker.get(), *presentQueue, shared, library);
    }

    void TearDown() override {
        queue.reset();
        presentQueue.reset();
    }

    static std::string textureName(const RenderTarget& target) {
        return dynamic_cast<const testing::MockObject&>(*target.texture).mockName();
    }

    // A game frame at 20 frames per second, after the present `presentId`.
    void commitWorkload(std::uint64_t id, std::uint64_t presentId) { commitGameFrame(*queue, id, presentId, 20); }

    void commitPresent(std::uint64_t id) {
        PresentRequest& request = presentQueue->requests[presentQueue->writeCursor];
        request.vi = testing::picture320x240(FramebufferAddress);
        request.presentId = id;
        ASSERT_TRUE(presentQueue->advanceWriteCursor());
    }

    // Waits until the present thread published `frames` presented frames of the current
    // counters: the interpolated frames it showed, or all of them once a request ended early.
    bool waitUntilPresented(std::uint32_t frames) {
        std::unique_lock lock(shared.counterMutex);
        return shared.counterCondition.wait_for(lock, std::chrono::seconds(20), [&] {
            return shared.frameCounters[shared.currentCounters].presentedFrames == frames;
        });
    }

    // The textures the present thread blitted, in order.
    std::vector<std::string> presentedTextures() {
        std::vector<std::string> names;
        for (const std::string& call : device.log().calls) {
            const std::size_t at = call.find("setTexture ");
            if (at != std::string::npos) {
                const std::size_t name = call.find(' ', at + 11) + 1;
                names.push_back(call.substr(name, call.find(' ', name) - name));
            }
        }
        return names;
    }

    ScriptedClock clock;
    MockRenderDevice device;
    std::unique_ptr<RenderCommandQueue> commandQueue;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> presentWorker;
    std::unique_ptr<RenderWorker> workloadWorker;
    ShaderLibrary library{false, false};
    SharedQueueState shared{0x800000};
    RenderTarget* ordinaryTarget = nullptr;
    std::unique_ptr<PresentQueue> presentQueue = std::make_unique<PresentQueue>();
    std::unique_ptr<WorkloadQueue> queue;
    std::function<void(std::uint64_t)> onFrame;
    std::mutex drawnMutex;
    std::vector<std::string> drawn;
};

TEST_F(WorkloadAndPresentThreads, InterpolatedFramesArePresentedInOrderUntilANewerWorkloadEndsThem) {
    // Workload 1 gives three frames at 60 per second: the ordinary target, then interpolation
    // targets 0 and 1. Present 1 shows all three, publishing the two interpolated ones.
    commitWorkload(1, 0);
    queue->waitForWorkloadId(1);
    queue->syncWithThread();
    commitPresent(1);
    ASSERT_TRUE(waitUntilPresented(2));

    // Workload 2 is still on its first frame when workload 3 arrives: it ends after target 0,
    // and present 2 ends with it instead of waiting for target 1.
    std::promise<void> firstFrame;
    std::promise<void> newerCommitted;
    std::shared_future<void> committed = newerCommitted.get_future().share();
    bool held = false;
    onFrame = [&](std::uint64_t id) {
        if (id == 2 && !held) {
            held = true;
            firstFrame.set_value();
            committed.wait();
        }
    };
    commitWorkload(2, 1);
    firstFrame.get_future().wait();
    commitPresent(2);
    commitWorkload(3, 2);
    newerCommitted.set_value();
    queue->waitForWorkloadId(3);
    queue->syncWithThread();
    commitPresent(3);
    ASSERT_TRUE(waitUntilPresented(2));
    presentQueue->waitForPresentId(3);
    // Both threads joined: the log is complete.
    queue.reset();
    presentQueue.reset();

    std::vector<std::string> expected;
    {
        std::lock_guard lock(drawnMutex);
        expected = drawn;
    }
    ASSERT_EQ(expected.size(), 8u);
    const std::string ordinary = textureName(*ordinaryTarget);
    for (std::size_t first : {0u, 3u, 5u}) {
        EXPECT_EQ(expected[first], ordinary) << first;
    }
    EXPECT_NE(expected[1], expected[2]);
    EXPECT_EQ(presentedTextures(), expected);
    EXPECT_TRUE(device.breaches().empty());
}

} // namespace
} // namespace Vaelo
