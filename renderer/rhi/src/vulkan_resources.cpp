/*
 * Creates and destroys the Vulkan objects behind buffers, textures, their views and acceleration
 * structures. Descriptions are first translated into create infos and allocation requests by free
 * functions that need no device, and the constructors then pass these to the device's allocator or
 * to Vulkan. A failed creation is printed rather than thrown, so an object can exist with a null
 * handle, and dependent objects and destructors test for that. Views and acceleration structures
 * keep plain pointers to what they were made from, so the device, textures and viewed buffers must
 * outlive them.
 */
#include "vaelo/vulkan_resources.h"

#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_pool.h"
#include "vaelo/vulkan_struct.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// Exactly one aspect is chosen, so a view of a combined depth and stencil format shows only its
// depth part.
VkImageAspectFlags aspectOfFlags(RenderTextureFlags flags) {
    return (flags & RenderTextureFlag::DEPTH_TARGET) != 0 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Both having no pool and having one whose creation failed lead to a null handle, so the request
// then names no pool.
VulkanMemoryPool* memoryPoolOf(const VulkanPool* pool) {
    return pool != nullptr ? pool->pool : nullptr;
}

// Null after the message when Vulkan refuses.
VkImageView makeImageView(VkDevice device, VkImage image, VkImageViewType viewType, VkFormat format,
                          const VkComponentMapping& components, const VkImageSubresourceRange& range) {
    VkImageViewCreateInfo info = vulkanStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = image;
    info.viewType = viewType;
    info.format = format;
    info.components = components;
    info.subresourceRange = range;
    VkImageView view = VK_NULL_HANDLE;
    const VkResult result = vkCreateImageView(device, &info, nullptr, &view);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateImageView", result);
        return VK_NULL_HANDLE;
    }
    return view;
}

} // namespace

VkBufferCreateInfo vulkanBufferCreateInfo(const RenderBufferDesc& desc) {
    VkBufferCreateInfo info = vulkanStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = desc.size;
    // Usage comes from two sources: what the flags ask for, and the transfer directions that the
    // heap type implies.
    info.usage = toVkBufferUsage(desc.flags) | toVkBufferTransferUsage(desc.heapType);
    // Exclusive sharing means one queue family owns the buffer at a time, and using its contents
    // on another needs an ownership transfer.
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return info;
}

// The intent states which kind of memory is wanted, and the committed flag asks for an allocation
// of the resource's own. Heap types outside the three named ones accept any memory.
VulkanAllocationRequest vulkanBufferAllocationRequest(const RenderBufferDesc& desc, VulkanMemoryPool* pool) {
    VulkanAllocationRequest request;
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
        request.intent = VulkanMemoryIntent::Default;
        break;
    case RenderHeapType::UPLOAD:
        request.intent = VulkanMemoryIntent::Upload;
        break;
    case RenderHeapType::READBACK:
        request.intent = VulkanMemoryIntent::Readback;
        break;
    default:
        request.intent = VulkanMemoryIntent::Any;
        break;
    }
    request.pool = pool;
    request.dedicated = desc.committed;
    return request;
}

VkImageCreateInfo vulkanImageCreateInfo(const RenderTextureDesc& desc) {
    VkImageCreateInfo info = vulkanStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    // Programmable sample positions on a depth target need an image made for them.
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0 && desc.multisampling.sampleLocationsEnabled) {
        info.flags = VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    info.imageType = toVkImageType(desc.dimension);
    info.format = toVkFormat(desc.format);
    info.extent = {desc.width, desc.height, desc.depth};
    info.mipLevels = desc.mipLevels;
    // The views made below also cover exactly one layer, so array support would have to change
    // both.
    info.arrayLayers = 1;
    // The sample count is its own flag bit.
    info.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    info.tiling = toVkImageTiling(desc.textureArrangement);
    info.usage = toVkImageUsage(desc.flags);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The image starts with no defined contents, and it must be moved to another layout before it
    // is used.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

VulkanAllocationRequest vulkanTextureAllocationRequest(const RenderTextureDesc& desc, VulkanMemoryPool* pool) {
    // Textures have no heap type: outside a pool they always prefer device-local memory.
    VulkanAllocationRequest request;
    request.intent = VulkanMemoryIntent::Default;
    request.pool = pool;
    request.dedicated = desc.committed;
    return request;
}

VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
    // Shader-binding tables start their groups at the device's base alignment.
    VkDeviceSize alignment = 0;
    // fillVulkanShaderBindingTable aligns group offsets relative to the start of the table, so the
    // resulting addresses are aligned only if the buffer itself starts on that boundary.
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) != 0) {
        alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    }
    const VkResult result = device->allocator->createBuffer(vulkanBufferCreateInfo(desc),
                                                            vulkanBufferAllocationRequest(desc, memoryPoolOf(pool)),
                                                            alignment, &buffer, &allocation, &allocationInfo);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateBuffer", result);
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (buffer != VK_NULL_HANDLE) {
        device->allocator->destroyBuffer(buffer, allocation);
    }
}

