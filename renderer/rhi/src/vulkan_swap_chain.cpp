/*
 * Presents a window's images through Vulkan and rebuilds the swap chain when the window or the
 * vsync choice changes. The constructor only creates the surface and picks the alpha mode, format
 * and image count; the first successful resize() creates the swap chain and its textures. A frame
 * then runs acquireTexture, rendering, present and optionally wait, with needsResize telling the
 * caller when to call resize again. Failures are reported through return values, and a null
 * vkSwapchain is the shared sign that there is nothing to present to. The command queue, its
 * device and the instance must outlive the object, because the destructor uses them.
 */
#include "vaelo/vulkan_swap_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/thread_exit.h"
#include "vaelo/vulkan_command_queue.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// Waiting for the previous present gives up after this long: a frame late is better than a
// present thread stuck on a compositor that never answers.
constexpr std::uint64_t PresentWaitTimeoutNs = 100'000'000;

// The semaphores one present waits on, kept per thread.
struct PresentSemaphores {
    std::vector<VkSemaphore> list;
};

} // namespace

// Raises the asked count to the surface's minimum, then lowers it to the maximum, where a maximum
// of 0 means Vulkan sets no limit. Asking for 2 with a minimum of 3 and a maximum of 0 gives 3;
// asking for 5 with limits 2 and 3 gives 3.
std::uint32_t vulkanSwapChainImageCount(std::uint32_t asked, const VkSurfaceCapabilitiesKHR& capabilities) {
    std::uint32_t count = std::max(asked, capabilities.minImageCount);
    if (capabilities.maxImageCount != 0) {
        count = std::min(count, std::max(capabilities.maxImageCount, capabilities.minImageCount));
    }
    return count;
}

// Prefers opaque, so the desktop ignores the image's alpha, and falls back to whatever the window
// system applies. The result 0 is no valid mode and makes the constructor stop.
VkCompositeAlphaFlagBitsKHR vulkanCompositeAlpha(VkCompositeAlphaFlagsKHR supported) {
    if ((supported & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) != 0) {
        return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    }
    if ((supported & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) != 0) {
        return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    }
    return static_cast<VkCompositeAlphaFlagBitsKHR>(0);
}

// Takes the first entry with the wanted format, together with the colour space listed beside it,
// since the two are only valid as a pair. On failure chosen is left untouched.
bool vulkanChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats, VkFormat wanted,
                               VkSurfaceFormatKHR* chosen) {
    const auto found = std::find_if(formats.begin(), formats.end(),
                                    [wanted](const VkSurfaceFormatKHR& format) { return format.format == wanted; });
    if (found == formats.end()) {
        return false;
    }
    *chosen = *found;
    return true;
}

// Each early return leaves usable unset, which makes resize() refuse to build a swap chain. A
// surface created before such a return is still destroyed by the destructor.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, RenderWindow renderWindow,
                                 std::uint32_t textureCount, RenderFormat format)
    : commandQueue(commandQueue), renderWindow(renderWindow), textureCount(textureCount), format(format) {
    VulkanDevice* device = commandQueue->device;
    const VkInstance instance = device->renderInterface->instance;
    if (!vulkanCreateWindowSurface(instance, renderWindow, &surface)) {
        surface = VK_NULL_HANDLE;
        return;
    }

    // Present support depends on the pair of queue family and surface, so it can be asked only
    // once the surface exists.
    VkBool32 supported = VK_FALSE;
    VkResult result =
        vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface, &supported);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkGetPhysicalDeviceSurfaceSupportKHR", result);
        return;
    }
    if (supported != VK_TRUE) {
        std::fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR capabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    pickedAlphaFlag = vulkanCompositeAlpha(capabilities.supportedCompositeAlpha);
    if (pickedAlphaFlag == 0) {
        std::fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }
    // The parameter hides the member of the same name, so this-> is needed to store the adjusted
    // count.
    this->textureCount = vulkanSwapChainImageCount(textureCount, capabilities);

    // Each list is fetched in two calls, first for its length and then for its entries. The second
    // call may write fewer entries than announced, so the vector is cut to the count it returns.
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &count, formats.data());
    formats.resize(count);
    count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> presentModes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &count, presentModes.data());
    presentModes.resize(count);
    immediatePresentModeSupported =
        std::find(presentModes.begin(), presentModes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != presentModes.end();

    if (!vulkanChooseSurfaceFormat(formats, toVkFormat(format), &surfaceFormat)) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    // FIFO is the one mode Vulkan requires every surface to support, so it needs no lookup in
    // presentModes.
    requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    commandQueue->swapChains.insert(this);
    usable = true;
}

