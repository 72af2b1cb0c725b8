#pragma once

// The decisions of Vulkan instance and device creation, as functions over the plain records the
// API reports: which extensions to enable, which physical device and queue families to use,
// which features to switch on and what the device can do. The device runs them on the
// machine's answers; tests run them on made-up machines.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <volk.h>

#include "vaelo/render_types.h"
#include "vaelo/vulkan_struct.h"

namespace Vaelo {

using VulkanExtensionSet = std::unordered_set<std::string>;

extern const VulkanExtensionSet RequiredInstanceExtensions;
extern const VulkanExtensionSet OptionalInstanceExtensions;
extern const VulkanExtensionSet RequiredDeviceExtensions;
extern const VulkanExtensionSet OptionalDeviceExtensions;

enum class VulkanExtensionScope {
    Instance,
    Device,
};

struct VulkanExtensionSelection {
    // Every required name, then the optional names the instance or device reported.
    std::vector<std::string> names;
    VulkanExtensionSet enabledOptional;

    bool isEnabled(const std::string& name) const;
};

// Null, after one "Missing required extension" line per missing name (in name order) and the
// scope's closing line on the error stream, when a required name was not reported.
std::optional<VulkanExtensionSelection> selectVulkanExtensions(const VulkanExtensionSet& required,
                                                               const VulkanExtensionSet& optional,
                                                               std::span<const std::string> reported,
                                                               VulkanExtensionScope scope);

struct VulkanDeviceChoice {
    // Position in enumeration order.
    std::uint32_t index = 0;
    VulkanExtensionSelection extensions;
};

// The physical device to use: the first of the best type (discrete, integrated, virtual, CPU;
// never another type), whose extensions must then hold every required one. The choice is
// final: `extensionsOf` is asked about the chosen device only. Null after the reason on the
// error stream.
std::optional<VulkanDeviceChoice>
chooseVulkanDevice(std::span<const VkPhysicalDeviceProperties> devices,
                   const std::function<std::vector<std::string>(std::uint32_t index)>& extensionsOf);

// Family indices in the order direct, compute, copy.
using VulkanQueueFamilyIndices = std::array<std::uint32_t, 3>;

// For each list type the family with its required bits (direct: graphics, compute and
// transfer; compute: compute and transfer; copy: transfer) and the fewest other bits, then the
// most queues, then the lowest index; 0 when none qualifies.
VulkanQueueFamilyIndices chooseVulkanQueueFamilies(std::span<const VkQueueFamilyProperties> families);

// The entry of `indices` a list type uses: copy the third, compute the second, anything else
// the first.
std::uint32_t vulkanQueueFamilyIndex(const VulkanQueueFamilyIndices& indices, RenderCommandListType type);

struct VulkanQueueRequest {
    std::uint32_t familyIndex = 0;
    std::uint32_t queueCount = 0;
};

// One request per chosen family in ascending index, for at most four of its queues.
std::vector<VulkanQueueRequest> planVulkanQueues(std::span<const VkQueueFamilyProperties> families,
                                                 const VulkanQueueFamilyIndices& indices);

// The feature structures device creation queries and then enables. They point at each other,
// so the record stays where it was made.
struct VulkanDeviceFeatures {
    VkPhysicalDeviceFeatures2 features =
        vulkanStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexing =
        vulkanStruct<VkPhysicalDeviceDescriptorIndexingFeatures>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockLayout =
        vulkanStruct<VkPhysicalDeviceScalarBlockLayoutFeatures>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES);
    VkPhysicalDevicePresentIdFeaturesKHR presentId =
        vulkanStruct<VkPhysicalDevicePresentIdFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait = vulkanStruct<VkPhysicalDevicePresentWaitFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    VkPhysicalDeviceIndexTypeUint8FeaturesEXT indexTypeUint8 = vulkanStruct<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure =
        vulkanStruct<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferDeviceAddress =
        vulkanStruct<VkPhysicalDeviceBufferDeviceAddressFeatures>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rayTracingPipeline =
        vulkanStruct<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);

    VulkanDeviceFeatures() = default;
    VulkanDeviceFeatures(const VulkanDeviceFeatures&) = delete;
    VulkanDeviceFeatures& operator=(const VulkanDeviceFeatures&) = delete;

    // Links the structures to query under `features`: descriptor indexing and scalar block
    // layout always, present id and wait when both extensions are enabled, 8-bit indices when
    // its extension is.
    VkPhysicalDeviceFeatures2* prepareQuery(const VulkanExtensionSelection& extensions);
    // After the query: the chain for VkDeviceCreateInfo::pNext, holding the ray-tracing
    // structures when that extension is enabled and each queried structure whose features
    // hold. Null when nothing is chained.
    void* buildCreationChain(const VulkanExtensionSelection& extensions);

    bool descriptorIndexingSupported() const;
    bool presentWaitSupported() const;
    bool indexTypeUint8Supported(const VulkanExtensionSelection& extensions) const;
};

// The largest device-local heap, in bytes; 0 without one.
std::uint64_t vulkanDedicatedVideoMemory(const VkPhysicalDeviceMemoryProperties& memoryProperties);

RenderDeviceCapabilities makeVulkanDeviceCapabilities(const VulkanExtensionSelection& extensions,
                                                      const VulkanDeviceFeatures& features,
                                                      const VkPhysicalDeviceLimits& limits,
                                                      std::uint64_t dedicatedVideoMemory);

// Whether the driver applies a separate sampler to a texture picked from an array by a run-time
// index. Mesa's llvmpipe (lavapipe) applies the sampler of the array slot's own unit instead,
// an empty one: nearest filtering, wrapping, coordinates in texels.
bool vulkanDriverSamplesDynamicallyIndexedTextures(VkDriverId driver);

// The sample counts a render or depth target of the format can have.
RenderSampleCounts vulkanSampleCounts(const VkPhysicalDeviceLimits& limits, RenderFormat format);

} // namespace Vaelo
