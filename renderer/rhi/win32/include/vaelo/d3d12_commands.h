#pragma once

// Recording, submission and presentation on Direct3D 12: command lists, queues, fences,
// semaphores and the flip-discard swap chain. Their decisions come from the portable
// d3d12_command_recording and d3d12_submission headers.

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/d3d12_com.h"
#include "vaelo/d3d12_submission.h"
#include "vaelo/render_device.h"

namespace Vaelo {

struct D3D12CommandQueue;
struct D3D12Device;
struct D3D12Framebuffer;
struct D3D12GraphicsPipeline;
struct D3D12PipelineLayout;
struct D3D12Texture;

// One native list and its allocator. Scratch arrays live per recording thread, so different
// lists may be recorded at once on different threads. A list whose creation failed records
// nothing.
struct D3D12CommandList : RenderCommandList {
    ComReference<ID3D12GraphicsCommandList> d3d;
    // The same list through its newer interfaces, null where the system offers none: the
    // first sets sample positions and resolves regions, the fourth records ray tracing.
    ComReference<ID3D12GraphicsCommandList1> d3d1;
    ComReference<ID3D12GraphicsCommandList4> d3d4;
    ComReference<ID3D12CommandAllocator> commandAllocator;
    D3D12Device* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    // Bound state, forgotten by end.
    const D3D12Framebuffer* targetFramebuffer = nullptr;
    const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;
    std::uint32_t activeTopology = 0;
    bool framebufferSamplePositionsApplied = false;
    bool descriptorHeapsSet = false;
    bool samplePositionsSet = false;
    bool open = false;

    D3D12CommandList(D3D12CommandQueue* queue, RenderCommandListType type);

    // Binds the device's shader-visible view and sampler heaps, once per recording; drawing
    // that records through `d3d` itself calls it first.
    void setDescriptorHeaps();
    // After another library recorded its own commands into `d3d`: forgets the bound state
    // above, descriptor heaps included (the library binds its own), so the next binds record
    // again.
    void forgetRememberedBindings();

    void begin() override;
    void end() override;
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
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           std::uint32_t dstX, std::uint32_t dstY, std::uint32_t dstZ,
                           const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;

private:
    // Sets a texture's sample positions around an operation on it; a texture without
    // positions resets them instead.
    void applySamplePositions(const D3D12Texture& texture);
    void resetSamplePositions();
    // The bound framebuffer's depth positions, once per binding.
    void applyFramebufferSamplePositions();
    // Sets the bound pipeline's topology when it changed and the framebuffer's positions;
    // false when no pipeline state is bound.
    bool prepareDraw();
    void setDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex, bool graphics);
    void setPushConstants(std::uint32_t rangeIndex, const void* data, bool graphics);
};

struct D3D12CommandFence : RenderCommandFence, D3D12CommandFenceValues {
    ComReference<ID3D12Fence> d3d;
    D3D12Device* device = nullptr;
    // Auto-reset; armed by each execution that signals the fence.
    HANDLE fenceEvent = nullptr;

    explicit D3D12CommandFence(D3D12Device* device);
    ~D3D12CommandFence() override;
    D3D12CommandFence(const D3D12CommandFence&) = delete;
    D3D12CommandFence& operator=(const D3D12CommandFence&) = delete;
};

struct D3D12CommandSemaphore : RenderCommandSemaphore, D3D12CommandSemaphoreValues {
    ComReference<ID3D12Fence> d3d;
    D3D12Device* device = nullptr;

    explicit D3D12CommandSemaphore(D3D12Device* device);
};

struct D3D12CommandQueue : RenderCommandQueue {
    // Null for a type the API has no queue for, or when creation failed; such a queue runs
    // nothing.
    ComReference<ID3D12CommandQueue> d3d;
    D3D12Device* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;

    D3D12CommandQueue(D3D12Device* device, RenderCommandListType type);

    std::unique_ptr<RenderCommandList> createCommandList(RenderCommandListType type) override;
    std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow renderWindow, std::uint32_t textureCount,
                                                     RenderFormat format) override;
    void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
};

// A flip-discard swap chain with a frame-latency object, driven by the present thread only.
struct D3D12SwapChain : RenderSwapChain {
    ComReference<IDXGISwapChain3> d3d;
    HANDLE waitableObject = nullptr;
    // Not owned.
    D3D12CommandQueue* commandQueue = nullptr;
    RenderWindow renderWindow = nullptr;
    // One per buffer; the objects stay across resizes while their resources change.
    std::vector<std::unique_ptr<D3D12Texture>> textures;
    std::uint32_t textureCount = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    DXGI_FORMAT nativeFormat = DXGI_FORMAT_UNKNOWN;
    // The window's client size at the last creation or resize.
    D3D12SwapChainExtent extent;
    bool vsyncEnabled = true;

    D3D12SwapChain(D3D12CommandQueue* commandQueue, RenderWindow renderWindow, std::uint32_t textureCount,
                   RenderFormat format);
    ~D3D12SwapChain() override;

    bool present(std::uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
    RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override;
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    RenderWindow getWindow() const override;
    bool isEmpty() const override;
    std::uint32_t getRefreshRate() const override;

    // Each texture takes buffer j of the swap chain, in the common state, presentable.
    void fetchBuffers();
    // Each texture lets go of its buffer and its render-target view.
    void releaseBuffers();
};

} // namespace Vaelo
