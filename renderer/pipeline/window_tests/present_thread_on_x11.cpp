// The present thread on a real window: run under Xvfb (xvfb-run), where lavapipe presents
// through X11 and the window's pixels are read back from the X server. Window creation is slow,
// so the cases share one window and one present queue.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "vaelo/present_hook.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/test_window.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/window_pixels.h"

namespace Vaelo {
namespace {

// Wider than 4:3: the console's picture is centred between black bars 20 pixels wide.
constexpr int windowWidth = 200;
constexpr int windowHeight = 120;

// Draws a green square over every presented image, as the user-interface layer draws its menus.
void drawGreenSquare(RenderCommandList* list, RenderFramebuffer*) {
    const RenderRect square = {8, 8, 24, 24};
    list->clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f}, &square, 1);
}

class PresentThreadOnX11 : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        testing::openTestWindow("Vaelo present", windowWidth, windowHeight, window);
        if (HasFatalFailure()) {
            return;
        }
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        worker =
            std::make_unique<RenderWorker>(vulkan->device.get(), "Present Graphics", RenderCommandListType::DIRECT);
        swapChain = worker->commandQueue->createSwapChain(window, 3, RenderFormat::B8G8R8A8_UNORM);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), vulkan->device.get());
        library->setupMultisamplingShaders(vulkan->renderInterface.get(), vulkan->device.get(), RenderMultisampling{});
        shared = std::make_unique<SharedQueueState>(0x800000);
        presentQueue = std::make_unique<PresentQueue>();
        PresentQueueSetup setup;
        setup.device = vulkan->device.get();
        setup.swapChain = swapChain.get();
        setup.presentWorker = worker.get();
        setup.sharedState = shared.get();
        setup.shaderLibrary = library.get();
        setup.graphicsAPI = 1;
        presentQueue->setup(setup);
    }

    void TearDown() override {
        presentQueue.reset();
        setPresentHook(nullptr);
        shared.reset();
        library.reset();
        swapChain.reset();
        worker.reset();
        vulkan.reset();
        testing::closeTestWindow(window);
        VulkanTest::TearDown();
    }

    void present(const PresentRequest& request) {
        PresentRequest& slot = presentQueue->requests[presentQueue->writeCursor];
        slot.vi = request.vi;
        slot.rdramCopy = request.rdramCopy;
        slot.presentId = ++presentId;
        ASSERT_TRUE(presentQueue->advanceWriteCursor());
        presentQueue->waitForPresentId(presentId);
    }

    unsigned long windowPixel(int x, int y) { return Vaelo::testing::windowPixel(window, x, y); }
    unsigned long waitForPixel(int x, int y, unsigned long expected) {
        return Vaelo::testing::waitForWindowPixel(window, x, y, expected);
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<SharedQueueState> shared;
    std::unique_ptr<PresentQueue> presentQueue;
    std::uint64_t presentId = 0;
};

TEST_F(PresentThreadOnX11, PresentsTheVIImageWithTheHookDrawingOverIt) {
    // A framebuffer the renderer never drew shows its RDRAM copy, decoded: 320 x 240 16-bit
    // pixels at 0x100000, all opaque red, fill the 4:3 window.
    PresentRequest decoded;
    decoded.vi.status = 0x2;
    decoded.vi.width = 320;
    decoded.vi.origin = 0x100000 + 640;
    decoded.vi.hStart = (108u << 16) | 748u;
    decoded.vi.vStart = (37u << 16) | 517u;
    decoded.vi.xScaleRegister = 0x200;
    decoded.vi.yScaleRegister = 0x400;
    ASSERT_EQ(decoded.vi.framebufferAddress(), 0x100000u);
    ASSERT_EQ(decoded.vi.framebufferSize().width, 320u);
    ASSERT_GE(decoded.vi.framebufferSize().height, 240u);
    decoded.rdramCopy.resize(320 * 240 * 2);
    for (std::size_t i = 0; i < decoded.rdramCopy.size(); i += 4) {
        // Two pixels 0xF801 in RDRAM's word order.
        decoded.rdramCopy[i + 0] = 0x01;
        decoded.rdramCopy[i + 1] = 0xF8;
        decoded.rdramCopy[i + 2] = 0x01;
        decoded.rdramCopy[i + 3] = 0xF8;
    }
    present(decoded);
    EXPECT_EQ(waitForPixel(100, 60, 0xFF0000), 0xFF0000u);
    EXPECT_EQ(windowPixel(10, 60), 0x000000u);
    EXPECT_EQ(windowPixel(190, 60), 0x000000u);
    EXPECT_EQ(windowPixel(25, 60), 0xFF0000u);

    // A framebuffer the workload side drew shows its render target: a blue 320 x 240 target for
    // the framebuffer at 0x180000, which the workload thread listed as presentable.
    {
        RenderWorker drawer(vulkan->device.get(), "Test Graphics", RenderCommandListType::DIRECT);
        std::lock_guard frameLock(shared->frameMutex);
        shared->framebufferManager.updateFramebuffer(0x180000, 2, 320, 240).contentType = Framebuffer::ColorContent;
        shared->presentableFramebuffers = {0x180000};
        RenderTarget* target = shared->renderTargetManager.get({0x180000, 320, 2, RenderTarget::ColorType});
        target->resize(&drawer, 320, 240);
        target->setupFramebuffer(&drawer);
        RenderWorkerExecution execution(&drawer);
        const RenderTextureBarrier toTarget = {target->texture.get(), RenderTextureLayout::COLOR_WRITE};
        drawer.commandList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        drawer.commandList->setFramebuffer(target->framebuffer.get());
        drawer.commandList->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
    }
    PresentRequest drawn;
    drawn.vi = decoded.vi;
    drawn.vi.origin = 0x180000 + 640;
    present(drawn);
    EXPECT_EQ(waitForPixel(100, 60, 0x0000FF), 0x0000FFu);
    EXPECT_EQ(windowPixel(10, 60), 0x000000u);

    // A VI that shows nothing presents black; the hook draws over it.
    setPresentHook(drawGreenSquare);
    present({});
    EXPECT_EQ(waitForPixel(12, 12, 0x00FF00), 0x00FF00u);
    EXPECT_EQ(waitForPixel(80, 60, 0x000000), 0x000000u);
    EXPECT_EQ(shared->swapChainWidth, static_cast<std::uint32_t>(windowWidth));
    EXPECT_EQ(shared->swapChainHeight, static_cast<std::uint32_t>(windowHeight));
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
