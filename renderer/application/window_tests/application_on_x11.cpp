// The renderer application for real: Vulkan over lavapipe, the swap chain on an SDL window under
// Xvfb (xvfb-run), the window's pixels read back from the X server. Window and device creation
// are slow, so one program holds every case.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording_back_end.h"
#include "vaelo/application.h"
#include "vaelo/present_queue.h"
#include "vaelo/rdram_range.h"
#include "vaelo/testing/application_window.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/test_window.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/window_pixels.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

using testing::DisplayListBuilder;
using testing::RDPNumbering;

constexpr int windowWidth = 200;
constexpr int windowHeight = 120;
constexpr std::uint32_t framebufferAddress = 0x100000;
constexpr std::uint32_t listAddress = 0x1000;

// What the present hook saw, written on the present thread.
std::atomic<RenderFramebuffer*> hookFramebuffer = nullptr;
std::atomic<std::uint32_t> hookCalls = 0;
std::atomic<bool> hookOnPresentThread = true;

std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Draws a green square over every presented image, as the user-interface layer draws its menus.
void drawGreenSquare(RenderCommandList* list, RenderFramebuffer* framebuffer) {
    hookFramebuffer = framebuffer;
    hookCalls++;
    if (threadName() != "Vaelo Present") {
        hookOnPresentThread = false;
    }
    const RenderRect square = {4, 4, 20, 20};
    list->clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f}, &square, 1);
}

// A raw RDP list that fills the 320 x 240 16-bit framebuffer with one colour and ends the frame.
std::vector<std::uint32_t> fillList(std::uint32_t color5551) {
    DisplayListBuilder list(RDPNumbering::Raw);
    list.setColorImage(0, 2, 320, framebufferAddress)
        .setScissor(0, 0, 0, 320 << 2, 240 << 2)
        // Fill cycle type.
        .setOtherMode(0x300000, 0)
        .setFillColor((color5551 << 16) | color5551)
        .fillRectangle(0, 0, 319 << 2, 239 << 2)
        .fullSync();
    return list.words();
}

// A 16-bit image of the width and at one of the addresses whose texture loads the renderer
// copies on the GPU (loads from other framebuffers read RDRAM).
constexpr std::uint32_t copiedImage = 0x382000;
constexpr std::uint16_t copiedWidth = 384;

// A raw RDP list that draws two 32 x 32 squares side by side into the copied image, then
// switches the colour image to the 320 x 240 framebuffer, clears it and draws the copied
// image's 64 x 32 region into its middle through a copy-cycle texture rectangle.
std::vector<std::uint32_t> copyList(std::uint16_t left5551, std::uint16_t right5551) {
    DisplayListBuilder list(RDPNumbering::Raw);
    list.setColorImage(0, 2, copiedWidth, copiedImage)
        .setScissor(0, 0, 0, copiedWidth << 2, 240 << 2)
        .setOtherMode(0x300000, 0)
        .setFillColor((left5551 << 16) | left5551)
        .fillRectangle(0, 0, 31 << 2, 31 << 2)
        .setFillColor((right5551 << 16) | right5551)
        .fillRectangle(32 << 2, 0, 63 << 2, 31 << 2)
        .pipeSync()
        .setColorImage(0, 2, 320, framebufferAddress)
        .setFillColor(0x07C107C1)
        .fillRectangle(0, 0, 319 << 2, 239 << 2)
        .pipeSync()
        // Copy cycle type; copy cycles step four texels a clock.
        .setOtherMode(0x200000, 0)
        .setTextureImage(0, 2, copiedWidth, copiedImage)
        .setTile(7, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0)
        .loadSync()
        .loadTile(7, 0, 0, 63 << 2, 31 << 2)
        .setTile(0, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0)
        .setTileSize(0, 0, 0, 63 << 2, 31 << 2)
        .textureRectangle(0, 128 << 2, 104 << 2, 191 << 2, 135 << 2, 0, 0, 4 << 10, 1 << 10)
        .fullSync();
    return list.words();
}

class ApplicationOnX11 : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        testing::openApplicationWindow("Vaelo application", windowWidth, windowHeight, window, core, rdram.data(), vi,
                                       mi);
        if (HasFatalFailure()) {
            return;
        }
        setRenderHooks(nullptr, drawGreenSquare, nullptr);
    }
    void TearDown() override {
        setRenderHooks(nullptr, nullptr, nullptr);
        testing::closeTestWindow(window);
        VulkanTest::TearDown();
    }

    std::unique_ptr<Application> makeApplication() {
        auto app = std::make_unique<Application>(core, ApplicationConfiguration{"vaelo", {}, false, false});
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
        return app;
    }

    // One frame: the list into RDRAM and through the renderer, then a screen update of the
    // framebuffer it drew. Returns once the workload and present threads are done with it: the
    // first textured draw has lavapipe compile the ubershader, up to 30 s on a busy machine with a
    // cold shader cache, so the bounded wait for the window's pixels covers only the way from
    // the present to the X server.
    void drawFrame(Application& app, std::uint32_t color5551) { drawFrame(app, fillList(color5551)); }
    void drawFrame(Application& app, const std::vector<std::uint32_t>& words) {
        std::memcpy(rdram.data() + listAddress, words.data(), words.size() * sizeof(std::uint32_t));
        app.processDisplayLists(rdram.data(), listAddress,
                                listAddress + static_cast<std::uint32_t>(words.size() * sizeof(std::uint32_t)), false);
        testing::writeVIRegisters(testing::picture320x240(framebufferAddress), vi);
        app.updateScreen();
        app.workloadQueue->waitForWorkloadId(app.state->workloadId);
        app.presentQueue->waitForPresentId(app.state->presentId);
    }

    void runLife(bool changeConfiguration, int colorIndex);

    SDL_Window* window = nullptr;
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ConsoleRDRAMSize);
    std::uint32_t mi = 0;
    std::uint32_t vi[14] = {};
    ApplicationCore core;
};

