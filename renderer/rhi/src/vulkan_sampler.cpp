#include "vaelo/vulkan_sampler.h"

#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_struct.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

VkSamplerCreateInfo vulkanSamplerCreateInfo(const RenderSamplerDesc& desc) {
    VkSamplerCreateInfo info = vulkanStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = toVkFilter(desc.magFilter);
    info.minFilter = toVkFilter(desc.minFilter);
    info.mipmapMode = toVkSamplerMipmapMode(desc.mipmapMode);
    info.addressModeU = toVkSamplerAddressMode(desc.addressU);
    info.addressModeV = toVkSamplerAddressMode(desc.addressV);
    info.addressModeW = toVkSamplerAddressMode(desc.addressW);
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    info.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    info.compareOp = toVkCompareOp(desc.comparisonFunc);
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    info.borderColor = toVkBorderColor(desc.borderColor);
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
        vkDestroySampler(device->device, sampler, nullptr);
    }
}

} // namespace Vaelo
