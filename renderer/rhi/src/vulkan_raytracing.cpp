/*
 * Prepares the CPU side of ray tracing: acceleration structure inputs with their size queries, and
 * shader binding tables. The fill functions write plain bytes into a build record or table and
 * take buffer addresses through a callback, so they make no Vulkan calls themselves. The
 * VulkanDevice methods wrap them, checking the raytracing capability first and then asking the
 * driver for sizes or shader group handles. Bottom-level data is stored as one byte block that two
 * reader functions reopen as typed spans, so the writer and both readers must agree on its layout.
 */
#include "vaelo/vulkan_raytracing.h"

#include <array>
#include <cstring>
#include <vector>

#include "described_array.h"
#include "platform/thread_exit.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_pipeline.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_struct.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

using Geometry = VkAccelerationStructureGeometryKHR;

// Sizes rounded to this step can be laid end to end in one buffer with each start still on a
// multiple of 256, which Vulkan requires of an acceleration structure's offset.
constexpr std::uint64_t BuildBufferStep = 256;

// Divides rather than masks, so the alignment need not be a power of two. An alignment of 0 or 1
// returns the value as it is, which also avoids dividing by zero. For example, 300 aligned to 256
// gives 555 / 256 = 2 steps, or 512, while 0 stays 0.
std::uint64_t alignUpTo(std::uint64_t value, std::uint64_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

Geometry triangleGeometry(const RenderBottomLevelASMesh& mesh, const VulkanBufferAddressOf& addressOf) {
    Geometry geometry = vulkanStruct<Geometry>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Any-hit shaders then run at most once per triangle for a ray, which matters to shaders that
    // accumulate a result.
    geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    // Opaque geometry skips any-hit shaders during traversal unless the ray or instance flags
    // override it.
    if (mesh.isOpaque) {
        geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
    }
    VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
    triangles = vulkanStruct<VkAccelerationStructureGeometryTrianglesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR);
    triangles.vertexFormat = toVkFormat(mesh.vertexFormat);
    triangles.vertexData.deviceAddress = addressOf(mesh.vertexBuffer);
    triangles.vertexStride = mesh.vertexStride;
    // The highest vertex index; a mesh of no vertices has no triangles to read one.
    triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
    // Without an index buffer the vertices are taken in order, three to a triangle.
    // primitiveCountOf makes the same test, and the two must agree or the count would not describe
    // this geometry.
    if (mesh.indexBuffer.ref != nullptr) {
        triangles.indexType = toVkIndexType(mesh.indexFormat);
        triangles.indexData.deviceAddress = addressOf(mesh.indexBuffer);
    } else {
        triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
    }
    return geometry;
}

// Counts whole triangles; the division drops leftovers, so 7 vertices without indices give 2.
std::uint32_t primitiveCountOf(const RenderBottomLevelASMesh& mesh) {
    return (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
}

// The device's buffer addresses.
VulkanBufferAddressOf bufferAddresses(const VulkanDevice* device) {
    // The callback holds the raw device pointer, so it must not be kept beyond the device's
    // lifetime.
    return [device](const RenderBufferReference& reference) { return vulkanBufferAddress(*device, reference); };
}

// Only asks how much memory a build on the device would need; nothing is built. maxPrimitiveCounts
// must hold one entry for each geometry in geometryInfo.
VkAccelerationStructureBuildSizesInfoKHR buildSizes(const VulkanDevice* device,
                                                    const VkAccelerationStructureBuildGeometryInfoKHR& geometryInfo,
                                                    const std::uint32_t* maxPrimitiveCounts) {
    VkAccelerationStructureBuildSizesInfoKHR sizes = vulkanStruct<VkAccelerationStructureBuildSizesInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    vkGetAccelerationStructureBuildSizesKHR(device->device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR,
                                            &geometryInfo, maxPrimitiveCounts, &sizes);
    return sizes;
}

// The shader group handles of one table, kept per thread.
struct ShaderGroupHandles {
    std::vector<std::uint8_t> bytes;
};

} // namespace

// The result is the buffer's base address plus the reference's byte offset. A null reference or a
// buffer that was never created gives 0, without adding the offset, so callers can take 0 as no
// address. Vulkan requires the buffer to have been created with device address usage.
VkDeviceAddress vulkanBufferAddress(const VulkanDevice& device, const RenderBufferReference& reference) {
    const auto* buffer = static_cast<const VulkanBuffer*>(reference.ref);
    if (buffer == nullptr || buffer->buffer == VK_NULL_HANDLE) {
        return 0;
    }
    VkBufferDeviceAddressInfo info =
        vulkanStruct<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
    info.buffer = buffer->buffer;
    return vkGetBufferDeviceAddress(device.device, &info) + reference.offset;
}