// The order matters: the queue must be idle before anything it may use goes away, views go before
// the swap chain that owns their images, and the swap chain goes before its surface.
VulkanSwapChain::~VulkanSwapChain() {
    if (vkSwapchain != VK_NULL_HANDLE) {
        waitForPresentQueue();
    }
    releaseImageViews();
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    }
    commandQueue->swapChains.erase(this);
}

// Queues one image for display once the given semaphores are signalled. A false result covers an
// out-of-date swap chain as well as other errors; a suboptimal one counts as success because the
// image was still presented.
bool VulkanSwapChain::present(std::uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                              std::uint32_t waitSemaphoreCount) {
    if (vkSwapchain == VK_NULL_HANDLE) {
        return false;
    }
    // The list belongs to the calling thread, so no lock is needed, and clear() keeps its storage
    // for the next present.
    std::vector<VkSemaphore>& semaphores = platform::thread_object<PresentSemaphores>().list;
    semaphores.clear();
    for (std::uint32_t i = 0; waitSemaphores != nullptr && i < waitSemaphoreCount; ++i) {
        semaphores.push_back(static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i])->semaphore);
    }
    VkPresentInfoKHR info = vulkanStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = static_cast<std::uint32_t>(semaphores.size());
    info.pWaitSemaphores = semaphores.empty() ? nullptr : semaphores.data();
    info.swapchainCount = 1;
    info.pSwapchains = &vkSwapchain;
    info.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = vulkanStruct<VkPresentIdKHR>(VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
    if (commandQueue->device->capabilities.presentWait) {
        // Ids have to grow with each present on a swap chain. The first is 1, since Vulkan treats
        // 0 as no id, and wait() later refers to these numbers.
        ++currentPresentId;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &currentPresentId;
        info.pNext = &presentId;
    }
    VulkanQueue* queue = commandQueue->queue;
    if (queue == nullptr) {
        return false;
    }
    VkResult result;
    {
        // Vulkan requires that no two threads use a queue at once, so the lock covers the present
        // call.
        const std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueuePresentKHR(queue->queue, &info);
    }
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// Holds the caller back until the present before the latest one has reached the display: with
// currentPresentId at 5 it waits for 4. Below 2 there is no earlier present. The result is
// ignored, so a timeout after 100 ms simply lets the caller continue.
void VulkanSwapChain::wait() {
    if (vkSwapchain == VK_NULL_HANDLE || !commandQueue->device->capabilities.presentWait || currentPresentId < 2) {
        return;
    }
    vkWaitForPresentKHR(commandQueue->device->device, vkSwapchain, currentPresentId - 1, PresentWaitTimeoutNs);
}

// Builds the swap chain for the window's present size, replacing any older one. An empty window
// returns false before the old swap chain is touched, but the zero size is already stored, so
// isEmpty() reports true.
bool VulkanSwapChain::resize() {
    if (!usable) {
        return false;
    }
    getWindowSize(&width, &height);
    if (width == 0 || height == 0) {
        return false;
    }
    // Queued work may still use the old images, so the queue is drained before their views are
    // destroyed.
    if (vkSwapchain != VK_NULL_HANDLE) {
        waitForPresentQueue();
    }
    releaseImageViews();
    VulkanDevice* device = commandQueue->device;

    createInfo = vulkanStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    createInfo.surface = surface;
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requiredPresentMode;
    createInfo.clipped = VK_TRUE;
    // Passing the old swap chain lets the driver reuse its resources and take over the surface,
    // which can have only one live swap chain.
    createInfo.oldSwapchain = vkSwapchain;

    const VkSwapchainKHR oldSwapchain = vkSwapchain;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(device->device, &createInfo, nullptr, &created);
    if (oldSwapchain != VK_NULL_HANDLE) {
        // Retired by the call whether or not it succeeded: it can present nothing more and is
        // never handed over as an old swap chain again.
        vkDestroySwapchainKHR(device->device, oldSwapchain, nullptr);
        // Cleared before the result is checked, so a failed creation leaves null and not a
        // destroyed handle.
        vkSwapchain = VK_NULL_HANDLE;
    }
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateSwapchainKHR", result);
        return false;
    }
    vkSwapchain = created;
    createdPresentMode = requiredPresentMode;

    std::uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->device, vkSwapchain, &imageCount, nullptr);
    // The driver may create more images than asked but not fewer. With 3 asked and 4 created,
    // textureCount becomes 4, so callers must read getTextureCount() after a resize.
    if (imageCount < textureCount) {
        releaseSwapChain();
        std::fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->device, vkSwapchain, &imageCount, images.data());
    if (result != VK_SUCCESS) {
        releaseSwapChain();
        printVulkanFailure("vkGetSwapchainImagesKHR", result);
        return false;
    }

    // The swap chain owns the images; the textures only wrap them. Replacing the textures
    // invalidates pointers that getTexture returned earlier.
    textures.clear();
    for (const VkImage image : images) {
        auto texture = std::make_unique<VulkanTexture>(device, image);
        texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
        texture->desc.format = format;
        texture->desc.width = width;
        texture->desc.height = height;
        texture->desc.depth = 1;
        texture->desc.mipLevels = 1;
        texture->desc.flags = RenderTextureFlag::RENDER_TARGET;
        texture->fillSubresourceRange();
        texture->createImageView(surfaceFormat.format);
        texture->imageFormat = surfaceFormat.format;
        textures.push_back(std::move(texture));
    }
    return true;
}