// One life of the renderer: set up, frames, configuration changes, end. `colorIndex` picks the
// colour of the first frame, so that what the window shows is this life's.
void ApplicationOnX11::runLife(bool changeConfiguration, int colorIndex) {
    static constexpr std::uint16_t colors[] = {0xF801, 0x003F, 0x07C1};
    static constexpr unsigned long pixels[] = {0xFF0000, 0x0000FF, 0x00FF00};
    hookCalls = 0;
    std::unique_ptr<Application> app = makeApplication();
    ASSERT_EQ(app->setup(0), Application::SetupResult::Success);
    EXPECT_EQ(app->chosenGraphicsAPI, UserConfiguration::GraphicsAPI::Vulkan);

    // The colour fills the 4:3 picture between black bars; the hook's green square lies over it.
    mi = 0;
    drawFrame(*app, colors[colorIndex]);
    EXPECT_EQ(mi & State::miInterruptDP, State::miInterruptDP) << "the full sync raised DP";
    EXPECT_EQ(testing::waitForWindowPixel(window, 100, 60, pixels[colorIndex]), pixels[colorIndex]);
    EXPECT_EQ(testing::waitForWindowPixel(window, 10, 10, 0x00FF00), 0x00FF00u);
    EXPECT_EQ(testing::windowPixel(window, 2, 60), 0x000000u);
    EXPECT_GT(hookCalls.load(), 0u);
    EXPECT_TRUE(hookOnPresentThread.load());
    {
        std::lock_guard lock(app->presentQueue->presentMutex);
        const auto& framebuffers = app->presentQueue->swapChainFramebuffers;
        EXPECT_NE(std::find_if(framebuffers.begin(), framebuffers.end(),
                               [](const auto& framebuffer) { return framebuffer.get() == hookFramebuffer; }),
                  framebuffers.end())
            << "the hook draws into a swap-chain framebuffer";
    }

    if (changeConfiguration) {
        // Configuration changes while frames flow: each frame after a change still arrives.
        for (int i = 1; i <= 3; ++i) {
            const int next = (colorIndex + i) % 3;
            app->userConfig.refreshRateTarget = 30 + i;
            app->updateUserConfig();
            app->enhancementConfig.presentationMode = EnhancementConfiguration::PresentationMode::PresentEarly;
            app->updateEnhancementConfig();
            drawFrame(*app, colors[next]);
            EXPECT_EQ(testing::waitForWindowPixel(window, 100, 60, pixels[next]), pixels[next]);
        }
        std::lock_guard lock(app->sharedQueueState->configurationMutex);
        EXPECT_EQ(app->sharedQueueState->userConfig.refreshRateTarget, 33);
    }

    app->end();
    EXPECT_EQ(testing::rendererThreads(), std::vector<std::string>{});
    app.reset();
    expectNoValidationMessages();
}

TEST_F(ApplicationOnX11, FramesReachTheWindowAndEndLeavesNoRendererThread) {
    runLife(true, 0);
}

// Slow (set-up and the first frame's ubershader take seconds on lavapipe): three lives in one
// process must each build, draw and release everything; ASan's leak check runs at exit.
TEST_F(ApplicationOnX11, ThreeLivesInOneProcess) {
    for (int life = 0; life < 3; ++life) {
        SCOPED_TRACE(life);
        runLife(false, life);
    }
}

// A game effect that samples a framebuffer it drew earlier in the frame: the renderer copies
// the image on the GPU, and the workload thread's drawing of the copy is what the window shows,
// with the write-back to RDRAM and without it.
TEST_F(ApplicationOnX11, AFramebufferDrawnAndSampledInOneFrameReachesTheWindow) {
    setRenderHooks(nullptr, nullptr, nullptr);
    std::unique_ptr<Application> app = makeApplication();
    ASSERT_EQ(app->setup(0), Application::SetupResult::Success);
    struct Case {
        bool renderToRAM;
        std::uint16_t left5551;
        std::uint16_t right5551;
        unsigned long left;
        unsigned long right;
    };
    // The picture's 320 x 240 lie 160 x 120 in the window, from x = 20: the copy's two halves
    // are at window x 84 to 100 and 100 to 116, y 52 to 68.
    for (const Case& c :
         {Case{false, 0x003F, 0xF801, 0x0000FF, 0xFF0000}, Case{true, 0xF801, 0x003F, 0xFF0000, 0x0000FF}}) {
        SCOPED_TRACE(c.renderToRAM ? "render to RDRAM" : "without render to RDRAM");
        app->emulatorConfig.framebufferRenderToRAM = c.renderToRAM;
        app->updateEmulatorConfig();
        drawFrame(*app, copyList(c.left5551, c.right5551));
        EXPECT_EQ(testing::waitForWindowPixel(window, 90, 60, c.left), c.left);
        EXPECT_EQ(testing::waitForWindowPixel(window, 110, 60, c.right), c.right);
        // Outside the rectangle the framebuffer's own fill.
        EXPECT_EQ(testing::windowPixel(window, 60, 60), 0x00FF00u);
    }
    app->end();
    app.reset();
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
