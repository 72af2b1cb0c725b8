#pragma once

// The command list of the Vulkan back end: one command pool and one primary command buffer
// on the queue family of the list's type.
//
// Render passes open lazily: the first draw or clear after a framebuffer change begins the
// framebuffer's pass, and anything that may not run inside a pass (barriers, copies,
// resolves, builds, a framebuffer change, end) ends it. Barriers are derived from what each
// buffer and texture records of its last layout and stages, not from the caller's idea of
// the previous state: lists must run in the order their barriers were recorded. Every array
// handed to Vulkan is built in scratch lists of the recording thread, which keep their
// capacity, so recording allocates nothing once they have grown.

#include <cstdint>

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanCommandQueue;
struct VulkanDevice;
struct VulkanFramebuffer;
struct VulkanPipelineLayout;

// The pipeline stages of a barrier's stage bits; compute also covers ray tracing and
// acceleration-structure builds on a device with ray tracing.
VkPipelineStageFlags toVkPipelineStages(RenderBarrierStages stages, bool raytracing);

struct VulkanCommandList : RenderCommandList {
    // Null when the pool or the buffer could not be made: the list records nothing then.
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    const VulkanPipelineLayout* computePipelineLayout = nullptr;
    const VulkanPipelineLayout* graphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* raytracingPipelineLayout = nullptr;
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    VulkanCommandList(VulkanCommandQueue* queue, RenderCommandListType type);
    ~VulkanCommandList() override;
    VulkanCommandList(const VulkanCommandList&) = delete;
    VulkanCommandList& operator=(const VulkanCommandList&) = delete;

    void begin() override;
    void end() override;
    // Every listed resource gets a barrier, also when its layout stays; none with no barriers
    // at all (an open render pass then stays open). One vkCmdPipelineBarrier per call.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                  std::uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                  std::uint32_t textureBarrierCount) override;
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
    void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                   RenderBufferReference shaderBindingTable, const RenderShaderBindingGroupsInfo& groupsInfo) override;
    void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                       std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                              std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                              std::uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(std::uint32_t rangeIndex, const void* data) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    // An 8-bit index buffer needs VK_EXT_index_type_uint8: without it nothing is bound, after
    // a message.
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views, std::uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, std::uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, std::uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void clearColor(std::uint32_t attachmentIndex, const RenderColor& color, const RenderRect* clearRects,
                    std::uint32_t clearRectCount) override;
    void clearDepth(bool clearDepth, float depthValue, const RenderRect* clearRects,
                    std::uint32_t clearRectCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                          std::uint64_t size) override;
    // Footprint to texture, texture to footprint, or texture to texture; two footprints
    // record nothing.
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           std::uint32_t dstX, std::uint32_t dstY, std::uint32_t dstZ,
                           const RenderBox* srcBox) override;
    // The smaller of the two sizes, from offset 0 to offset 0.
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    // Every mip level of the destination at its size.
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    // Level 0: a multisampled source has one level.
    void resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect) override;
    // One build range per mesh, from the counts the build info kept.
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;

    // Ends the open render pass, if any, for a caller that records its own commands into
    // commandBuffer; the next draw or clear begins the framebuffer's pass again.
    void endActiveRenderPass();
    // After another library recorded its own commands into commandBuffer: forgets the
    // framebuffer, the open render pass (without ending it: a pass is ended before the buffer
    // is handed over) and the bound pipeline layouts, so the next binds record again.
    void forgetRememberedBindings();
    // Begins the framebuffer's render pass unless one is open; false without a framebuffer,
    // and the draw or clear is then dropped.
    bool ensureActiveRenderPass();

private:
    void setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask, std::uint32_t rangeIndex,
                          const void* data);
    void setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                          RenderDescriptorSet* descriptorSet, std::uint32_t setIndex);
    void clearAttachment(const VkClearAttachment& attachment, const RenderRect* clearRects,
                         std::uint32_t clearRectCount);
};

} // namespace Vaelo
