// The shader chain's Vulkan part: the native objects the preset library draws with.

#include <volk.h>

#include "shader_chain_library.h"
#include "vaelo/vulkan_command_list.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"

namespace Vaelo {
namespace {

// Vulkan handles are pointers or plain 64-bit integers, depending on the handle and the target;
// this cast turns either kind into the integer the library's structs hold.
std::uint64_t handleBits(auto handle) {
    return reinterpret_cast<std::uint64_t>(handle);
}

// The size comes from the caller, not from the texture, while the handle and the numeric format
// are read from it. The cast is unchecked, so the texture must be a non-null Vulkan one.
libra::VulkanImage vulkanImage(const RenderTexture* texture, std::uint32_t width, std::uint32_t height) {
    const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture);
    return {handleBits(vulkanTexture->image), static_cast<std::uint32_t>(vulkanTexture->imageFormat), width, height};
}

} // namespace

// A null device gives false as well, since dynamic_cast passes null through. The functions below
// cast without a check and rely on this answer.
bool isVulkanShaderChainDevice(const RenderDevice* device) {
    return dynamic_cast<const VulkanDevice*>(device) != nullptr;
}

libra::Error createVulkanFilterChain(libra::Preset* preset, RenderDevice* device, RenderCommandList* commandList,
                                     libra::FilterChain* chain) {
    auto* vulkanDevice = static_cast<VulkanDevice*>(device);
    auto* list = static_cast<VulkanCommandList*>(commandList);
    // The library records its set-up outside any render pass of ours.
    list->endActiveRenderPass();
    // vkGetInstanceProcAddr is a function pointer that volk fills in, so volk must be initialised
    // before its value is handed over here.
    const libra::VulkanDeviceObjects objects = {
        handleBits(vulkanDevice->physicalDevice), handleBits(vulkanDevice->renderInterface->instance),
        handleBits(vulkanDevice->device), 0, reinterpret_cast<void*>(vkGetInstanceProcAddr)};
    return libra::entryPoints().vulkanChainCreate(preset, &objects, list->commandBuffer, &libra::vulkanOptions, chain);
}

libra::Error drawVulkanFilterChainFrame(libra::FilterChain* chain, RenderCommandList* commandList,
                                        std::uint64_t frameCount, RenderTexture* input, std::uint32_t inputWidth,
                                        std::uint32_t inputHeight, RenderTexture* output, std::uint32_t outputWidth,
                                        std::uint32_t outputHeight, const libra::Viewport& viewport) {
    auto* list = static_cast<VulkanCommandList*>(commandList);
    list->endActiveRenderPass();
    const libra::VulkanImage inputImage = vulkanImage(input, inputWidth, inputHeight);
    const libra::VulkanImage outputImage = vulkanImage(output, outputWidth, outputHeight);
    const libra::Error error = libra::entryPoints().vulkanChainFrame(
        chain, list->commandBuffer, frameCount, &inputImage, &outputImage, &viewport, nullptr, nullptr);
    // The library has recorded its own binds into the same command buffer, so what the list
    // remembers no longer matches it. This happens on failure too, as a failed call may already
    // have recorded something.
    list->forgetRememberedBindings();
    return error;
}

} // namespace Vaelo