// Describes a full build, not an update. The result only points at the geometries, so their
// storage must stay alive and unmoved for as long as the info is used. Destination and scratch
// memory are not set here.
VkAccelerationStructureBuildGeometryInfoKHR
vulkanBuildGeometryInfo(VkAccelerationStructureTypeKHR type, VkBuildAccelerationStructureFlagsKHR flags,
                        std::span<const VkAccelerationStructureGeometryKHR> geometries) {
    VkAccelerationStructureBuildGeometryInfoKHR info = vulkanStruct<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    info.type = type;
    info.flags = flags;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = static_cast<std::uint32_t>(geometries.size());
    info.pGeometries = geometries.empty() ? nullptr : geometries.data();
    return info;
}

VkAccelerationStructureGeometryKHR vulkanInstancesGeometry(VkDeviceAddress instances) {
    Geometry geometry = vulkanStruct<Geometry>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances = vulkanStruct<VkAccelerationStructureGeometryInstancesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
    // The address leads to the instance records themselves, packed one after another, rather than
    // to an array of pointers. That is the form fillVulkanTopLevelInstanceData writes.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = instances;
    return geometry;
}

VkBuildAccelerationStructureFlagsKHR toVkBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    }
    if (preferFastTrace) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    }
    return flags;
}

std::uint64_t vulkanBuildBufferSize(std::uint64_t size) {
    return alignUpTo(size, BuildBufferStep);
}

// Packs all geometries first and then one primitive count per mesh into buildData. Where a
// geometry takes 96 bytes, three meshes put the counts at byte 288 and make the block 300 bytes
// long. The addresses are resolved now, so the mesh buffers must already exist.
void fillVulkanBottomLevelBuildData(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                    std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace,
                                    const VulkanBufferAddressOf& addressOf) {
    // A null array counts as no meshes, whatever count came with it, and yields an empty block.
    if (meshes == nullptr) {
        meshCount = 0;
    }
    const std::size_t countsOffset = std::size_t{meshCount} * sizeof(Geometry);
    buildInfo.buildData.assign(countsOffset + std::size_t{meshCount} * sizeof(std::uint32_t), 0);
    std::uint32_t primitiveCount = 0;
    for (std::uint32_t i = 0; i < meshCount; ++i) {
        const Geometry geometry = triangleGeometry(meshes[i], addressOf);
        const std::uint32_t meshPrimitives = primitiveCountOf(meshes[i]);
        std::memcpy(buildInfo.buildData.data() + i * sizeof(Geometry), &geometry, sizeof(Geometry));
        std::memcpy(buildInfo.buildData.data() + countsOffset + i * sizeof(std::uint32_t), &meshPrimitives,
                    sizeof(std::uint32_t));
        primitiveCount += meshPrimitives;
    }
    buildInfo.meshCount = meshCount;
    // The record keeps the sum over all meshes, while the size query needs the separate counts
    // stored in the block.
    buildInfo.primitiveCount = primitiveCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
}

std::span<const VkAccelerationStructureGeometryKHR>
vulkanBottomLevelGeometries(const RenderBottomLevelASBuildInfo& buildInfo) {
    const std::size_t count = buildInfo.meshCount;
    // meshCount and buildData are separate fields of the record, so a block too short for the
    // count gives an empty span instead of one reaching past its end. The span points into
    // buildData and is invalid once that vector is resized or reassigned.
    if (buildInfo.buildData.size() < count * (sizeof(Geometry) + sizeof(std::uint32_t))) {
        return {};
    }
    // The vector's storage is aligned for any fundamental type, and the geometries start it.
    return {reinterpret_cast<const Geometry*>(buildInfo.buildData.data()), count};
}

std::span<const std::uint32_t> vulkanBottomLevelPrimitiveCounts(const RenderBottomLevelASBuildInfo& buildInfo) {
    const std::size_t count = buildInfo.meshCount;
    if (buildInfo.buildData.size() < count * (sizeof(Geometry) + sizeof(std::uint32_t))) {
        return {};
    }
    // The counts begin right after the last geometry. That offset is a multiple of the geometry
    // size, so it is also suitably aligned for 32-bit values.
    return {reinterpret_cast<const std::uint32_t*>(buildInfo.buildData.data() + count * sizeof(Geometry)), count};
}

