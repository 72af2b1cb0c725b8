#pragma once

// A framebuffer of the Vulkan back end: a render pass and a VkFramebuffer over the own views
// of colour textures and an optional depth texture. Its render pass is compatible with the
// render pass of a graphics pipeline of the same formats and sample count.

#include <cstdint>
#include <vector>

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanDevice;
struct VulkanTexture;

// The attachments, references and subpass of a framebuffer's render pass, built without a
// device. Colour attachments load and store in COLOR_ATTACHMENT_OPTIMAL; the depth attachment
// comes last, read-only in DEPTH_STENCIL_READ_ONLY_OPTIMAL (and neither loaded nor stored
// where the device has load/store-op-none) or written in DEPTH_STENCIL_ATTACHMENT_OPTIMAL.
struct VulkanFramebufferPass {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colorReferences;
    VkAttachmentReference depthReference = {};
    bool hasDepth = false;

    VulkanFramebufferPass(const RenderFramebufferDesc& desc, bool loadStoreOpNoneSupported);
};

struct VulkanFramebuffer : RenderFramebuffer {
    VulkanDevice* device = nullptr;
    // Null when Vulkan refused it (or its render pass).
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    // Not owned.
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    bool depthAttachmentReadOnly = false;
    // Of the first colour attachment, or of the depth attachment without one.
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    VulkanFramebuffer(const VulkanFramebuffer&) = delete;
    VulkanFramebuffer& operator=(const VulkanFramebuffer&) = delete;

    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
    // Whether the texture is one of the attachments.
    bool contains(const VulkanTexture* texture) const;
};

} // namespace Vaelo
