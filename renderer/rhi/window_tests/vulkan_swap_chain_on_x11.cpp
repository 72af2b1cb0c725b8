// The Vulkan swap chain on a real window: run under Xvfb (xvfb-run), where lavapipe presents
// through X11. Pictures are read back from the X server.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vaelo/testing/test_window.h"
#include "vaelo/vulkan_command_queue.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_swap_chain.h"
#include "vulkan_test_support.h"

namespace {

using namespace Vaelo;

class VulkanSwapChainWindowTest : public Vaelo::testing::VulkanWindowTest {
protected:
    VulkanSwapChainWindowTest() : VulkanWindowTest("Vaelo swap chain", 96, 64, SDL_WINDOW_RESIZABLE) {}

    std::unique_ptr<VulkanSwapChain> makeSwapChain(std::uint32_t textureCount) {
        std::unique_ptr<RenderSwapChain> swapChain =
            queue->createSwapChain(window, textureCount, RenderFormat::B8G8R8A8_UNORM);
        return std::unique_ptr<VulkanSwapChain>(static_cast<VulkanSwapChain*>(swapChain.release()));
    }

    // Presents a texture cleared to `color`, drawn into at the swap chain's size; false when any
    // step fails.
    bool presentClear(VulkanSwapChain& swapChain, const RenderColor& color) {
        return presentFrame(swapChain, color, [&](RenderCommandList*, RenderFramebuffer* framebuffer) {
            EXPECT_EQ(framebuffer->getWidth(), swapChain.getWidth());
            EXPECT_EQ(framebuffer->getHeight(), swapChain.getHeight());
        });
    }

    void pumpEvents() {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
        }
    }
};

