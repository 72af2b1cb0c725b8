/*
 * Opens an SDL window for a test and draws single frames into its swap chain, so that the pixels
 * on screen can be checked. SetUp makes the window before the queue, and TearDown releases them in
 * reverse. Each presentFrame call makes its own semaphores, fence, framebuffer and command list,
 * and waits for the GPU before it returns.
 */
#include "vaelo/testing/test_window.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "vaelo/testing/window_pixels.h"

namespace Vaelo::testing {

void openTestWindow(const char* title, int width, int height, SDL_Window*& window, std::uint32_t flags) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | flags);
    ASSERT_NE(window, nullptr) << SDL_GetError();
}

void closeTestWindow(SDL_Window*& window) {
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    // SDL counts the starts of a subsystem, so this undoes the one in openTestWindow, also when no
    // window came of it.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

VulkanWindowTest::VulkanWindowTest(const char* title, int width, int height, std::uint32_t flags)
    : title_(title), width_(width), height_(height), flags_(flags) {}

void VulkanWindowTest::SetUp() {
    VulkanTest::SetUp();
    openTestWindow(title_, width_, height_, window, flags_);
    // A fatal assertion leaves only the function it stands in, so a failure in the calls above
    // must be looked for here before the device is used.
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(vulkan);
    queue = vulkan.device->createCommandQueue(RenderCommandListType::DIRECT);
}

void VulkanWindowTest::TearDown() {
    queue.reset();
    closeTestWindow(window);
    // The base class comes last, so that validation messages from releasing the queue and window
    // still count against this test.
    VulkanTest::TearDown();
}

bool VulkanWindowTest::presentFrame(RenderSwapChain& swapChain, const RenderColor& clear,
                                    const std::function<void(RenderCommandList*, RenderFramebuffer*)>& draw) {
    RenderDevice& device = *vulkan.device;
    std::unique_ptr<RenderCommandSemaphore> acquired = device.createCommandSemaphore();
    std::unique_ptr<RenderCommandSemaphore> drawn = device.createCommandSemaphore();
    std::unique_ptr<RenderCommandFence> fence = device.createCommandFence();
    std::uint32_t index = 0;
    if (!swapChain.acquireTexture(acquired.get(), &index)) {
        return false;
    }
    RenderTexture* texture = swapChain.getTexture(index);
    const RenderTexture* attachments[] = {texture};
    std::unique_ptr<RenderFramebuffer> framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    std::unique_ptr<RenderCommandList> list = queue->createCommandList(RenderCommandListType::DIRECT);
    list->begin();
    const RenderTextureBarrier toTarget = {texture, RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, clear);
    if (draw) {
        draw(list.get(), framebuffer.get());
    }
    const RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
    list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    list->end();
    RenderCommandSemaphore* waits[] = {acquired.get()};
    RenderCommandSemaphore* signals[] = {drawn.get()};
    const RenderCommandList* lists[] = {list.get()};
    // The GPU waits for the acquired image before it draws, and present waits for the drawing.
    queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
    const bool presented = swapChain.present(index, signals, 1);
    // The list and framebuffer are freed on return, so the GPU must be done with them, even when
    // present failed.
    queue->waitForCommandFence(fence.get());
    return presented;
}

unsigned long VulkanWindowTest::windowPixel(int x, int y) {
    // Unqualified, the name would find this member, which takes two arguments.
    return testing::windowPixel(window, x, y);
}

unsigned long VulkanWindowTest::waitForPixel(int x, int y, unsigned long expected) {
    return waitForWindowPixel(window, x, y, expected);
}

} // namespace Vaelo::testing
