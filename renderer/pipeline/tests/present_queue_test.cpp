#include "vaelo/present_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "vaelo/present_hook.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {

using testing::MockRenderDevice;
using testing::MockRenderSwapChain;

constexpr std::uint32_t framebufferAddress = 0x100000;

// A 320 x 240 16-bit picture at framebufferAddress.
VI visibleVI() {
    VI vi;
    vi.status = 0x2;
    vi.width = 320;
    vi.origin = framebufferAddress + 640;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScaleRegister = 0x200;
    vi.yScaleRegister = 0x400;
    return vi;
}

std::size_t countCalls(const std::vector<std::string>& calls, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& call) { return call.find(text) != std::string::npos; }));
}

class PresentQueueTest : public ::testing::Test {
protected:
    PresentQueueTest() {
        queue = device.createCommandQueue(RenderCommandListType::DIRECT);
        swapChain = queue->createSwapChain(nullptr, 3, RenderFormat::B8G8R8A8_UNORM);
        worker = std::make_unique<RenderWorker>(&device, "Present Graphics", RenderCommandListType::DIRECT);
    }

    ~PresentQueueTest() override {
        presentQueue.reset();
        shared.reset();
        worker.reset();
        swapChain.reset();
        queue.reset();
    }

    void start() {
        PresentQueueSetup setup;
        setup.device = &device;
        setup.swapChain = swapChain.get();
        setup.presentWorker = worker.get();
        setup.sharedState = shared.get();
        setup.graphicsAPI = 1;
        presentQueue->setup(setup);
    }

    // Fills the request at the write cursor and commits it.
    void commit(const VI& vi, std::uint64_t presentId) {
        PresentRequest& request = presentQueue->requests[presentQueue->writeCursor];
        request.vi = vi;
        request.presentId = presentId;
        ASSERT_TRUE(presentQueue->advanceWriteCursor());
    }

    // Waits, for a generous while, until the predicate on the counters holds.
    bool waitForCounters(const std::function<bool(const FrameCounters&)>& predicate) {
        std::unique_lock lock(shared->counterMutex);
        return shared->counterCondition.wait_for(lock, std::chrono::seconds(20),
                                                 [&] { return predicate(shared->frameCounters[0]); });
    }

    // Stops the thread; the log is complete afterwards.
    std::vector<std::string> finish() {
        presentQueue.reset();
        return device.log().calls;
    }

    MockRenderDevice device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<SharedQueueState> shared = std::make_unique<SharedQueueState>(0x800000);
    std::unique_ptr<PresentQueue> presentQueue = std::make_unique<PresentQueue>();
};

TEST_F(PresentQueueTest, MinimisedWindowSkipsRequestsButPublishesThem) {
    static_cast<MockRenderSwapChain*>(swapChain.get())->setWindowSize(0, 0);
    shared->frameCounters[0].totalFrames = 2;
    start();
    for (std::uint64_t id = 1; id <= 3; id++) {
        commit(visibleVI(), id);
    }
    presentQueue->waitForPresentId(3);
    EXPECT_EQ(presentQueue->presentedId, 3u);
    EXPECT_TRUE(waitForCounters([](const FrameCounters& counters) { return counters.presentedFrames == 2; }));
    const std::vector<std::string> calls = finish();
    EXPECT_EQ(countCalls(calls, " present "), 0u);
    EXPECT_TRUE(device.breaches().empty());
}