TEST_F(VulkanSwapChainWindowTest, PresentsAClearedTexture) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(2);
    ASSERT_TRUE(swapChain->usable);
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 96u);
    EXPECT_EQ(swapChain->getHeight(), 64u);
    EXPECT_EQ(swapChain->surfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(swapChain->getWindow(), window);
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    ASSERT_TRUE(presentClear(*swapChain, {1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(waitForPixel(10, 10, 0xFF0000), 0xFF0000u);
    ASSERT_TRUE(presentClear(*swapChain, {0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(waitForPixel(95, 63, 0x0000FF), 0x0000FFu);
    // Without present wait there is nothing to wait on.
    swapChain->wait();
}

TEST_F(VulkanSwapChainWindowTest, ImageCountsAndVsync) {
    // The surface asks for at least three and sets no maximum.
    struct Case {
        std::uint32_t asked;
        std::uint32_t count;
    };
    for (const Case& images : {Case{2, 3}, Case{4, 4}}) {
        std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(images.asked);
        ASSERT_TRUE(swapChain->resize());
        EXPECT_EQ(swapChain->getTextureCount(), images.count) << images.asked;
        EXPECT_EQ(swapChain->textures.size(), images.count);
    }

    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(3);
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(swapChain->immediatePresentModeSupported);
    swapChain->setVsyncEnabled(false);
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->createInfo.presentMode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    ASSERT_TRUE(presentClear(*swapChain, {0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(waitForPixel(5, 5, 0x00FF00), 0x00FF00u);
}

TEST_F(VulkanSwapChainWindowTest, WindowResizesAndMinimises) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(3);
    ASSERT_TRUE(swapChain->resize());
    SDL_SetWindowSize(window, 128, 80);
    // Without a window manager the server applies the size at once; let SDL hear of it.
    for (int attempt = 0; attempt < 100 && !swapChain->needsResize(); ++attempt) {
        pumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->getWidth(), 128u);
    EXPECT_EQ(swapChain->getHeight(), 80u);
    const auto* texture = static_cast<const VulkanTexture*>(swapChain->getTexture(0));
    EXPECT_EQ(texture->desc.width, 128u);
    EXPECT_EQ(texture->desc.height, 80u);
    ASSERT_TRUE(presentClear(*swapChain, {1.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(waitForPixel(127, 79, 0xFF00FF), 0xFF00FFu);

    // Minimised (Xvfb cannot minimise without a window manager, so the size is set to 0 x 0):
    // the swap chain is kept but empty, and asks for nothing until the size changes.
    swapChain->windowSizeFunction = [](RenderWindow, std::uint32_t* width, std::uint32_t* height) {
        *width = 0;
        *height = 0;
    };
    const VkSwapchainKHR kept = swapChain->vkSwapchain;
    EXPECT_FALSE(swapChain->resize());
    EXPECT_EQ(swapChain->vkSwapchain, kept);
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    swapChain->windowSizeFunction = vulkanWindowDrawableSize;
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
}

// A creation Vulkan refuses destroys the retired swap chain, which is never handed over again.
TEST_F(VulkanSwapChainWindowTest, RefusedCreationDropsTheRetiredSwapChain) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(3);
    ASSERT_TRUE(swapChain->resize());
    const VkSwapchainKHR first = swapChain->vkSwapchain;
    ::testing::internal::CaptureStderr();
    {
        Vaelo::testing::EntryPointSwap<PFN_vkCreateSwapchainKHR> refuse(
            vkCreateSwapchainKHR, [](VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
                                     VkSwapchainKHR*) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
        EXPECT_FALSE(swapChain->resize());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkCreateSwapchainKHR failed with error code 0xFFFFFFFF.\n");
    EXPECT_EQ(swapChain->createInfo.oldSwapchain, first);
    EXPECT_EQ(swapChain->vkSwapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isEmpty());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->createInfo.oldSwapchain, VK_NULL_HANDLE);
    ASSERT_TRUE(presentClear(*swapChain, {1.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(waitForPixel(1, 1, 0xFFFF00), 0xFFFF00u);
}

// What the swap chain asked of the driver while the recorders below were in place, in order.
std::vector<std::string> driverCalls;
PFN_vkQueueWaitIdle driverQueueWaitIdle = nullptr;
PFN_vkDestroyImageView driverDestroyImageView = nullptr;
PFN_vkDestroySwapchainKHR driverDestroySwapchain = nullptr;

// The driver works on a swap chain's images and views, and signals the fences of its presents, on
// its own queue thread until the queue is done: destroying any of them first would pull them from
// under that thread. Resizing (which retires the old swap chain) and destruction wait for the queue.
TEST_F(VulkanSwapChainWindowTest, ResizingAndDestructionWaitForThePresentQueueFirst) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(3);
    ASSERT_TRUE(swapChain->resize());
    Vaelo::testing::EntryPointSwap<PFN_vkQueueWaitIdle> waitIdle(
        vkQueueWaitIdle,
        [](VkQueue queue) {
            driverCalls.push_back("wait");
            return driverQueueWaitIdle(queue);
        },
        &driverQueueWaitIdle);
    Vaelo::testing::EntryPointSwap<PFN_vkDestroyImageView> destroyView(
        vkDestroyImageView,
        [](VkDevice device, VkImageView view, const VkAllocationCallbacks* allocator) {
            driverCalls.push_back("destroy view");
            driverDestroyImageView(device, view, allocator);
        },
        &driverDestroyImageView);
    Vaelo::testing::EntryPointSwap<PFN_vkDestroySwapchainKHR> destroySwapchain(
        vkDestroySwapchainKHR,
        [](VkDevice device, VkSwapchainKHR swapchain, const VkAllocationCallbacks* allocator) {
            driverCalls.push_back("destroy swap chain");
            driverDestroySwapchain(device, swapchain, allocator);
        },
        &driverDestroySwapchain);

    for (const bool destroy : {false, true}) {
        ASSERT_TRUE(presentClear(*swapChain, {0.0f, 1.0f, 1.0f, 1.0f}));
        driverCalls.clear();
        if (destroy) {
            swapChain.reset();
        } else {
            ASSERT_TRUE(swapChain->resize());
        }
        ASSERT_GE(driverCalls.size(), 3u) << destroy;
        EXPECT_EQ(driverCalls.front(), "wait") << destroy;
        EXPECT_EQ(std::count(driverCalls.begin(), driverCalls.end(), "destroy swap chain"), 1) << destroy;
        EXPECT_GE(std::count(driverCalls.begin(), driverCalls.end(), "destroy view"), 3) << destroy;
    }
}

} // namespace
