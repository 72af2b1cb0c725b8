#pragma once

// A sampler of the Vulkan device: bound through descriptor sets, or fixed in a set layout as
// an immutable sampler.

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanDevice;

struct VulkanSampler : RenderSampler {
    // Null when the sampler could not be made.
    VkSampler sampler = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
};

} // namespace Vaelo
