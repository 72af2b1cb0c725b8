#pragma once

// Ray-tracing build records of the Vulkan back end, free of the device: the geometry records
// and primitive counts of bottom-level builds, the instance records of top-level builds, and
// the layout and contents of shader binding tables. The device's setBottomLevelASBuildInfo,
// setTopLevelASBuildInfo and setShaderBindingTableInfo fill them and add the sizes Vulkan
// reports; command lists read them back when they record builds and ray dispatches.
//
// Every size handed back for a buffer is a whole number of 256-byte steps.

#include <cstdint>
#include <functional>
#include <span>

#include <volk.h>

#include "vaelo/render_types.h"

namespace Vaelo {

// The device address of a buffer reference (the buffer's address plus the offset), 0 without
// a buffer; a back end gives its own.
using VulkanBufferAddressOf = std::function<VkDeviceAddress(const RenderBufferReference& reference)>;

struct VulkanDevice;

// The device address of a buffer reference on a device: 0 without a buffer. Only buffers made
// with device-address usage (every buffer of a ray-tracing device) have one.
VkDeviceAddress vulkanBufferAddress(const VulkanDevice& device, const RenderBufferReference& reference);

VkBuildAccelerationStructureFlagsKHR toVkBuildFlags(bool preferFastBuild, bool preferFastTrace);
// A build (not an update) of the given geometries, without source, destination or scratch.
VkAccelerationStructureBuildGeometryInfoKHR
vulkanBuildGeometryInfo(VkAccelerationStructureTypeKHR type, VkBuildAccelerationStructureFlagsKHR flags,
                        std::span<const VkAccelerationStructureGeometryKHR> geometries);
// The one geometry of a top-level build: instance records, not pointers, at `instances`.
VkAccelerationStructureGeometryKHR vulkanInstancesGeometry(VkDeviceAddress instances);

// The smallest whole number of 256-byte steps that holds `size` bytes.
std::uint64_t vulkanBuildBufferSize(std::uint64_t size);

// Fills the info's mesh count, total primitive count and preferences, and its build data: one
// triangle geometry per mesh (no duplicate any-hit calls, opaque where the mesh says so, no
// transform), then each mesh's primitive count, so that a build gets one range per geometry.
// A mesh with indices has a primitive per three of them, one without per three vertices.
void fillVulkanBottomLevelBuildData(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                    std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace,
                                    const VulkanBufferAddressOf& addressOf);
// The two parts of a bottom-level info's build data; empty for an info never filled.
std::span<const VkAccelerationStructureGeometryKHR>
vulkanBottomLevelGeometries(const RenderBottomLevelASBuildInfo& buildInfo);
std::span<const std::uint32_t> vulkanBottomLevelPrimitiveCounts(const RenderBottomLevelASBuildInfo& buildInfo);

// Fills the info's instance count, preferences and instance records (64 bytes each, in
// Vulkan's layout; ids and contributions cut to their 24 bits, masks and flags to 8).
void fillVulkanTopLevelInstanceData(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                    std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace,
                                    const VulkanBufferAddressOf& addressOf);

// What a ray-tracing device says of shader group handles.
struct VulkanShaderGroupHandleLayout {
    std::uint32_t handleSize = 0;
    // Both powers of two.
    std::uint32_t handleAlignment = 1;
    std::uint32_t baseAlignment = 1;
};

// Lays out a shader binding table and fills it from the pipeline's group handles (`handles`,
// handleSize bytes per group in group order). Groups follow one another in the order ray
// generation, miss, hit group, callable, each entry a stride apart; a group without programs
// has offset, size and stride 0. An entry whose program index is not a group of the pipeline
// stays zero.
void fillVulkanShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                  std::span<const std::uint8_t> handles, const VulkanShaderGroupHandleLayout& layout);

} // namespace Vaelo
