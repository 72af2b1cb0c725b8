/*
 * Builds a render pass and a matching framebuffer from one framebuffer description.
 * VulkanFramebufferPass first works out the attachments and references without calling Vulkan, and
 * VulkanFramebuffer then pairs them with the textures' image views in the create calls. Both list
 * the colour attachments in the order given and the depth attachment last, because Vulkan matches
 * views to attachments by position. A failure stops construction at that step, and the destructor
 * releases only what was made.
 */
#include "vaelo/vulkan_framebuffer.h"

#include <algorithm>

#include "described_array.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// A null texture stays null through the cast, which the framebuffer's constructor relies on when
// there is no depth attachment.
const VulkanTexture* framebufferTextureOf(const RenderTexture* texture) {
    return static_cast<const VulkanTexture*>(texture);
}

// The attachment of a texture: its format and sample count, kept in one layout throughout.
VkAttachmentDescription attachmentOf(const VulkanTexture& texture, VkAttachmentLoadOp loadOp,
                                     VkAttachmentStoreOp storeOp, VkAttachmentLoadOp stencilLoadOp,
                                     VkAttachmentStoreOp stencilStoreOp, VkImageLayout layout) {
    VkAttachmentDescription attachment = {};
    attachment.format = toVkFormat(texture.desc.format);
    // Vulkan's sample count flags have the count as their value, 4 samples being the bit 4, so a
    // plain cast is enough.
    attachment.samples = static_cast<VkSampleCountFlagBits>(texture.desc.multisampling.sampleCount);
    attachment.loadOp = loadOp;
    attachment.storeOp = storeOp;
    attachment.stencilLoadOp = stencilLoadOp;
    attachment.stencilStoreOp = stencilStoreOp;
    // With the same layout at both ends the render pass makes no transition, so the caller has to
    // bring the texture into this layout before the pass begins.
    attachment.initialLayout = layout;
    attachment.finalLayout = layout;
    return attachment;
}

} // namespace

VulkanFramebufferPass::VulkanFramebufferPass(const RenderFramebufferDesc& desc, bool loadStoreOpNoneSupported) {
    for (const RenderTexture* const colorTexture : describedArray(desc.colorAttachments, desc.colorAttachmentsCount)) {
        // The index is taken before the attachment is added, so it equals the position the
        // attachment is about to get. With two colour attachments and a depth one, the references
        // are 0, 1 and 2.
        colorReferences.push_back(
            {static_cast<std::uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        // Existing contents are loaded and kept, so clearing has to be done by other means than
        // the render pass. Colour formats have no stencil part, hence no care for it.
        attachments.push_back(attachmentOf(*framebufferTextureOf(colorTexture), VK_ATTACHMENT_LOAD_OP_LOAD,
                                           VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                           VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
    }
    if (desc.depthAttachment != nullptr) {
        const VkImageLayout layout = desc.depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                  : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // A depth buffer only read needs neither loading nor storing where the device can say so.
        const bool untouched = desc.depthAttachmentReadOnly && loadStoreOpNoneSupported;
        // The NONE operations come from an extension, so without it a read-only depth buffer falls
        // back to load and store, which keep its contents too.
        const VkAttachmentLoadOp loadOp = untouched ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        const VkAttachmentStoreOp storeOp = untouched ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
        depthReference = {static_cast<std::uint32_t>(attachments.size()), layout};
        attachments.push_back(
            attachmentOf(*framebufferTextureOf(desc.depthAttachment), loadOp, storeOp, loadOp, storeOp, layout));
        hasDepth = true;
    }
}

// The size and attachment list are filled in before anything can fail, so getWidth, getHeight and
// contains answer even when no Vulkan objects were made.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
    : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    std::vector<VkImageView> views;
    for (const RenderTexture* const colorTexture : describedArray(desc.colorAttachments, desc.colorAttachmentsCount)) {
        colorAttachments.push_back(framebufferTextureOf(colorTexture));
        views.push_back(framebufferTextureOf(colorTexture)->imageView);
    }
    depthAttachment = framebufferTextureOf(desc.depthAttachment);
    if (depthAttachment != nullptr) {
        views.push_back(depthAttachment->imageView);
    }
    // The first colour attachment sets the size, or the depth attachment if there is none. The
    // other attachments must be at least that large, as Vulkan does not let a framebuffer exceed
    // its views.
    const VulkanTexture* sizeSource = !colorAttachments.empty() ? colorAttachments.front() : depthAttachment;
    if (sizeSource != nullptr) {
        width = sizeSource->desc.width;
        height = sizeSource->desc.height;
    }
    // An attachment whose texture failed has no view to build on; its failure was reported.
    if (views.empty() || std::find(views.begin(), views.end(), VK_NULL_HANDLE) != views.end()) {
        return;
    }

    // The subpass and create info below point into this object, so it has to outlive the
    // vkCreateRenderPass call.
    const VulkanFramebufferPass pass(desc, device->loadStoreOpNoneSupported);
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<std::uint32_t>(pass.colorReferences.size());
    subpass.pColorAttachments = pass.colorReferences.empty() ? nullptr : pass.colorReferences.data();
    subpass.pDepthStencilAttachment = pass.hasDepth ? &pass.depthReference : nullptr;
    VkRenderPassCreateInfo passInfo = vulkanStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = static_cast<std::uint32_t>(pass.attachments.size());
    passInfo.pAttachments = pass.attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkResult result = vkCreateRenderPass(device->device, &passInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateRenderPass", result);
        renderPass = VK_NULL_HANDLE;
        return;
    }

    VkFramebufferCreateInfo info = vulkanStruct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = renderPass;
    info.attachmentCount = static_cast<std::uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    result = vkCreateFramebuffer(device->device, &info, nullptr, &framebuffer);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateFramebuffer", result);
        // The render pass is kept even so, and the destructor tests each handle by itself.
        framebuffer = VK_NULL_HANDLE;
    }
}

// Releases in the reverse order of creation. The caller has to make sure that the device has
// finished the work using either object. The textures are only pointed to and not released here.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (framebuffer != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->device, framebuffer, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->device, renderPass, nullptr);
    }
}

std::uint32_t VulkanFramebuffer::getWidth() const {
    return width;
}

std::uint32_t VulkanFramebuffer::getHeight() const {
    return height;
}

// Compares by pointer, so another texture object over the same image does not match. The null test
// matters because depthAttachment is null in a framebuffer without depth, and a null texture would
// then count as contained.
bool VulkanFramebuffer::contains(const VulkanTexture* texture) const {
    return texture != nullptr &&
           (texture == depthAttachment ||
            std::find(colorAttachments.begin(), colorAttachments.end(), texture) != colorAttachments.end());
}

} // namespace Vaelo
