#pragma once

// Command queues, fences and semaphores of the Vulkan back end.
//
// The renderer makes far more command queues than a device has VkQueues (every render worker
// asks for its own), so a VulkanCommandQueue is virtual: it borrows the VkQueue of its
// family that the fewest virtual queues share when it is made, and every submission and
// present on that VkQueue holds the VkQueue's mutex for the one call. Creating and destroying
// virtual queues of one device is not locked: one thread at a time does it.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanDevice;
struct VulkanQueue;
struct VulkanSwapChain;

// The queue family of a list or queue type: copy the third of the device's three families,
// compute the second, anything else the first.
std::uint32_t vulkanFamilyIndexOf(const VulkanDevice& device, RenderCommandListType type);

// The position of the queue the fewest virtual queues share, the first among equals; 0 for a
// family without queues.
std::uint32_t vulkanLeastSharedQueue(const std::vector<VulkanQueue>& queues);

struct VulkanCommandQueue : RenderCommandQueue {
    // Borrowed from the device; null when the family retrieved no queue (nothing can then be
    // submitted, and each submission says so).
    VulkanQueue* queue = nullptr;
    VulkanDevice* device = nullptr;
    std::uint32_t familyIndex = 0;
    std::uint32_t queueIndex = 0;
    // The swap chains presenting on this queue; they add and remove themselves.
    std::unordered_set<VulkanSwapChain*> swapChains;

    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    VulkanCommandQueue(const VulkanCommandQueue&) = delete;
    VulkanCommandQueue& operator=(const VulkanCommandQueue&) = delete;

    std::unique_ptr<RenderCommandList> createCommandList(RenderCommandListType type) override;
    std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow renderWindow, std::uint32_t textureCount,
                                                     RenderFormat format) override;
    // One vkQueueSubmit with one submit info; wait semaphores wait at colour-attachment output.
    void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    // Without a time limit; the fence is reset afterwards, ready for the next submission.
    void waitForCommandFence(RenderCommandFence* fence) override;
};

// Unsignalled at creation and after every wait.
struct VulkanCommandFence : RenderCommandFence {
    VkFence fence = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
    VulkanCommandFence(const VulkanCommandFence&) = delete;
    VulkanCommandFence& operator=(const VulkanCommandFence&) = delete;
};

// A binary semaphore.
struct VulkanCommandSemaphore : RenderCommandSemaphore {
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
    VulkanCommandSemaphore(const VulkanCommandSemaphore&) = delete;
    VulkanCommandSemaphore& operator=(const VulkanCommandSemaphore&) = delete;
};

} // namespace Vaelo
