// The screen update while the debugger holds the frame: the game editor runs once both queues are
// idle, and what it changes is stamped into the repeated workload and request; the free camera is
// stamped like the view block. Once on the recording device without queue threads, and once with
// the workload and present threads running, where the editor rewrites the tint words the
// workload thread reads (a suite for the thread sanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "vaelo/game_editor_entry.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_worker.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace state_pause {

constexpr std::uint32_t ColorAddress = 0x100000;

// The editor a test installs: the State's game editor is a plain function.
std::function<void(State&)>* installedEditor = nullptr;

void runInstalledEditor(State& state) {
    (*installedEditor)(state);
}

// Installs `editor` as the State's game editor while it exists.
class EditorInstallation {
public:
    explicit EditorInstallation(std::function<void(State&)> editor) : editor_(std::move(editor)) {
        installedEditor = &editor_;
        setGameEditor(runInstalledEditor);
    }
    ~EditorInstallation() {
        setGameEditor(nullptr);
        installedEditor = nullptr;
    }
    EditorInstallation(const EditorInstallation&) = delete;
    EditorInstallation& operator=(const EditorInstallation&) = delete;

private:
    std::function<void(State&)> editor_;
};

// Three fills of a 16-bit framebuffer into the workload being filled.
void addFills(testing::StateHarness& harness) {
    Workload& workload = harness.workload();
    workload.addFramebufferPair(ColorAddress, 0, 2, 320, 0);
    FramebufferPair& pair = workload.pairs[workload.currentFramebufferPairIndex()];
    pair.addProjection(0, Projection::Rectangle);
    for (std::uint32_t i = 0; i < 3; i++) {
        DrawCall call;
        call.otherModeH = DrawCall::cycleFill << 20;
        call.rect = FixedRect(0, 0, 60, 60);
        call.triangleCount = 1;
        pair.addDrawCall(call);
        workload.drawCallCount++;
    }
    pair.drawnRect = FixedRect(0, 0, 64, 64);
}

class PausedScreenUpdate : public ::testing::Test {
protected:
    void SetUp() override { harness.userConfig.developerMode = true; }

    State& state() { return *harness.state; }

    testing::MockRenderDevice device;
    testing::StateHarness harness{&device};
};

TEST_F(PausedScreenUpdate, EditorRunsBeforeTheRepeatIsStampedAndMayResume) {
    const VI vi = testing::picture320x240(ColorAddress);
    state().fullSync();
    harness.releaseQueues();
    state().updateScreen(vi, false);
    harness.releaseQueues();

    int editorRuns = 0;
    EditorInstallation editor([&](State& s) {
        editorRuns++;
        s.debugger.viewDrawCall = 7;
        s.debugger.camera.enabled = true;
        s.debugger.camera.view(3, 0) = 5.0f;
    });
    // Full syncs run the editor too; only the paused screen update is counted here.
    state().debugger.paused = true;
    const std::uint64_t presentsBefore = state().presentId;
    state().updateScreen(vi, false);
    EXPECT_EQ(editorRuns, 1);
    const Workload& repeated = harness.workloadQueue->workloads[harness.workloadQueue->previousIndex()];
    EXPECT_TRUE(repeated.repeat);
    EXPECT_EQ(repeated.partial.lastCallIndex, 7);
    EXPECT_TRUE(repeated.freeCamera.enabled);
    EXPECT_EQ(repeated.freeCamera.view(3, 0), 5.0f);
    EXPECT_EQ(state().presentId, presentsBefore + 1) << "only the repeated request";

    // The screen updates of a full sync are not held.
    harness.releaseQueues();
    state().updateScreen(vi, true);
    EXPECT_EQ(editorRuns, 1);

    // Without developer mode the editor does not run, but the frame is still held.
    harness.userConfig.developerMode = false;
    harness.releaseQueues();
    state().updateScreen(vi, false);
    EXPECT_EQ(editorRuns, 1);
    EXPECT_EQ(state().presentId, presentsBefore + 3);

    // An editor that resumes lets the same update go on as an ordinary one.
    harness.userConfig.developerMode = true;
    harness.releaseQueues();
    EditorInstallation resume([&](State& s) {
        editorRuns++;
        s.debugger.paused = false;
    });
    const std::uint64_t workloads = state().workloadId;
    VI changed = vi;
    changed.origin += 640;
    state().updateScreen(changed, false);
    EXPECT_EQ(editorRuns, 2);
    EXPECT_EQ(state().workloadId, workloads + 1) << "the last workload was repeated once";
    EXPECT_EQ(state().lastVI, changed) << "then the VI change was taken";
}

