#pragma once

// A shader of the Vulkan device: a SPIR-V module and the name of the entry point that every
// pipeline stage made from it runs.

#include <cstdint>
#include <string>

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanDevice;

struct VulkanShader : RenderShader {
    // Null when the module could not be made.
    VkShaderModule shaderModule = VK_NULL_HANDLE;
    // Empty when none was given.
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    // Kept as given; a Vulkan device reads every module as SPIR-V.
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    // Owns nothing: a stand-in whose module and name the caller fills in, for building
    // pipeline descriptions without a device.
    VulkanShader() = default;
    // `size` is in bytes. Code that cannot be a module (none, or not whole 32-bit words) is
    // refused with the message of a failed vkCreateShaderModule before Vulkan sees it.
    VulkanShader(VulkanDevice* device, const void* data, std::uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    VulkanShader(const VulkanShader&) = delete;
    VulkanShader& operator=(const VulkanShader&) = delete;
};

} // namespace Vaelo
