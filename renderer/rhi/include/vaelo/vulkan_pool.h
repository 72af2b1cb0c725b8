#pragma once

// A pool of the device's GPU memory in which buffers and textures can be placed.

#include "vaelo/render_device.h"
#include "vaelo/vulkan_memory.h"

namespace Vaelo {

struct VulkanDevice;

struct VulkanPool : RenderPool {
    // Null when the pool could not be made; resources made through the pool take their memory
    // from it.
    VulkanMemoryPool* pool = nullptr;
    VulkanDevice* device = nullptr;
};

} // namespace Vaelo
