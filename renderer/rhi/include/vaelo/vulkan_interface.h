#pragma once

// The Vulkan back end of the render hardware interface: the interface owns the instance, the
// device one physical device with its queues and GPU memory. Every Vulkan call goes through
// the entry points the volk loader fills.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <volk.h>

#include "vaelo/render_device.h"
#include "vaelo/vulkan_memory.h"
#include "vaelo/vulkan_struct.h"

namespace Vaelo {

struct VulkanCommandQueue;

// One VkQueue of the device. The renderer makes more command queues than a device has
// queues, so its command queues share these.
struct VulkanQueue {
    VkQueue queue = VK_NULL_HANDLE;
    // Made by the first command queue that uses this queue; held for every submission and
    // present on it.
    std::unique_ptr<std::mutex> mutex;
    // The command queues sharing this queue; their number is its load.
    std::unordered_set<VulkanCommandQueue*> virtualQueues;
};

// The queues retrieved from one family; none for families nothing was asked of.
struct VulkanQueueFamily {
    std::vector<VulkanQueue> queues;
};

struct VulkanInterface : RenderInterface {
    // Null when the instance could not be made; the interface is usable exactly when it is set.
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    // The raw memory calls every device of this interface makes: the loaded entry points, or
    // a test's fakes.
    VulkanMemoryFunctions memoryFunctions = vulkanMemoryFunctions();

    VulkanInterface();
    ~VulkanInterface() override;

    std::unique_ptr<RenderDevice> createDevice() override;
    const RenderInterfaceCapabilities& getCapabilities() const override;
};

struct VulkanDevice : RenderDevice {
    // Null when the device could not be made; the device is usable exactly when it is set.
    VkDevice device = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    std::unique_ptr<VulkanMemory> allocator;
    // Direct, compute, copy.
    std::array<std::uint32_t, 3> queueFamilyIndices = {0, 0, 0};
    // Indexed by family index.
    std::vector<VulkanQueueFamily> queueFamilies;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Filled only with ray tracing.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties =
        vulkanStruct<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
    // Filled only with VK_EXT_sample_locations.
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties =
        vulkanStruct<VkPhysicalDeviceSampleLocationsPropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT);
    bool loadStoreOpNoneSupported = false;
    // 8-bit index buffers (VK_EXT_index_type_uint8 with its feature).
    bool indexTypeUint8Supported = false;

    explicit VulkanDevice(VulkanInterface* renderInterface);
    ~VulkanDevice() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::uint64_t getTextureAllocationSize(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;
    const RenderDeviceCapabilities& getCapabilities() const override;
    const RenderDeviceDescription& getDescription() const override;
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool firstOptionalQuery() override;
    bool secondOptionalQuery() override;

private:
    void create();
};

} // namespace Vaelo