TEST_F(PresentQueueTest, InvisibleVIPresentsABlackFrameAndAFourthCommitWaitsForARelease) {
    static bool hookCalled = false;
    setPresentHook([](RenderCommandList* list, RenderFramebuffer* framebuffer) {
        hookCalled = list != nullptr && framebuffer != nullptr;
    });
    start();
    std::unique_lock held(presentQueue->presentMutex);
    commit(VI(), 1);
    // The thread took request 1 and waits for the present mutex; the ring then holds three more.
    while (true) {
        std::lock_guard lock(presentQueue->ringMutex);
        if (presentQueue->readCursor == 1) {
            break;
        }
    }
    commit(VI(), 2);
    commit(VI(), 3);
    std::atomic<bool> fourthCommitted = false;
    std::thread producer([&] {
        PresentRequest& request = presentQueue->requests[presentQueue->writeCursor];
        request.presentId = 4;
        presentQueue->advanceWriteCursor();
        fourthCommitted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourthCommitted);
    held.unlock();
    producer.join();
    EXPECT_TRUE(fourthCommitted);
    presentQueue->waitForPresentId(4);
    const std::vector<std::string> calls = finish();
    setPresentHook(nullptr);
    // Request 2 had newer ones queued behind it and was dropped (3 too, unless the thread reached
    // it before request 4 was committed); 1 and 4 were shown, black.
    const std::size_t presents = countCalls(calls, " present ");
    EXPECT_GE(presents, 2u);
    EXPECT_LE(presents, 3u);
    EXPECT_EQ(countCalls(calls, "clearColor 0 (0,0,0,1)"), presents);
    EXPECT_EQ(countCalls(calls, "drawInstanced"), 0u);
    EXPECT_TRUE(hookCalled);
    EXPECT_TRUE(device.breaches().empty());
}

TEST_F(PresentQueueTest, InterpolatedFramesFollowTheCountersUntilTheFinalFrame) {
    Framebuffer& framebuffer = shared->framebufferManager.updateFramebuffer(framebufferAddress, 2, 320, 240);
    framebuffer.contentType = Framebuffer::ColorContent;
    shared->presentableFramebuffers = {framebufferAddress};
    // The targets stay without textures: only the order of the frames is under test here.
    for (int i = 0; i < 2; i++) {
        shared->interpolationTargets.push_back(
            std::make_unique<RenderTarget>(0, RenderTarget::ColorType, RenderMultisampling(), false));
    }
    shared->frameCounters[0].totalFrames = 3;
    const VI vi = visibleVI();
    ASSERT_EQ(vi.framebufferAddress(), framebufferAddress);
    start();
    commit(vi, 1);

    // The first image comes from the ordinary target and publishes the request.
    presentQueue->waitForPresentId(1);
    EXPECT_TRUE(framebuffer.presented);
    {
        std::lock_guard lock(shared->counterMutex);
        EXPECT_EQ(shared->frameCounters[0].presentedFrames, 0u);
        shared->frameCounters[0].renderedFrames = 1;
    }
    shared->counterCondition.notify_all();
    // Interpolation target 0 is shown next.
    EXPECT_TRUE(waitForCounters([](const FrameCounters& counters) { return counters.presentedFrames == 1; }));
    // Target 1 will not be rendered: the request ends and counts every frame presented.
    {
        std::lock_guard lock(shared->counterMutex);
        shared->frameCounters[0].finalFrame = true;
    }
    shared->counterCondition.notify_all();
    EXPECT_TRUE(waitForCounters([](const FrameCounters& counters) { return counters.presentedFrames == 3; }));
    const std::vector<std::string> calls = finish();
    EXPECT_EQ(countCalls(calls, " present "), 2u);
    EXPECT_TRUE(device.breaches().empty());
}

TEST_F(PresentQueueTest, SkipBufferingShowsTheNewestFramebufferARecentVIShowed) {
    // Two framebuffers the workload side drew; B newest. The VI showed B once, then points at A.
    constexpr std::uint32_t older = framebufferAddress;
    constexpr std::uint32_t newer = framebufferAddress + 0x40000;
    Framebuffer& a = shared->framebufferManager.updateFramebuffer(older, 2, 320, 240);
    Framebuffer& b = shared->framebufferManager.updateFramebuffer(newer, 2, 320, 240);
    shared->presentableFramebuffers = {newer, older};
    VI atOlder = visibleVI();
    VI atNewer = visibleVI();
    atNewer.origin += newer - older;
    struct Case {
        EnhancementConfiguration::PresentationMode mode;
        bool newerShown;
    };
    const Case cases[] = {
        {EnhancementConfiguration::PresentationMode::SkipBuffering, true},
        {EnhancementConfiguration::PresentationMode::Console, false},
    };
    start();
    std::uint64_t id = 0;
    commit(atNewer, ++id);
    presentQueue->waitForPresentId(id);
    EXPECT_TRUE(b.presented);
    for (const Case& c : cases) {
        {
            std::lock_guard lock(shared->configurationMutex);
            shared->enhancementConfig.presentationMode = c.mode;
        }
        commit(atOlder, ++id);
        presentQueue->waitForPresentId(id);
        std::lock_guard lock(shared->renderTargetMutex);
        EXPECT_EQ(b.presented, c.newerShown) << static_cast<int>(c.mode);
        EXPECT_EQ(a.presented, !c.newerShown) << static_cast<int>(c.mode);
    }
}

TEST(PresentQueueSetupTest, PresentWaitOnlyWhereOfferedAndNotOnNvidiaVulkanWithSeveralMonitors) {
    struct Case {
        bool offered;
        std::uint32_t api;
        std::uint32_t vendor;
        int monitors;
        bool expected;
    };
    static int monitors = 1;
    const Case cases[] = {
        {false, 1, 0x1002, 1, false}, {true, 1, 0x1002, 2, true}, {true, 1, 0x10DE, 1, true},
        {true, 1, 0x10DE, 2, false},  {true, 0, 0x10DE, 2, true},
    };
    for (const Case& c : cases) {
        MockRenderDevice device;
        device.capabilities.presentWait = c.offered;
        device.description.vendorId = c.vendor;
        monitors = c.monitors;
        PresentQueue queue;
        queue.setupRecord.device = &device;
        queue.setupRecord.graphicsAPI = c.api;
        queue.setupRecord.monitorCount = [] { return monitors; };
        EXPECT_EQ(queue.checkPresentWait(), c.expected)
            << c.offered << " " << c.api << " " << c.vendor << " " << c.monitors;
    }
}

} // namespace
} // namespace Vaelo
