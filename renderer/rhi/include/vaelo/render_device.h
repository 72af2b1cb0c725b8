#pragma once

// The render hardware interface: the abstract classes every GPU user of the renderer draws
// through, whatever graphics API lies underneath.
//
// Ownership: every create operation returns a new object that the caller owns alone. A child
// keeps a plain pointer to the object that made it and must be destroyed before it: views
// before their buffer or texture, every device object before the device, the device before
// the interface, command lists and swap chains before their queue, pool resources before the
// pool.
//
// Failures: nothing throws. A failed graphics-API call is printed on the error stream. Only
// the interface factories and createDevice return null; every other create operation returns
// its object even when the API refused it. Such an object is inert: no back end hands the API
// its missing handle, its map returns null and whatever is written into it is dropped.
//
// Threads: the family starts none. Any number of threads may at once create and destroy
// device objects, write different descriptor sets, record different command lists and
// execute on different queues; one thread at a time uses a given list, queue or swap chain.

#include <cstdint>
#include <memory>
#include <string>

#include "vaelo/render_types.h"

namespace Vaelo {

struct RenderAccelerationStructure {
    virtual ~RenderAccelerationStructure() = default;
};

struct RenderBufferFormattedView {
    virtual ~RenderBufferFormattedView() = default;
};

struct RenderCommandFence {
    virtual ~RenderCommandFence() = default;
};

struct RenderCommandSemaphore {
    virtual ~RenderCommandSemaphore() = default;
};

struct RenderPipelineLayout {
    virtual ~RenderPipelineLayout() = default;
};

struct RenderSampler {
    virtual ~RenderSampler() = default;
};

struct RenderShader {
    virtual ~RenderShader() = default;
};

struct RenderTextureView {
    virtual ~RenderTextureView() = default;
};

struct RenderBuffer {
    virtual ~RenderBuffer() = default;
    // The CPU address of the buffer's bytes; a null range means the whole buffer.
    virtual void* map(std::uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
    virtual void unmap(std::uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
    // The typed view that formatted-buffer descriptors use.
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    // UTF-8 debug name for graphics debuggers.
    virtual void setName(const std::string& name) = 0;
};

struct RenderTexture {
    virtual ~RenderTexture() = default;
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
    virtual void setName(const std::string& name) = 0;
};

struct RenderDescriptorSet {
    virtual ~RenderDescriptorSet() = default;
    // Descriptor indices count across the set's ranges in order; indices at or past the start
    // of a boundless last range address that range's elements.
    // A bufferSize of 0 means the whole buffer.
    virtual void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                           const RenderBufferStructuredView* structuredView,
                           const RenderBufferFormattedView* formattedView) = 0;
    // Without a view the texture is seen whole in its own format.
    virtual void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout layout,
                            const RenderTextureView* view) = 0;
    virtual void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(std::uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
};

struct RenderPool {
    virtual ~RenderPool() = default;
    // Placed in the pool's memory.
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

struct RenderFramebuffer {
    virtual ~RenderFramebuffer() = default;
    // The size of the first colour attachment, or of the depth attachment without one.
    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
};

struct RenderPipeline {
    virtual ~RenderPipeline() = default;
    // The index of a ray-tracing program (an export or a hit group) by name; 0 for compute
    // and graphics pipelines.
    virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
};

// Created closed. begin opens it for recording (discarding what it held), end closes it;
// every other operation records and must come between the two. Bound state (layouts,
// pipeline, framebuffer) does not carry over from one recording to the next. In every copy
// and resolve the destination comes first.
struct RenderCommandList {
    virtual ~RenderCommandList() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
    // Moves each buffer to the given access and each texture to the given layout. Buffers and
    // textures remember their last state across lists, so lists must execute in the order
    // they were recorded for the tracking to hold.
    virtual void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                          std::uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                          std::uint32_t textureBarrierCount) = 0;
    virtual void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
    virtual void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                           RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& groupsInfo) = 0;
    virtual void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                               std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) = 0;
    virtual void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                      std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                      std::uint32_t startInstanceLocation) = 0;
    // The bind point follows from the pipeline's kind.
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    // rangeIndex indexes the push-constant ranges of the bound layout; data holds that range's
    // size in bytes. setIndex is the set's position in the layout.
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setComputePushConstants(std::uint32_t rangeIndex, const void* data) = 0;
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    // Null unbinds.
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    // Direct3D 12 takes each slot's stride from inputSlots, Vulkan from the pipeline.
    virtual void setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views, std::uint32_t viewCount,
                                  const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, std::uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, std::uint32_t count) = 0;
    // Null unbinds.
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    // Clear an attachment of the bound framebuffer; the whole attachment without rectangles.
    virtual void clearColor(std::uint32_t attachmentIndex, const RenderColor& color,
                            const RenderRect* clearRects = nullptr, std::uint32_t clearRectCount = 0) = 0;
    virtual void clearDepth(bool clearDepth, float depthValue, const RenderRect* clearRects = nullptr,
                            std::uint32_t clearRectCount = 0) = 0;
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                  std::uint64_t size) = 0;
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                   const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX, std::uint32_t dstY,
                                   std::uint32_t dstZ, const RenderBox* srcBox) = 0;
    virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                      const RenderTexture* srcTexture, const RenderRect* srcRect) = 0;
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer,
                                    const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                 const RenderTopLevelASBuildInfo& buildInfo) = 0;
};

