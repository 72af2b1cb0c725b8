#pragma once

// A sampler of the Vulkan device: bound through descriptor sets, or fixed in a set layout as
// an immutable sampler.

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanDevice;

// The create info of a sampler. The shader visibility means nothing on Vulkan; coordinates are
// always normalised.
VkSamplerCreateInfo vulkanSamplerCreateInfo(const RenderSamplerDesc& desc);

struct VulkanSampler : RenderSampler {
    // Null when the sampler could not be made.
    VkSampler sampler = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    // Owns nothing: a stand-in whose handle the caller fills in, for building layouts without
    // a device.
    VulkanSampler() = default;
    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;
    VulkanSampler(const VulkanSampler&) = delete;
    VulkanSampler& operator=(const VulkanSampler&) = delete;
};

} // namespace Vaelo