TEST_F(PausedScreenUpdate, FullSyncStampsTheFreeCamera) {
    FreeCamera& camera = state().debugger.camera;
    camera.enabled = true;
    camera.view = translationMatrix({1.0f, 2.0f, 3.0f, 0.0f});
    camera.inverseView = translationMatrix({-1.0f, -2.0f, -3.0f, 0.0f});
    camera.projection(2, 3) = -1.0f;
    camera.nearPlane = 2.0f;
    camera.farPlane = 30.0f;
    camera.fieldOfView = 1.25f;
    state().fullSync();
    const FreeCamera& stamped = harness.committedWorkload().freeCamera;
    EXPECT_TRUE(stamped.enabled);
    EXPECT_EQ(stamped.targetIndex, 0u);
    EXPECT_EQ(stamped.view, camera.view);
    EXPECT_EQ(stamped.inverseView, camera.inverseView);
    EXPECT_EQ(stamped.projection, camera.projection);
    EXPECT_EQ(stamped.nearPlane, 2.0f);
    EXPECT_EQ(stamped.farPlane, 30.0f);
    EXPECT_EQ(stamped.fieldOfView, 1.25f);
}

// Both queue threads on the recording device; the workload thread's processing is a hook that
// reads the tint words of the workload it draws.
class PausedScreenUpdateThreads : public ::testing::Test {
protected:
    void SetUp() override {
        harness.userConfig.developerMode = true;
        commandQueue = device.createCommandQueue(RenderCommandListType::DIRECT);
        swapChain = commandQueue->createSwapChain(nullptr, 3, RenderFormat::B8G8R8A8_UNORM);
        presentWorker = std::make_unique<RenderWorker>(&device, "Present Graphics", RenderCommandListType::DIRECT);
        workloadWorker = std::make_unique<RenderWorker>(&device, "Workload Graphics", RenderCommandListType::DIRECT);

        PresentQueueSetup presentSetup;
        presentSetup.device = &device;
        presentSetup.swapChain = swapChain.get();
        presentSetup.presentWorker = presentWorker.get();
        presentSetup.workloadQueue = harness.workloadQueue.get();
        presentSetup.sharedState = harness.sharedQueueState.get();
        presentSetup.shaderLibrary = harness.shaderLibrary.get();
        presentSetup.graphicsAPI = 1;
        harness.presentQueue->setup(presentSetup);

        WorkloadQueue& queue = *harness.workloadQueue;
        queue.processWorkloadHook = [this, &queue](const WorkloadFrame& frame) {
            const Workload& workload = queue.workloads[frame.currentFrame->workloadIndices.front()];
            std::uint64_t sum = 0;
            for (std::uint32_t k = 0; k < workload.pairCount; k++) {
                const Projection& projection = workload.pairs[k].projections[0];
                for (std::uint32_t c = 0; c < projection.drawCallCount; c++) {
                    sum += projection.drawCalls[c].highlightColor;
                }
            }
            tintSum = sum;
            frames++;
        };
        WorkloadQueueSetup setup;
        setup.device = &device;
        setup.worker = workloadWorker.get();
        setup.presentQueue = harness.presentQueue.get();
        setup.sharedState = harness.sharedQueueState.get();
        setup.shaderLibrary = harness.shaderLibrary.get();
        queue.setup(setup);
    }

    void TearDown() override {
        harness.workloadQueue->shutdown();
        harness.presentQueue->shutdown();
    }

    State& state() { return *harness.state; }

