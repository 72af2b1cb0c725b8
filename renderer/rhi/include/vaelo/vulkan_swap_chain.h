#pragma once

// The swap chain of the Vulkan back end over a window (an SDL window; on Windows a window
// handle): it owns the window's surface, the VkSwapchainKHR and one texture per swap-chain image
// (wrappers that never destroy the images). Surface format, image count and alpha compositing
// are chosen once, at creation; resize makes and remakes the VkSwapchainKHR at the window's
// drawable size, in the present mode vsync asks for. One thread (the present thread) drives a
// swap chain; presents hold the mutex of the VkQueue their command queue shares.

#include <cstdint>
#include <memory>
#include <vector>

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanCommandQueue;
struct VulkanTexture;

// The image count for an asked-for count: at least the surface's minimum, at most its
// maximum where it has one (a maximum of 0 is none).
std::uint32_t vulkanSwapChainImageCount(std::uint32_t asked, const VkSurfaceCapabilitiesKHR& capabilities);
// Opaque where the surface can, else inherited; 0 when it supports neither.
VkCompositeAlphaFlagBitsKHR vulkanCompositeAlpha(VkCompositeAlphaFlagsKHR supported);
// The first reported format of the wanted VkFormat, with its colour space; false without one.
bool vulkanChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats, VkFormat wanted,
                               VkSurfaceFormatKHR* chosen);

// The window system's part, one source for each (SDL's on Linux, Win32 on Windows):
// The drawable size of a window; 0 x 0 while it is minimised.
void vulkanWindowDrawableSize(RenderWindow window, std::uint32_t* width, std::uint32_t* height);
// Makes the window's surface on the instance; false, with the reason on the error stream, when
// it cannot.
bool vulkanCreateWindowSurface(VkInstance instance, RenderWindow window, VkSurfaceKHR* surface);
using VulkanWindowSizeFunction = void (*)(RenderWindow window, std::uint32_t* width, std::uint32_t* height);

struct VulkanSwapChain : RenderSwapChain {
    // Null until the first successful resize.
    VkSwapchainKHR vkSwapchain = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    RenderWindow renderWindow = nullptr;
    std::uint32_t textureCount = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VkSwapchainCreateInfoKHR createInfo = {};
    VkSurfaceFormatKHR surfaceFormat = {};
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // One per image, remade at every resize: fetch them again afterwards.
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    std::uint64_t currentPresentId = 0;
    bool immediatePresentModeSupported = false;
    // Whether the constructor went through; resize refuses otherwise.
    bool usable = false;
    // Where the window's size comes from; a test sets its own.
    VulkanWindowSizeFunction windowSizeFunction = vulkanWindowDrawableSize;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, RenderWindow renderWindow, std::uint32_t textureCount,
                    RenderFormat format);
    ~VulkanSwapChain() override;
    VulkanSwapChain(const VulkanSwapChain&) = delete;
    VulkanSwapChain& operator=(const VulkanSwapChain&) = delete;

    bool present(std::uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
    RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override;
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    RenderWindow getWindow() const override;
    bool isEmpty() const override;
    std::uint32_t getRefreshRate() const override;

private:
    void getWindowSize(std::uint32_t* windowWidth, std::uint32_t* windowHeight) const;
    void releaseImageViews();
    void releaseSwapChain();
    // Waits until the queue that presents this swap chain has finished its work. The driver keeps
    // using a swap chain's images and views, and the fences it signals for their presents, until
    // then: a swap chain (or its views) destroyed sooner leaves the driver's queue thread working
    // on objects that are gone.
    void waitForPresentQueue();
};

} // namespace Vaelo