struct RenderSwapChain {
    virtual ~RenderSwapChain() = default;
    virtual bool present(std::uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                         std::uint32_t waitSemaphoreCount) = 0;
    // Blocks until the swap chain can take another frame; returns at once where the platform
    // offers nothing to wait on.
    virtual void wait() = 0;
    // Rebuilds the textures at the window's current client size; false when the window has a
    // zero width or height or the platform refuses.
    virtual bool resize() = 0;
    // True when the window's client size differs from the swap chain's, or there is none.
    virtual bool needsResize() = 0;
    // On by default.
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
    // Owned by the swap chain.
    virtual RenderTexture* getTexture(std::uint32_t textureIndex) = 0;
    virtual std::uint32_t getTextureCount() const = 0;
    // The index of the texture to draw next; signalSemaphore is signalled when it may be
    // written.
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) = 0;
    virtual RenderWindow getWindow() const = 0;
    // True when there is no swap chain or its width or height is 0.
    virtual bool isEmpty() const = 0;
    // Hz; 0 when unknown.
    virtual std::uint32_t getRefreshRate() const = 0;
};

struct RenderCommandQueue {
    virtual ~RenderCommandQueue() = default;
    // Closed, for this queue.
    virtual std::unique_ptr<RenderCommandList> createCommandList(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow renderWindow, std::uint32_t textureCount,
                                                             RenderFormat format) = 0;
    // Waits on every wait semaphore, runs the closed lists in order, then signals every signal
    // semaphore and last the fence. Any array may be empty and the fence null.
    virtual void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                                     RenderCommandSemaphore* const* waitSemaphores = nullptr,
                                     std::uint32_t waitSemaphoreCount = 0,
                                     RenderCommandSemaphore* const* signalSemaphores = nullptr,
                                     std::uint32_t signalSemaphoreCount = 0,
                                     RenderCommandFence* signalFence = nullptr) = 0;
    // Blocks until the fence's last signal has completed. Only for a fence that an earlier
    // execution signalled and that has not been waited for since.
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

struct RenderDevice {
    virtual ~RenderDevice() = default;
    // Storage for every descriptor the description lists; a boundless last range counts with
    // its boundlessRangeSize.
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    // Keeps a copy of the bytes and of the entry point's name (empty when null).
    virtual std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    // On Direct3D 12 a pipeline whose description allows state updates extends
    // previousPipeline when one is given.
    virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                     const RenderPipeline* previousPipeline) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    // In the device's general memory.
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    // The bytes of device memory that createTexture(desc) would take, alignment included, as the
    // graphics API reports them without making the texture; 0 when it cannot tell.
    virtual std::uint64_t getTextureAllocationSize(const RenderTextureDesc& desc) = 0;
    // Lives in a region of an existing buffer.
    virtual std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    // Over existing textures.
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    // Fill the build record (the API's geometry or instance data, scratch and structure sizes)
    // that sizes the buffers and feeds buildBottomLevelAS / buildTopLevelAS.
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                           const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                           bool preferFastBuild, bool preferFastTrace) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                        std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) = 0;
    // Lays out the shader binding table and the per-group offsets, sizes and strides that
    // traceRays takes. The descriptor sets supply local root arguments on Direct3D 12.
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                           RenderDescriptorSet* const* descriptorSets) = 0;
    // Both stay valid as long as the device.
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    // The sample counts with which `format` can be a render or depth target.
    virtual RenderSampleCounts getSampleCountsSupported(RenderFormat format) const = 0;
    // Both false in every back end; nothing asks them.
    virtual bool firstOptionalQuery() = 0;
    virtual bool secondOptionalQuery() = 0;
};

struct RenderInterface {
    virtual ~RenderInterface() = default;
    // Null when no usable device exists, never a device that failed to come up.
    virtual std::unique_ptr<RenderDevice> createDevice() = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// Null when the graphics infrastructure cannot be set up, and in every build without
// Direct3D 12, so that the application falls back to Vulkan.
std::unique_ptr<RenderInterface> createD3D12Interface();
// Null when the Vulkan loader or instance cannot be set up.
std::unique_ptr<RenderInterface> createVulkanInterface();

} // namespace Vaelo