// The subresource and range arguments are ignored and the whole allocation is mapped. The result
// is null when the buffer has no allocation or mapping fails, so callers must check it. Each
// successful map needs a matching unmap.
void* VulkanBuffer::map(std::uint32_t, const RenderRange*) {
    if (allocation == nullptr) {
        return nullptr;
    }
    void* data = nullptr;
    const VkResult result = device->allocator->map(allocation, &data);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vmaMapMemory", result);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(std::uint32_t, const RenderRange*) {
    if (allocation != nullptr) {
        device->allocator->unmap(allocation);
    }
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setName(const std::string&) {}

// Covers the whole buffer from offset 0, read as elements of the given format. The view keeps the
// buffer pointer and reaches the device through it when destroyed, so it must go before the buffer
// does.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
    if (buffer->buffer == VK_NULL_HANDLE) {
        return;
    }
    VkBufferViewCreateInfo info = vulkanStruct<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
    info.buffer = buffer->buffer;
    info.format = toVkFormat(format);
    info.offset = 0;
    info.range = buffer->desc.size;
    const VkResult result = vkCreateBufferView(buffer->device->device, &info, nullptr, &bufferView);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateBufferView", result);
        // Vulkan does not promise a usable handle after a failure, and the destructor acts on
        // anything that is not null.
        bufferView = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (bufferView != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->device, bufferView, nullptr);
    }
}

VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), ownership(true), desc(desc) {
    // The clear value pointer belongs to the caller and may not outlive this call, so the stored
    // copy drops it. The unqualified desc below is still the parameter.
    this->desc.optimizedClearValue = nullptr;
    const VkImageCreateInfo info = vulkanImageCreateInfo(desc);
    imageFormat = info.format;
    // Must run before createImageView, which uses the stored range, and after desc is set, which
    // it reads.
    fillSubresourceRange();
    const VkResult result = device->allocator->createImage(
        info, vulkanTextureAllocationRequest(desc, memoryPoolOf(pool)), &image, &allocation, &allocationInfo);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vmaCreateImage", result);
        return;
    }
    createImageView(imageFormat);
}

// Wraps an image that was created elsewhere and makes no allocation or view. The description has
// to be set before fillSubresourceRange and createImageView can give meaningful results.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : image(image), device(device) {}

VulkanTexture::~VulkanTexture() {
    // The view goes first because it refers to the image. It is destroyed even for an image this
    // object does not own; the image itself is left to its owner in that case.
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->device, imageView, nullptr);
    }
    if (ownership && image != VK_NULL_HANDLE) {
        device->allocator->destroyImage(image, allocation);
    }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& desc) {
    return std::make_unique<VulkanTextureView>(this, desc);
}

void VulkanTexture::setName(const std::string&) {}

void VulkanTexture::fillSubresourceRange() {
    imageSubresourceRange.aspectMask = aspectOfFlags(desc.flags);
    imageSubresourceRange.baseMipLevel = 0;
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.baseArrayLayer = 0;
    imageSubresourceRange.layerCount = 1;
}

// The view spans every mip level in the stored range with unchanged channels. The format is a
// parameter, so it can differ from imageFormat.
void VulkanTexture::createImageView(VkFormat format) {
    if (image == VK_NULL_HANDLE) {
        return;
    }
    constexpr VkComponentMapping identity = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                             VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    imageView = makeImageView(device->device, image, toVkImageViewType(desc.dimension), format, identity,
                              imageSubresourceRange);
}

// Dimension, format, channel mapping and mip range come from the view's description, but the
// aspect comes from the texture's flags. A texture without an image gives a view with no handle.
VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc) : texture(texture) {
    if (texture->image == VK_NULL_HANDLE) {
        return;
    }
    const RenderComponentMapping& mapping = desc.componentMapping;
    const VkComponentMapping components = {toVkComponentSwizzle(mapping.r), toVkComponentSwizzle(mapping.g),
                                           toVkComponentSwizzle(mapping.b), toVkComponentSwizzle(mapping.a)};
    VkImageSubresourceRange range = {};
    range.aspectMask = aspectOfFlags(texture->desc.flags);
    // The range counts levels from the slice: a mipSlice of 2 with mipLevels of 3 covers levels 2,
    // 3 and 4.
    range.baseMipLevel = desc.mipSlice;
    range.levelCount = desc.mipLevels;
    range.baseArrayLayer = 0;
    range.layerCount = 1;
    imageView = makeImageView(texture->device->device, texture->image, toVkImageViewType(desc.dimension),
                              toVkFormat(desc.format), components, range);
}

VulkanTextureView::~VulkanTextureView() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->device, imageView, nullptr);
    }
}

// Places the structure inside an existing buffer at the reference's offset. Vulkan requires that
// offset to be a multiple of 256 and the size to fit within the buffer. Nothing is built here;
// this only creates the object that a later build writes to.
VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(device), type(desc.type) {
    // Without ray tracing the entry point was never loaded: calling it would jump to nothing.
    if (!device->capabilities.raytracing) {
        printVulkanFailure("vkCreateAccelerationStructureKHR", VK_ERROR_EXTENSION_NOT_PRESENT);
        return;
    }
    const auto* buffer = static_cast<const VulkanBuffer*>(desc.buffer.ref);
    // There is no storage to place the structure in, so the handle stays unset and no message is
    // printed.
    if (buffer == nullptr || buffer->buffer == VK_NULL_HANDLE) {
        return;
    }
    VkAccelerationStructureCreateInfoKHR info =
        vulkanStruct<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
    info.buffer = buffer->buffer;
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    info.type = toVkAccelerationStructureType(desc.type);
    const VkResult result = vkCreateAccelerationStructureKHR(device->device, &info, nullptr, &accelerationStructure);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateAccelerationStructureKHR", result);
        accelerationStructure = VK_NULL_HANDLE;
    }
}

// Frees only the structure object. Its storage belongs to the buffer, which has to stay alive
// while the structure is in use.
VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (accelerationStructure != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->device, accelerationStructure, nullptr);
    }
}

} // namespace Vaelo
