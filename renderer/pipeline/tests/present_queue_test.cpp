#include "vaelo/present_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "vaelo/inspector.h"
#include "vaelo/present_hook.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_chain.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/scripted_clock.h"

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
        setPresentHook(nullptr);
        setPresentChangeHook(nullptr);
        ShaderChain::setPresetPath("");
    }

    void start(TimeSource* clock = nullptr, const ShaderLibrary* library = nullptr) {
        PresentQueueSetup setup;
        setup.clock = clock;
        setup.shaderLibrary = library;
        setup.device = &device;
        setup.swapChain = swapChain.get();
        setup.presentWorker = worker.get();
        setup.sharedState = shared.get();
        setup.graphicsAPI = 1;
        presentQueue->setup(setup);
    }

    // Starts the thread as the program runs it for pictures at rest: the UI's hooks stand in (the
    // present hook counts the images drawn in `overlayDraws`, the change hook answers whether it has
    // something new to draw), the pictures are blitted with the blitter's shaders on the recording
    // device, and every read of the clock passes the last deadline, so presents never wait.
    void startWithOverlay(PresentChangeHook changeHook) {
        overlayDraws = 0;
        setPresentHook([](RenderCommandList*, RenderFramebuffer*) { ++overlayDraws; });
        setPresentChangeHook(changeHook);
        overlayClock.readStep = 20'000'000;
        blitLibrary.setupCommonShaders(&blitInterface, &device);
        start(&overlayClock, &blitLibrary);
    }

    // Fills the request at the write cursor and commits it.
    void commit(const VI& vi, std::uint64_t presentId, std::uint64_t workloadId = 0) {
        PresentRequest& request = presentQueue->requests[presentQueue->writeCursor];
        request.vi = vi;
        request.presentId = presentId;
        request.workloadId = workloadId;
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
    static inline std::atomic<int> overlayDraws = 0;
    Vaelo::testing::ScriptedClock overlayClock;
    testing::MockRenderInterface blitInterface;
    ShaderLibrary blitLibrary{false, false};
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

TEST_F(PresentQueueTest, PresentsComeNoCloserThanTheDisplayRefreshes) {
    // Requests come as fast as the test commits them; the clock moves only while the present
    // thread reads it (by `readStep`) or sleeps. Presents are spaced by `interval` at least, and
    // a request that comes later than that is shown without a wait.
    constexpr std::uint32_t noRate = 0;
    constexpr std::uint32_t unknownRate = 0xFFFFFFFF;
    struct Case {
        std::uint32_t displayRate;
        std::uint32_t targetRate;
        std::uint32_t gameFrameRate;
        std::int64_t readStep;
        std::int64_t interval;
        bool waits;
    };
    const Case cases[] = {
        {noRate, 0, 0, 1000, 1'000'000'000 / 60, true},
        {unknownRate, 0, 0, 1000, 1'000'000'000 / 60, true},
        {144, 0, 0, 1000, 1'000'000'000 / 144, true},
        // Interpolated frames beyond the game's rate: the target rate spaces them.
        {60, 120, 30, 1000, 1'000'000'000 / 120, true},
        {60, 60, 60, 1000, 1'000'000'000 / 60, true},
        // Every read moves the clock by more than a refresh: the deadlines have passed.
        {60, 0, 0, 20'000'000, 0, false},
    };
    constexpr int presents = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE("display " + std::to_string(c.displayRate) + " Hz, target " + std::to_string(c.targetRate) +
                     " Hz, game " + std::to_string(c.gameFrameRate) + " Hz, read step " + std::to_string(c.readStep));
        presentQueue = std::make_unique<PresentQueue>();
        device.log().calls.clear();
        shared->displayRefreshRate = c.displayRate;
        shared->targetRate = c.targetRate;
        shared->gameFrameRate = c.gameFrameRate;
        Vaelo::testing::ScriptedClock clock;
        clock.readStep = c.readStep;
        const std::int64_t start = clock.now;
        this->start(&clock);
        for (std::uint64_t id = 1; id <= presents; id++) {
            commit(VI(), id);
            presentQueue->waitForPresentId(id);
        }
        // Request 4 is published before its image is presented: the thread is joined first.
        presentQueue->shutdown();
        const std::int64_t lastPresent = presentQueue->lastPresentTime;
        finish();
        EXPECT_EQ(countCalls(device.log().calls, " present "), static_cast<std::size_t>(presents));
        EXPECT_EQ(clock.sleeps > 0, c.waits) << clock.sleeps << " sleeps";
        if (c.waits) {
            // Each wait ends at its deadline or a little after it: a 0.1 ms sleep or a few reads.
            const std::int64_t spaced = lastPresent - start;
            EXPECT_GE(spaced, (presents - 1) * c.interval);
            EXPECT_LT(spaced, (presents - 1) * c.interval + presents * 1'000'000);
        }
    }
    EXPECT_TRUE(device.breaches().empty());
}

TEST_F(PresentQueueTest, APictureAlreadyOnScreenIsNotDrawnAgainUntilSomethingChanges) {
    static std::atomic<bool> overlayChanged = false;
    overlayChanged = false;
    startWithOverlay([] { return overlayChanged.load(); });

    // Before the game runs the VI shows two boot framebuffers in turn; the renderer drew neither,
    // so each picture comes from the request's RDRAM copy. The copies here are shorter than a line:
    // the mock device decodes nothing, and the bytes still tell the pictures apart.
    const VI atA = visibleVI();
    VI atB = visibleVI();
    atB.origin += 0x40000;
    struct Step {
        const char* what;
        VI vi;
        std::uint8_t fill;
        bool overlayChanged;
        std::uint32_t windowWidth;
        bool drawn;
    };
    const Step steps[] = {
        {"the first picture", atA, 0x11, false, 0, true},
        {"the same picture from the other framebuffer", atB, 0x11, false, 0, false},
        {"and from the first again", atA, 0x11, false, 0, false},
        {"a new picture", atB, 0x22, false, 0, true},
        {"the UI has something new to draw", atA, 0x22, true, 0, true},
        {"the UI at rest again", atB, 0x22, false, 0, false},
        {"the window resized", atA, 0x22, false, 200, true},
        {"a VI that shows nothing: black", VI(), 0, false, 0, true},
        {"black again", VI(), 0, false, 0, false},
    };
    std::uint64_t id = 0;
    std::size_t presents = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        overlayChanged = step.overlayChanged;
        if (step.windowWidth != 0) {
            static_cast<MockRenderSwapChain*>(swapChain.get())->setWindowSize(step.windowWidth, 100);
        }
        const int drawsBefore = overlayDraws;
        presentQueue->requests[presentQueue->writeCursor].rdramCopy.assign(16, step.fill);
        commit(step.vi, ++id);
        // Kept or drawn, the request is published; once the thread lets go of it, its present is done.
        presentQueue->waitForPresentId(id);
        presentQueue->syncWithThread();
        const std::size_t now = countCalls(device.log().calls, " present ");
        EXPECT_EQ(now - presents, step.drawn ? 1u : 0u);
        EXPECT_EQ(overlayDraws - drawsBefore, step.drawn ? 1 : 0);
        presents = now;
    }
    finish();
    EXPECT_TRUE(device.breaches().empty());
}

TEST_F(PresentQueueTest, ATargetAlreadyOnScreenIsNotDrawnAgainUntilSomethingChanges) {
    // As above, for pictures the renderer drew: the framebuffers at the VI origin have render
    // targets with textures. The UI never has anything new to draw here.
    constexpr std::uint32_t otherAddress = framebufferAddress + 0x40000;
    RenderTarget* targets[2] = {};
    for (int i = 0; i < 2; i++) {
        const std::uint32_t address = i == 0 ? framebufferAddress : otherAddress;
        Framebuffer& framebuffer = shared->framebufferManager.updateFramebuffer(address, 2, 320, 240);
        framebuffer.contentType = Framebuffer::ColorContent;
        targets[i] = shared->renderTargetManager.get({address, 320, 2, RenderTarget::ColorType}, true);
        targets[i]->resize(worker.get(), 320, 240);
    }
    shared->presentableFramebuffers = {otherAddress, framebufferAddress};
    // Each request shows the framebuffer at its VI origin, not the newest one a recent VI showed.
    shared->enhancementConfig.presentationMode = EnhancementConfiguration::PresentationMode::Console;
    shared->interpolationTargets.push_back(
        std::make_unique<RenderTarget>(0, RenderTarget::ColorType, RenderMultisampling(), false));
    startWithOverlay([] { return false; });

    const VI atA = visibleVI();
    VI atB = visibleVI();
    atB.origin += otherAddress - framebufferAddress;
    // What the test changes between requests, while the thread waits for the next one.
    const auto setFiltering = [&](UserConfiguration::Filtering filtering) {
        std::lock_guard lock(shared->configurationMutex);
        shared->userConfig.filtering = filtering;
    };
    const auto setFrames = [&](std::uint32_t total) {
        std::lock_guard lock(shared->counterMutex);
        FrameCounters& counters = shared->frameCounters[0];
        counters = {};
        counters.totalFrames = total;
        // The interpolated frame is there already: the request does not wait for it.
        counters.renderedFrames = total > 1 ? total - 1 : 0;
    };
    const auto nothing = [] {};
    struct Step {
        const char* what;
        std::function<void()> change;
        bool atOther;
        std::uint64_t workloadId;
        std::size_t presents;
    };
    const Step steps[] = {
        {"A's target", nothing, false, 1, 1},
        {"A's target again", nothing, false, 1, 0},
        {"B's target", nothing, true, 1, 1},
        {"A's target once B was shown", nothing, false, 1, 1},
        {"A's target made anew",
         [&] {
             std::lock_guard lock(shared->frameMutex);
             targets[0]->resize(worker.get(), 640, 480);
         },
         false, 1, 1},
        {"a later workload, which may have drawn into the target", nothing, false, 2, 1},
        {"that workload again", nothing, false, 2, 0},
        {"another filtering", [&] { setFiltering(UserConfiguration::Filtering::Linear); }, false, 2, 1},
        {"the same filtering", nothing, false, 2, 0},
        {"the inspector opened",
         [&] {
             std::lock_guard lock(presentQueue->inspectorMutex);
             presentQueue->inspector = std::make_unique<Inspector>(&device, nullptr, 99, nullptr);
         },
         false, 2, 1},
        {"the inspector still open", nothing, false, 2, 1},
        {"the inspector closed: its last drawing is on screen",
         [&] {
             std::lock_guard lock(presentQueue->inspectorMutex);
             presentQueue->inspector.reset();
         },
         false, 2, 1},
        {"with the inspector gone", nothing, false, 2, 0},
        // The preset library is not beside this program: nothing is drawn through the preset.
        {"a preset chosen that cannot be drawn", [] { ShaderChain::setPresetPath("crt.slangp"); }, false, 2, 0},
        {"interpolated frames", [&] { setFrames(2); }, false, 2, 2},
        {"one frame of the same picture", [&] { setFrames(1); }, false, 2, 1},
        {"that frame again", nothing, false, 2, 0},
    };
    std::uint64_t id = 0;
    std::size_t presents = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const int drawsBefore = overlayDraws;
        commit(step.atOther ? atB : atA, ++id, step.workloadId);
        presentQueue->waitForPresentId(id);
        presentQueue->syncWithThread();
        const std::size_t now = countCalls(device.log().calls, " present ");
        EXPECT_EQ(now - presents, step.presents);
        EXPECT_EQ(static_cast<std::size_t>(overlayDraws - drawsBefore), step.presents);
        presents = now;
    }
    finish();
    EXPECT_TRUE(device.breaches().empty());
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