    testing::MockRenderDevice device;
    testing::StateHarness harness{&device};
    std::unique_ptr<RenderCommandQueue> commandQueue;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> presentWorker;
    std::unique_ptr<RenderWorker> workloadWorker;
    std::atomic<std::uint64_t> tintSum = 0;
    std::atomic<std::uint32_t> frames = 0;
};

TEST_F(PausedScreenUpdateThreads, EditorWritesTintsOnlyWhileTheQueuesAreIdle) {
    const VI vi = testing::picture320x240(ColorAddress);
    addFills(harness);
    state().fullSync();
    state().updateScreen(vi, true);
    state().debugger.paused = true;

    std::uint32_t tint = 0;
    bool idleAtEdit = true;
    EditorInstallation editor([&](State& s) {
        // The last workload, as the debugger tab sees it: every call gets a new tint word.
        WorkloadQueue& queue = *s.setupInfo.workloadQueue;
        {
            // The workload thread has drawn the last stamped workload and is not drawing now.
            std::lock_guard lock(queue.completedMutex);
            idleAtEdit = idleAtEdit && queue.completedId >= s.workloadId;
        }
        if (queue.processingMutex.try_lock()) {
            queue.processingMutex.unlock();
        } else {
            idleAtEdit = false;
        }
        Workload& workload = queue.workloads[queue.previousIndex()];
        tint++;
        Projection& projection = workload.pairs[0].projections[0];
        for (std::uint32_t c = 0; c < projection.drawCallCount; c++) {
            projection.drawCalls[c].highlightColor = tint;
        }
    });
    constexpr std::uint32_t updates = 20;
    for (std::uint32_t i = 0; i < updates; i++) {
        state().updateScreen(vi, false);
    }
    harness.workloadQueue->waitForWorkloadId(state().workloadId);
    harness.workloadQueue->syncWithThread();
    EXPECT_EQ(tint, updates);
    EXPECT_TRUE(idleAtEdit);
    // The last repeat was drawn with the last tints.
    EXPECT_EQ(tintSum.load(), 3u * updates);
    EXPECT_GE(frames.load(), updates);
}

TEST_F(PausedScreenUpdateThreads, AViewedPairsImageIsPresentedInPlaceOfTheVIs) {
    constexpr std::uint32_t colorImage = 0x200000;
    constexpr std::uint32_t depthImage = 0x300000;
    SharedQueueState& shared = *harness.sharedQueueState;
    Framebuffer* shownByVI = nullptr;
    {
        std::lock_guard lock(shared.renderTargetMutex);
        shownByVI = &shared.framebufferManager.updateFramebuffer(ColorAddress, 2, 320, 240);
        shared.framebufferManager.updateFramebuffer(colorImage, 2, 320, 240);
        shared.framebufferManager.updateFramebuffer(depthImage, 2, 320, 240);
        shared.presentableFramebuffers = {ColorAddress, colorImage, depthImage};
    }
    PresentQueue& presentQueue = *harness.presentQueue;
    // The debugger views pair 0's colour image, then its depth image, then the VI's picture.
    const std::pair<std::int32_t, std::uint32_t> views[] = {{0, colorImage}, {0, depthImage}, {-1, ColorAddress}};
    for (const auto& [pair, shown] : views) {
        state().debugger.viewFramebuffer = pair;
        state().debugger.viewAddress = pair >= 0 ? shown : depthImage;
        PresentRequest& request = presentQueue.requests[presentQueue.writeCursor];
        request.vi = testing::picture320x240(ColorAddress);
        state().fillPresentHeader(&request, false);
        ASSERT_TRUE(presentQueue.advanceWriteCursor());
        presentQueue.waitForPresentId(state().presentId);
        std::lock_guard lock(shared.renderTargetMutex);
        EXPECT_TRUE(shared.framebufferManager.findFramebuffer(shown)->presented) << std::hex << shown;
        if (shown != ColorAddress) {
            EXPECT_FALSE(shownByVI->presented) << std::hex << shown;
        }
    }
}

} // namespace state_pause
} // namespace
} // namespace Vaelo
