/*
 * Turns a sampler description into a Vulkan sampler and owns the handle. vulkanSamplerCreateInfo
 * only fills in the creation struct and calls no device function; the constructor hands that
 * struct to vkCreateSampler, and the destructor destroys the result. A failed creation is printed
 * and leaves a null handle instead of throwing, so users of the object have to be ready for one.
 */
#include "vaelo/vulkan_sampler.h"

#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_struct.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

VkSamplerCreateInfo vulkanSamplerCreateInfo(const RenderSamplerDesc& desc) {
    VkSamplerCreateInfo info = vulkanStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // Filters, mipmap mode and address modes have no fallback here: an unassigned value becomes an
    // invalid Vulkan enumerant, so the description must name them.
    info.magFilter = toVkFilter(desc.magFilter);
    info.minFilter = toVkFilter(desc.minFilter);
    info.mipmapMode = toVkSamplerMipmapMode(desc.mipmapMode);
    info.addressModeU = toVkSamplerAddressMode(desc.addressU);
    info.addressModeV = toVkSamplerAddressMode(desc.addressV);
    info.addressModeW = toVkSamplerAddressMode(desc.addressW);
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    // Vulkan reads this limit only while anisotropyEnable is true.
    info.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    // Vulkan checks the comparison function and the border colour even where the sampler uses
    // neither, so a description that leaves them unknown gets values that change nothing.
    info.compareOp = desc.comparisonFunc == RenderComparisonFunction::UNKNOWN && !desc.comparisonEnabled
                         ? VK_COMPARE_OP_NEVER
                         : toVkCompareOp(desc.comparisonFunc);
    info.borderColor = desc.borderColor == RenderBorderColor::UNKNOWN ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
                                                                      : toVkBorderColor(desc.borderColor);
    info.unnormalizedCoordinates = VK_FALSE;
    return info;
}

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device) {
    const VkSamplerCreateInfo info = vulkanSamplerCreateInfo(desc);
    const VkResult result = vkCreateSampler(device->device, &info, nullptr, &sampler);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateSampler", result);
        sampler = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (device != nullptr && sampler != VK_NULL_HANDLE) {
        // The null allocator has to match the one given to vkCreateSampler.
        vkDestroySampler(device->device, sampler, nullptr);
    }
}

} // namespace Vaelo