// Writes the instances in the exact layout the device reads during a top-level build, one 64-byte
// record each. The resize does not clear old bytes, but the loop overwrites every record
// completely. Bottom-level addresses are resolved here, so those buffers must exist first.
void fillVulkanTopLevelInstanceData(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                    std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace,
                                    const VulkanBufferAddressOf& addressOf) {
    using Instance = VkAccelerationStructureInstanceKHR;
    static_assert(sizeof(Instance) == 64);
    if (instances == nullptr) {
        instanceCount = 0;
    }
    buildInfo.instancesBufferData.resize(std::size_t{instanceCount} * sizeof(Instance));
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
        const RenderTopLevelASInstance& source = instances[i];
        Instance instance = {};
        static_assert(sizeof(instance.transform.matrix) == sizeof(source.transform));
        // Copied without transposing, so the source must already be three rows of four floats in
        // row-major order, as Vulkan expects.
        std::memcpy(instance.transform.matrix, source.transform, sizeof(source.transform));
        // The target fields are bit-fields of 24 and 8 bits. The masks make the cut explicit: an
        // instanceID of 0x1000001 is stored as 1.
        instance.instanceCustomIndex = source.instanceID & 0xFFFFFF;
        instance.mask = source.instanceMask & 0xFF;
        instance.instanceShaderBindingTableRecordOffset = source.instanceContributionToHitGroupIndex & 0xFFFFFF;
        instance.flags = source.flags & 0xFF;
        // With the device's address callback, an instance without a buffer gets 0, which Vulkan
        // treats as an inactive instance.
        instance.accelerationStructureReference = addressOf(source.bottomLevelAS);
        std::memcpy(buildInfo.instancesBufferData.data() + i * sizeof(Instance), &instance, sizeof(Instance));
    }
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
}

// Lays the groups out in the order ray generation, miss, hit, callable, first assigning offsets
// and then copying handles. With 32-byte handles, a handle alignment of 32 and a base alignment of
// 64, the stride is 64. One ray generation, two miss and three hit programs then start at 0, 64
// and 192, total 384 bytes, and the buffer is rounded up to 512.
void fillVulkanShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                  std::span<const std::uint8_t> handles, const VulkanShaderGroupHandleLayout& layout) {
    const std::uint32_t handleSize = layout.handleSize;
    // Rounding every record to the base alignment, not just the start of each group, lets any
    // single record serve as the start of a region.
    const std::uint64_t stride = alignUpTo(alignUpTo(handleSize, layout.handleAlignment), layout.baseAlignment);
    // A handle size of 0 gives no handles, so every index fails the range test below and nothing
    // is copied.
    const std::size_t handleCount = handleSize > 0 ? handles.size() / handleSize : 0;

    const std::array<const RenderShaderBindingGroup*, 4> ordered = {&groups.rayGen, &groups.miss, &groups.hitGroup,
                                                                    &groups.callable};
    const std::array<RenderShaderBindingGroupInfo*, 4> infos = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                                &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < ordered.size(); ++g) {
        const std::span<const std::uint32_t> indices =
            describedArray(ordered[g]->programIndices, ordered[g]->programCount);
        RenderShaderBindingGroupInfo& info = *infos[g];
        // Clears what an earlier fill may have left, so an empty group reports size 0 and takes no
        // space.
        info = {};
        if (indices.empty()) {
            continue;
        }
        info.offset = total;
        info.size = stride * indices.size();
        info.stride = static_cast<std::uint32_t>(stride);
        info.startIndex = 0;
        total += info.size;
    }

    // Clearing first makes the resize zero every byte rather than only the added ones, so padding
    // and skipped records hold no stale handles.
    tableInfo.tableBufferData.clear();
    tableInfo.tableBufferData.resize(alignUpTo(total, BuildBufferStep), 0);
    for (std::size_t g = 0; g < ordered.size(); ++g) {
        const std::span<const std::uint32_t> indices =
            describedArray(ordered[g]->programIndices, ordered[g]->programCount);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // An index beyond the fetched handles keeps its record as zeros, so the records after
            // it stay in their places.
            if (indices[i] >= handleCount) {
                continue;
            }
            // A program index is the number of a shader group in the pipeline, the same number
            // getProgram returns, so it selects the handle directly.
            std::memcpy(tableInfo.tableBufferData.data() + infos[g]->offset + stride * i,
                        handles.data() + std::size_t{indices[i]} * handleSize, handleSize);
        }
    }
}

