// A whole frame on a real window, run under Xvfb (xvfb-run), where lavapipe presents through
// X11 and the window's pixels are read back from the X server: a display list interpreted on
// this thread as the Gfx Thread would, full sync handing the workload to the workload thread,
// which draws it, and a VI update whose present the present thread shows.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "../tests/ucode_test_support.h"
#include "vaelo/interpreter.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/game_list_encoders.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/test_window.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/window_pixels.h"
#include "vaelo/viewport_scale.h"

namespace Vaelo {
namespace {

// Wider than 4:3, so that the picture sits between black bars.
constexpr int windowWidth = 200;
constexpr int windowHeight = 120;

constexpr std::uint32_t ucodeText = 0x700000;
constexpr std::uint32_t ucodeData = 0x710000;
constexpr std::uint32_t listAddress = 0x010000;
constexpr std::uint32_t framebufferAddress = 0x100000;
constexpr std::uint32_t fillCycle = 3u << 20;
// Two opaque RGBA5551 pixels each.
constexpr std::uint32_t greenFill = 0x07C107C1;
constexpr std::uint32_t blueFill = 0x003F003F;

class FrameOnX11 : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        testing::openTestWindow("Vaelo frame", windowWidth, windowHeight, window);
        if (HasFatalFailure()) {
            return;
        }
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        RenderDevice* device = vulkan->device.get();
        harness = std::make_unique<testing::StateHarness>(device, vulkan->renderInterface.get());

        // The two threads the renderer application starts, on workers of their own.
        presentWorker = std::make_unique<RenderWorker>(device, "Present Graphics", RenderCommandListType::DIRECT);
        swapChain = presentWorker->commandQueue->createSwapChain(window, 3, RenderFormat::B8G8R8A8_UNORM);
        PresentQueueSetup presentSetup;
        presentSetup.device = device;
        presentSetup.swapChain = swapChain.get();
        presentSetup.presentWorker = presentWorker.get();
        // Each present waits for the workload it follows, as in the renderer application.
        presentSetup.workloadQueue = harness->workloadQueue.get();
        presentSetup.sharedState = harness->sharedQueueState.get();
        presentSetup.shaderLibrary = harness->shaderLibrary.get();
        presentSetup.graphicsAPI = 1;
        harness->presentQueue->setup(presentSetup);
        harness->startWorkloadThread(device);

        // The interpreter of a graphics task whose microcode the database calls F3DEX2.
        State& state = *harness->state;
        state.setupInfo.interpreter = &interpreter;
        interpreter.setState(&state);
        const testing::SyntheticUCode ucode =
            testing::writeSyntheticUCode(harness->rdram, ucodeText, ucodeData, "F3DEX2.fifo 2.08", 1);
        testing::useSyntheticDatabase(interpreter.gbiManager, {ucode});
        state.rsp->reset();
        interpreter.loadUCodeGBI(ucodeText, ucodeData, true);
        // And the RDP's own command buffers.
        state.rdp->setGBI(interpreter.gbiManager.getRDPGBI());
    }

    void TearDown() override {
        if (harness != nullptr) {
            // The threads stop before the workers and the swap chain they use go; each waits on
            // the other's queue, so both end before either queue is freed.
            harness->presentQueue->shutdown();
            harness->workloadQueue->shutdown();
            harness->workloadQueue.reset();
            harness->presentQueue.reset();
        }
        swapChain.reset();
        presentWorker.reset();
        harness.reset();
        vulkan.reset();
        testing::closeTestWindow(window);
        VulkanTest::TearDown();
    }

    void run(const testing::DisplayListBuilder& list) {
        harness->rdram.writeWords(listAddress, list.words());
        interpreter.processDisplayLists(listAddress,
                                        reinterpret_cast<DisplayList*>(harness->rdram.data() + listAddress));
    }

    // Raw RDP commands, as the RDP's command buffer holds them.
    void runRDP(const testing::DisplayListBuilder& list) {
        harness->rdram.writeWords(listAddress, list.words());
        auto* begin = reinterpret_cast<DisplayList*>(harness->rdram.data() + listAddress);
        interpreter.processRDPLists(listAddress, begin, begin + list.words().size() / 2);
    }