// Compares the window and the wanted present mode with what the last resize() used. A window that
// stays at 0 by 0 asks for no further resize once that size is stored.
bool VulkanSwapChain::needsResize() {
    if (vkSwapchain == VK_NULL_HANDLE) {
        return true;
    }
    std::uint32_t windowWidth = 0;
    std::uint32_t windowHeight = 0;
    getWindowSize(&windowWidth, &windowHeight);
    return windowWidth != width || windowHeight != height || requiredPresentMode != createdPresentMode;
}

// Only records the wish; needsResize() then returns true and the next resize() applies it. Without
// immediate mode the request is ignored and FIFO stays.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    if (immediatePresentModeSupported) {
        requiredPresentMode = vsyncEnabled ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    }
}

// Reports the mode the swap chain was created with, so a change shows up only after resize().
bool VulkanSwapChain::isVsyncEnabled() const {
    return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR;
}

std::uint32_t VulkanSwapChain::getWidth() const {
    return width;
}

std::uint32_t VulkanSwapChain::getHeight() const {
    return height;
}

RenderTexture* VulkanSwapChain::getTexture(std::uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

std::uint32_t VulkanSwapChain::getTextureCount() const {
    return textureCount;
}

// Blocks without a time limit until an image is available. The index can arrive before the image
// is ready, so rendering to it must wait on signalSemaphore.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) {
    if (vkSwapchain == VK_NULL_HANDLE || signalSemaphore == nullptr) {
        return false;
    }
    const VkSemaphore semaphore = static_cast<const VulkanCommandSemaphore*>(signalSemaphore)->semaphore;
    const VkResult result = vkAcquireNextImageKHR(commandQueue->device->device, vkSwapchain, UINT64_MAX, semaphore,
                                                  VK_NULL_HANDLE, textureIndex);
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

RenderWindow VulkanSwapChain::getWindow() const {
    return renderWindow;
}

bool VulkanSwapChain::isEmpty() const {
    return vkSwapchain == VK_NULL_HANDLE || width == 0 || height == 0;
}

// Returns whole hertz, or 0 when the rate is unknown. The function pointer is null when the
// extension that provides it is not loaded.
std::uint32_t VulkanSwapChain::getRefreshRate() const {
    if (vkSwapchain == VK_NULL_HANDLE || vkGetRefreshCycleDurationGOOGLE == nullptr) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration = {};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->device, vkSwapchain, &duration);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkGetRefreshCycleDurationGOOGLE", result);
        return 0;
    }
    if (duration.refreshDuration == 0) {
        return 0;
    }
    // The duration is in nanoseconds: 16,666,667 gives about 59.9999999, which rounds to 60 where
    // plain truncation would give 59.
    return static_cast<std::uint32_t>(std::lround(1000000000.0 / static_cast<double>(duration.refreshDuration)));
}

// Both resize() and needsResize() measure through here; two different measures could make
// needsResize() return true forever.
void VulkanSwapChain::getWindowSize(std::uint32_t* windowWidth, std::uint32_t* windowHeight) const {
    windowSizeFunction(renderWindow, windowWidth, windowHeight);
}

// Nulls each destroyed handle, so a second call skips it. The textures themselves stay in the
// list.
void VulkanSwapChain::releaseImageViews() {
    for (const std::unique_ptr<VulkanTexture>& texture : textures) {
        if (texture->imageView != VK_NULL_HANDLE) {
            vkDestroyImageView(commandQueue->device->device, texture->imageView, nullptr);
            texture->imageView = VK_NULL_HANDLE;
        }
    }
}

// Waiting for idle counts as using the queue, so it takes the same lock as present(); other
// threads submitting under that mutex are held up meanwhile.
void VulkanSwapChain::waitForPresentQueue() {
    VulkanQueue* queue = commandQueue->queue;
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> lock(*queue->mutex);
    vkQueueWaitIdle(queue->queue);
}

void VulkanSwapChain::releaseSwapChain() {
    if (vkSwapchain != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->device, vkSwapchain, nullptr);
        vkSwapchain = VK_NULL_HANDLE;
    }
}

} // namespace Vaelo
