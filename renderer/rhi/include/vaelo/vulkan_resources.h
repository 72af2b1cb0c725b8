#pragma once

// Buffers, textures, their views and acceleration structures of the Vulkan back end. Buffers
// and images take their memory from the device's memory layer, or from a pool's. A resource
// whose creation failed keeps a null handle: it is inert (see render_device.h), and views
// made of it are null as well.
//
// None of these objects locks anything: creation and destruction rely on Vulkan's and the
// memory layer's own thread safety. The barrier state is kept by the command list that
// records barriers for the resource.

#include <cstdint>
#include <memory>
#include <string>

#include <volk.h>

#include "vaelo/render_device.h"
#include "vaelo/vulkan_memory.h"

namespace Vaelo {

struct VulkanDevice;
struct VulkanPool;

// The create info and memory request of a buffer or texture, as the constructors below use
// them. A pool's resources take their memory from the pool's memory type whatever the intent.
VkBufferCreateInfo vulkanBufferCreateInfo(const RenderBufferDesc& desc);
VulkanAllocationRequest vulkanBufferAllocationRequest(const RenderBufferDesc& desc, VulkanMemoryPool* pool);
VkImageCreateInfo vulkanImageCreateInfo(const RenderTextureDesc& desc);
VulkanAllocationRequest vulkanTextureAllocationRequest(const RenderTextureDesc& desc, VulkanMemoryPool* pool);

struct VulkanBuffer : RenderBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // The pool the buffer lives in; null for a buffer of the device.
    VulkanPool* pool = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo;
    RenderBufferDesc desc;
    // The stages of the last barrier that touched the buffer.
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;

    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    VulkanBuffer(const VulkanBuffer&) = delete;
    VulkanBuffer& operator=(const VulkanBuffer&) = delete;

    // The whole buffer, whatever the arguments say; every map needs its unmap.
    void* map(std::uint32_t subresource = 0, const RenderRange* readRange = nullptr) override;
    void unmap(std::uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) override;
    // Over the whole buffer.
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    // Vulkan objects stay unnamed.
    void setName(const std::string& name) override;
};

struct VulkanBufferFormattedView : RenderBufferFormattedView {
    VkBufferView bufferView = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;

    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
    VulkanBufferFormattedView(const VulkanBufferFormattedView&) = delete;
    VulkanBufferFormattedView& operator=(const VulkanBufferFormattedView&) = delete;
};

struct VulkanTexture : RenderTexture {
    VkImage image = VK_NULL_HANDLE;
    // The view over every mip level in the texture's own format: descriptor sets use it when
    // given no view, framebuffers always.
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice* device = nullptr;
    // The pool the texture lives in; null for a texture of the device and for swap-chain images.
    VulkanPool* pool = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo;
    // Kept by the command list's barriers.
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;
    // Whether this object made the image and destroys it; a swap chain's images are its own.
    bool ownership = false;
    // The clear value it pointed at is not kept.
    RenderTextureDesc desc;

    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image someone else owns and makes nothing: the owner fills in the description
    // and the format, then calls fillSubresourceRange and createImageView.
    VulkanTexture(VulkanDevice* device, VkImage image);
    ~VulkanTexture() override;
    VulkanTexture(const VulkanTexture&) = delete;
    VulkanTexture& operator=(const VulkanTexture&) = delete;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    // Vulkan objects stay unnamed.
    void setName(const std::string& name) override;

    // Every mip level of the one layer, depth or colour by the description's flags.
    void fillSubresourceRange();
    // The texture's own view, in `format`, over its subresource range.
    void createImageView(VkFormat format);
};

struct VulkanTextureView : RenderTextureView {
    VkImageView imageView = VK_NULL_HANDLE;
    VulkanTexture* texture = nullptr;

    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc);
    ~VulkanTextureView() override;
    VulkanTextureView(const VulkanTextureView&) = delete;
    VulkanTextureView& operator=(const VulkanTextureView&) = delete;
};

// Made only on a device with ray tracing; elsewhere it stays null after a message.
struct VulkanAccelerationStructure : RenderAccelerationStructure {
    VkAccelerationStructureKHR accelerationStructure = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;
    VulkanAccelerationStructure(const VulkanAccelerationStructure&) = delete;
    VulkanAccelerationStructure& operator=(const VulkanAccelerationStructure&) = delete;
};

} // namespace Vaelo
