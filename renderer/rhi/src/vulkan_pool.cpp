/*
 * Sets up a custom memory pool for one heap type and makes buffers and textures that are placed in
 * it. The constructor turns the heap type into a memory intent, lets the allocator pick a matching
 * memory type, and creates the pool from that type and the block limits. Resources made here
 * receive the pool object itself and read its allocator handle when they allocate.
 */
#include "vaelo/vulkan_pool.h"

#include <cstdint>

#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

VulkanMemoryIntent intentOf(RenderHeapType heapType) {
    switch (heapType) {
    case RenderHeapType::DEFAULT:
        return VulkanMemoryIntent::Default;
    case RenderHeapType::UPLOAD:
        return VulkanMemoryIntent::Upload;
    case RenderHeapType::READBACK:
        return VulkanMemoryIntent::Readback;
    default:
        return VulkanMemoryIntent::Any;
    }
}

} // namespace

// UINT32_MAX admits every memory type, so the heap type alone decides which one is picked. On
// failure poolDesc is left untouched.
VkResult vulkanPoolDesc(const VulkanMemory& memory, const RenderPoolDesc& desc, VulkanPoolDesc* poolDesc) {
    std::uint32_t memoryType = 0;
    const VkResult result = memory.findMemoryTypeIndex(UINT32_MAX, intentOf(desc.heapType), &memoryType);
    if (result != VK_SUCCESS) {
        return result;
    }
    poolDesc->memoryTypeIndex = memoryType;
    poolDesc->minBlockCount = desc.minBlockCount;
    poolDesc->maxBlockCount = desc.maxBlockCount;
    poolDesc->linear = desc.useLinearAlgorithm;
    return VK_SUCCESS;
}

VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device) {
    VulkanPoolDesc poolDesc;
    VkResult result = vulkanPoolDesc(*device->allocator, desc, &poolDesc);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vmaFindMemoryTypeIndex", result);
        return;
    }
    result = device->allocator->createPool(poolDesc, &pool);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vmaCreatePool", result);
        // The destructor destroys whatever is not null, so a failed creation must leave null here.
        pool = nullptr;
    }
}

VulkanPool::~VulkanPool() {
    if (pool != nullptr) {
        device->allocator->destroyPool(pool);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

} // namespace Vaelo