    // A frame that fills the whole 320 x 240 framebuffer with `fill`.
    static testing::DisplayListBuilder fillFrame(std::uint32_t fill) {
        testing::DisplayListBuilder list(testing::RDPNumbering::Raw);
        list.setColorImage(0, 2, 320, framebufferAddress)
            .setOtherMode(fillCycle, 0)
            .setScissor(0, 0, 0, 320 * 4, 240 * 4)
            .setFillColor(fill)
            .fillRectangle(0, 0, 319 * 4, 239 * 4)
            .fullSync();
        return list;
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<testing::StateHarness> harness;
    std::unique_ptr<RenderWorker> presentWorker;
    std::unique_ptr<RenderSwapChain> swapChain;
    Interpreter interpreter;
};

TEST_F(FrameOnX11, AFilledFramebufferReachesTheWindowLetterboxed) {
    // The game's frame: a 320 x 240 16-bit framebuffer filled green, then the full sync.
    testing::DisplayListBuilder list;
    list.setColorImage(0, 2, 320, framebufferAddress)
        .setOtherMode(fillCycle, 0)
        .setScissor(0, 0, 0, 320 * 4, 240 * 4)
        .setFillColor(greenFill)
        .fillRectangle(0, 0, 319 * 4, 239 * 4)
        .fullSync();
    testing::append(list, {testing::endList(testing::f3dex2::EndDisplayList)});
    run(list);
    State& state = *harness->state;
    ASSERT_EQ(state.workloadId, 1u) << "the full sync handed one workload over";
    harness->workloadQueue->waitForWorkloadId(state.workloadId);

    // The VI shows that framebuffer.
    const VI vi = testing::picture320x240(framebufferAddress);
    state.updateScreen(vi, false);
    harness->presentQueue->waitForPresentId(state.presentId);

    // Where the picture lands in the window.
    RenderViewport viewport;
    RenderRect scissor;
    float2 scaledSize;
    computeViewportScale(swapChain.get(), vi, float2{1.0f, 1.0f}, 1, viewport, scissor, scaledSize, windowWidth,
                         windowHeight);
    const int left = static_cast<int>(viewport.x);
    const int right = static_cast<int>(viewport.x + viewport.width);
    ASSERT_GT(left, 2);
    ASSERT_LT(right, windowWidth - 2);
    EXPECT_EQ(testing::waitForWindowPixel(window, windowWidth / 2, windowHeight / 2, 0x00FF00), 0x00FF00u);
    EXPECT_EQ(testing::windowPixel(window, left + 1, windowHeight / 2), 0x00FF00u);
    EXPECT_EQ(testing::windowPixel(window, right - 2, 10), 0x00FF00u);
    EXPECT_EQ(testing::windowPixel(window, left - 2, windowHeight / 2), 0x000000u);
    EXPECT_EQ(testing::windowPixel(window, right + 1, windowHeight / 2), 0x000000u);
    expectNoValidationMessages();
}

TEST_F(FrameOnX11, WithoutRenderToRAMEveryFrameReachesTheWindow) {
    // RDRAM never receives the frames: the window shows them from the render targets, each new
    // one though the VI stays.
    harness->emulatorConfig.framebufferRenderToRAM = false;
    State& state = *harness->state;
    const VI vi = testing::picture320x240(framebufferAddress);
    for (const auto& [fill, pixel] : {std::pair{greenFill, 0x00FF00ul}, {blueFill, 0x0000FFul}}) {
        runRDP(fillFrame(fill));
        harness->workloadQueue->waitForWorkloadId(state.workloadId);
        state.updateScreen(vi, false);
        harness->presentQueue->waitForPresentId(state.presentId);
        EXPECT_EQ(testing::waitForWindowPixel(window, windowWidth / 2, windowHeight / 2, pixel), pixel);
    }
    expectNoValidationMessages();
}

TEST_F(FrameOnX11, InterpolatedFramesOfAFramebufferTheCPURewritesReachTheWindow) {
    // 20 game frames a second shown at 60: the workload thread draws each frame three times
    // (into the framebuffer's target, then two interpolation targets) while the present thread
    // shows them. Between frames the CPU rewrites half the shown framebuffer in RDRAM, so each
    // frame's first display list drops its record and the workload thread makes it anew.
    {
        SharedQueueState& shared = *harness->sharedQueueState;
        std::lock_guard lock(shared.configurationMutex);
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
    }
    State& state = *harness->state;
    const VI vi = testing::picture320x240(framebufferAddress);
    constexpr std::uint32_t fills[] = {greenFill, blueFill};
    constexpr std::uint32_t frames = 8;
    for (std::uint32_t frame = 0; frame < frames; frame++) {
        if (frame >= 2) {
            std::memset(harness->rdram.data() + framebufferAddress, 0x11, 320 * 2 * 120);
        }
        state.setFramerateOverride(20);
        runRDP(fillFrame(fills[frame % 2]));
        state.updateScreen(vi, false);
        harness->presentQueue->waitForPresentId(state.presentId);
    }
    const unsigned long last = (frames - 1) % 2 == 0 ? 0x00FF00ul : 0x0000FFul;
    EXPECT_EQ(testing::waitForWindowPixel(window, windowWidth / 2, windowHeight / 2, last), last);
    // Frames were interpolated.
    {
        SharedQueueState& shared = *harness->sharedQueueState;
        std::lock_guard lock(shared.renderTargetMutex);
        EXPECT_EQ(shared.interpolationTargets.size(), 2u);
    }
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
