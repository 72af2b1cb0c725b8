/*
 * Turns command submissions into Vulkan calls and wraps the fences and semaphores that order them.
 * Several VulkanCommandQueue objects can share one VkQueue: the constructor joins the least used
 * queue of its family, the destructor leaves it, and submissions to it go through a common mutex.
 * A submission gathers raw handles into per-thread vectors, points a VkSubmitInfo at them and
 * submits under that lock. A caller that passes a fence can then block in waitForCommandFence,
 * which also readies the fence for its next use. Vulkan failures are printed rather than returned.
 */
#include "vaelo/vulkan_command_queue.h"

#include <mutex>

#include "platform/thread_exit.h"
#include "vaelo/vulkan_command_list.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_swap_chain.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// What one submission hands Vulkan, kept per thread: a submission allocates nothing once the
// lists have grown.
struct SubmitScratch {
    std::vector<VkSemaphore> waitSemaphores;
    std::vector<VkPipelineStageFlags> waitStages;
    std::vector<VkSemaphore> signalSemaphores;
    std::vector<VkCommandBuffer> commandBuffers;
};

SubmitScratch& submitScratch() {
    return platform::thread_object<SubmitScratch>();
}

// Replaces the contents of handles; a null array gives an empty result whatever count says. The
// cast is unchecked, so each entry must be a non-null VulkanCommandSemaphore.
void collectSemaphores(RenderCommandSemaphore* const* semaphores, std::uint32_t count,
                       std::vector<VkSemaphore>& handles) {
    handles.clear();
    for (std::uint32_t i = 0; semaphores != nullptr && i < count; ++i) {
        handles.push_back(static_cast<const VulkanCommandSemaphore*>(semaphores[i])->semaphore);
    }
}

} // namespace

std::uint32_t vulkanFamilyIndexOf(const VulkanDevice& device, RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COPY:
        return device.queueFamilyIndices[2];
    case RenderCommandListType::COMPUTE:
        return device.queueFamilyIndices[1];
    default:
        return device.queueFamilyIndices[0];
    }
}

// Picks the queue with the fewest registered users, and the lowest index on a tie. With user
// counts 2, 1, 1 it moves to index 1 and stays there, since 1 < 1 is false. An empty vector also
// gives 0, so the caller has to rule that out before indexing.
std::uint32_t vulkanLeastSharedQueue(const std::vector<VulkanQueue>& queues) {
    std::uint32_t chosen = 0;
    for (std::uint32_t i = 1; i < queues.size(); ++i) {
        if (queues[i].virtualQueues.size() < queues[chosen].virtualQueues.size()) {
            chosen = i;
        }
    }
    return chosen;
}

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type)
    : device(device), familyIndex(vulkanFamilyIndexOf(*device, type)) {
    // Returning early skips the assignment to queue, which the destructor and executeCommandLists
    // both test for null before use.
    if (familyIndex >= device->queueFamilies.size()) {
        return;
    }
    std::vector<VulkanQueue>& queues = device->queueFamilies[familyIndex].queues;
    if (queues.empty()) {
        return;
    }
    queueIndex = vulkanLeastSharedQueue(queues);
    // Points into the device's vector, so that vector must not reallocate while this object lives.
    queue = &queues[queueIndex];
    // The first user of a queue creates its mutex; later users find it and lock the same one.
    if (queue->mutex == nullptr) {
        queue->mutex = std::make_unique<std::mutex>();
    }
    // Registration raises the count that vulkanLeastSharedQueue compares, steering the next queue
    // elsewhere.
    queue->virtualQueues.insert(this);
}

VulkanCommandQueue::~VulkanCommandQueue() {
    if (queue != nullptr) {
        queue->virtualQueues.erase(this);
    }
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList(RenderCommandListType type) {
    return std::make_unique<VulkanCommandList>(this, type);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(RenderWindow renderWindow,
                                                                     std::uint32_t textureCount, RenderFormat format) {
    return std::make_unique<VulkanSwapChain>(this, renderWindow, textureCount, format);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                             std::uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores,
                                             std::uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    SubmitScratch& lists = submitScratch();
    collectSemaphores(waitSemaphores, waitSemaphoreCount, lists.waitSemaphores);
    // Vulkan reads one stage mask per wait semaphore, so this array must match the semaphores in
    // length.
    lists.waitStages.assign(lists.waitSemaphores.size(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    collectSemaphores(signalSemaphores, signalSemaphoreCount, lists.signalSemaphores);
    lists.commandBuffers.clear();
    for (std::uint32_t i = 0; commandLists != nullptr && i < commandListCount; ++i) {
        lists.commandBuffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->commandBuffer);
    }

    // The pointers stored below refer to the scratch vectors, so those are filled first and must
    // stay unchanged until vkQueueSubmit returns: a later push_back could move their storage.
    VkSubmitInfo submitInfo = vulkanStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    if (!lists.waitSemaphores.empty()) {
        submitInfo.waitSemaphoreCount = static_cast<std::uint32_t>(lists.waitSemaphores.size());
        submitInfo.pWaitSemaphores = lists.waitSemaphores.data();
        submitInfo.pWaitDstStageMask = lists.waitStages.data();
    }
    if (!lists.commandBuffers.empty()) {
        submitInfo.commandBufferCount = static_cast<std::uint32_t>(lists.commandBuffers.size());
        submitInfo.pCommandBuffers = lists.commandBuffers.data();
    }
    if (!lists.signalSemaphores.empty()) {
        submitInfo.signalSemaphoreCount = static_cast<std::uint32_t>(lists.signalSemaphores.size());
        submitInfo.pSignalSemaphores = lists.signalSemaphores.data();
    }
    const VkFence fence =
        signalFence != nullptr ? static_cast<const VulkanCommandFence*>(signalFence)->fence : VK_NULL_HANDLE;
    if (queue == nullptr) {
        printVulkanFailure("vkQueueSubmit", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkResult result;
    {
        // Vulkan requires access to a VkQueue to be externally synchronized, and other
        // VulkanCommandQueue objects may submit to this one from other threads.
        const std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueueSubmit(queue->queue, 1, &submitInfo, fence);
    }
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkQueueSubmit", result);
    }
}

// Blocks without a practical timeout until the fence signals. The fence pointer itself must not be
// null; only a null handle inside it is tolerated.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    const VkFence handle = static_cast<const VulkanCommandFence*>(fence)->fence;
    if (handle == VK_NULL_HANDLE) {
        return;
    }
    const VkResult result = vkWaitForFences(device->device, 1, &handle, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkWaitForFences", result);
        return;
    }
    // A fence must be unsignaled when it is submitted again. Each successful wait therefore uses
    // up one signal, and another wait needs a new submission first.
    vkResetFences(device->device, 1, &handle);
}

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    const VkFenceCreateInfo info = vulkanStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    const VkResult result = vkCreateFence(device->device, &info, nullptr, &fence);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateFence", result);
        // The null handle makes waitForCommandFence return at once and the destructor skip
        // vkDestroyFence.
        fence = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (fence != VK_NULL_HANDLE) {
        vkDestroyFence(device->device, fence, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    const VkSemaphoreCreateInfo info = vulkanStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    const VkResult result = vkCreateSemaphore(device->device, &info, nullptr, &semaphore);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateSemaphore", result);
        semaphore = VK_NULL_HANDLE;
    }
}

// The semaphore must no longer be in use by a pending submission, as Vulkan forbids destroying it
// before then; nothing here waits for that.
VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (semaphore != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->device, semaphore, nullptr);
    }
}

} // namespace Vaelo
