#pragma once

// A pool of the device's GPU memory in which buffers and textures can be placed.

#include <memory>

#include "vaelo/render_device.h"
#include "vaelo/vulkan_memory.h"

namespace Vaelo {

struct VulkanDevice;

// The memory layer's pool for a description: the memory type the heap type's intent picks
// among all types, the description's block counts (a maximum of 0 is no maximum) and
// algorithm. The buffers-only flag means nothing here. Fails as findMemoryTypeIndex does.
VkResult vulkanPoolDesc(const VulkanMemory& memory, const RenderPoolDesc& desc, VulkanPoolDesc* poolDesc);

struct VulkanPool : RenderPool {
    // Null when the pool could not be made; resources made through the pool take their memory
    // from it.
    VulkanMemoryPool* pool = nullptr;
    VulkanDevice* device = nullptr;

    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    // Every resource placed in the pool must be gone.
    ~VulkanPool() override;
    VulkanPool(const VulkanPool&) = delete;
    VulkanPool& operator=(const VulkanPool&) = delete;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

} // namespace Vaelo
