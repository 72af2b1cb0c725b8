#include "vaelo/vulkan_shader.h"

#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_struct.h"
#include "vulkan_failure.h"

namespace Vaelo {

VulkanShader::VulkanShader(VulkanDevice* device, const void* data, std::uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // The shader library passes no code for a shader format the device does not take;
    // Vulkan's behaviour on such a module is undefined, so it never gets one.
    if (data == nullptr || size == 0 || size % sizeof(std::uint32_t) != 0) {
        printVulkanFailure("vkCreateShaderModule", VK_ERROR_INVALID_SHADER_NV);
        return;
    }
    VkShaderModuleCreateInfo info = vulkanStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = size;
    info.pCode = static_cast<const std::uint32_t*>(data);
    const VkResult result = vkCreateShaderModule(device->device, &info, nullptr, &shaderModule);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateShaderModule", result);
        shaderModule = VK_NULL_HANDLE;
    }
}

VulkanShader::~VulkanShader() {
    if (device != nullptr && shaderModule != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->device, shaderModule, nullptr);
    }
}

} // namespace Vaelo