// Lavapipe and other devices without ray tracing never loaded these entry points: the
// operations below report the first call they would make and leave the record alone.

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    if (!capabilities.raytracing) {
        printVulkanFailure("vkGetAccelerationStructureBuildSizesKHR", VK_ERROR_EXTENSION_NOT_PRESENT);
        return;
    }
    // The fill must come first: the geometry info and the counts passed to the query both point
    // into buildInfo.buildData, which must not change until the sizes are back.
    fillVulkanBottomLevelBuildData(buildInfo, meshes, meshCount, preferFastBuild, preferFastTrace,
                                   bufferAddresses(this));
    const VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = vulkanBuildGeometryInfo(
        VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, toVkBuildFlags(preferFastBuild, preferFastTrace),
        vulkanBottomLevelGeometries(buildInfo));
    const VkAccelerationStructureBuildSizesInfoKHR sizes =
        buildSizes(this, geometryInfo, vulkanBottomLevelPrimitiveCounts(buildInfo).data());
    buildInfo.scratchSize = vulkanBuildBufferSize(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = vulkanBuildBufferSize(sizes.accelerationStructureSize);
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, std::uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    if (!capabilities.raytracing) {
        printVulkanFailure("vkGetAccelerationStructureBuildSizesKHR", VK_ERROR_EXTENSION_NOT_PRESENT);
        return;
    }
    fillVulkanTopLevelInstanceData(buildInfo, instances, instanceCount, preferFastBuild, preferFastTrace,
                                   bufferAddresses(this));
    // The size query ignores device addresses, so 0 will do and the instances need not be in a GPU
    // buffer yet.
    const Geometry instancesGeometry = vulkanInstancesGeometry(0);
    const VkAccelerationStructureBuildGeometryInfoKHR geometryInfo =
        vulkanBuildGeometryInfo(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                                toVkBuildFlags(preferFastBuild, preferFastTrace), {&instancesGeometry, 1});
    // A top-level structure has a single geometry whose primitives are the instances. The count is
    // read back from the record because the fill turns it to 0 for a null array.
    const std::uint32_t primitiveCount = buildInfo.instanceCount;
    const VkAccelerationStructureBuildSizesInfoKHR sizes = buildSizes(this, geometryInfo, &primitiveCount);
    buildInfo.scratchSize = vulkanBuildBufferSize(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = vulkanBuildBufferSize(sizes.accelerationStructureSize);
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet* const*) {
    if (!capabilities.raytracing) {
        printVulkanFailure("vkGetRayTracingShaderGroupHandlesKHR", VK_ERROR_EXTENSION_NOT_PRESENT);
        return;
    }
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    // The type must be checked before the cast below, since the base pointer may refer to another
    // kind of pipeline. As with the other early returns, tableInfo keeps its previous contents.
    if (vulkanPipeline == nullptr || vulkanPipeline->type != VulkanPipelineType::RAYTRACING) {
        return;
    }
    const auto& raytracingPipeline = static_cast<const VulkanRaytracingPipeline&>(*vulkanPipeline);
    // A pipeline Vulkan refused has no handles to fetch; its failure was reported.
    if (raytracingPipeline.pipeline == VK_NULL_HANDLE) {
        return;
    }
    const std::uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    // Reusing the thread's vector saves an allocation per table once it has grown, and threads do
    // not share the bytes. Its contents matter only until the table is filled below.
    std::vector<std::uint8_t>& handles = platform::thread_object<ShaderGroupHandles>().bytes;
    handles.resize(std::size_t{handleSize} * raytracingPipeline.groupCount);
    // Vulkan does not accept a request for zero groups. With no handles the table is still laid
    // out, but its records stay zero.
    if (!handles.empty()) {
        const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(
            device, raytracingPipeline.pipeline, 0, raytracingPipeline.groupCount, handles.size(), handles.data());
        if (result != VK_SUCCESS) {
            printVulkanFailure("vkGetRayTracingShaderGroupHandlesKHR", result);
            return;
        }
    }
    fillVulkanShaderBindingTable(
        tableInfo, groups, handles,
        {handleSize, rtPipelineProperties.shaderGroupHandleAlignment, rtPipelineProperties.shaderGroupBaseAlignment});
}

} // namespace Vaelo
