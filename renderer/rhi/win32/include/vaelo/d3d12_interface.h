#pragma once

// The Direct3D 12 back end of the render hardware interface: the interface owns the DXGI
// factory, the device one adapter with its Direct3D 12 device, GPU memory and the four
// device-wide descriptor heaps, and everything the device makes. The decisions behind them
// (adapter choice, descriptor slots, resource descriptions) live in the portable d3d12_*
// headers; this layer hands their numbers to the API.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vaelo/d3d12_com.h"
#include "vaelo/d3d12_commands.h"
#include "vaelo/d3d12_descriptors.h"
#include "vaelo/d3d12_memory.h"
#include "vaelo/d3d12_objects.h"
#include "vaelo/d3d12_pipelines.h"
#include "vaelo/d3d12_resource_desc.h"
#include "vaelo/render_device.h"

namespace Vaelo {

struct D3D12Device;
struct D3D12Pool;

struct D3D12Interface : RenderInterface {
    ComReference<IDXGIFactory4> dxgiFactory;
    // DXIL once the factory exists.
    RenderInterfaceCapabilities capabilities;
    // Off: an adapter whose device offers no ID3D12Device8 is passed over. The device tests turn
    // it on to run the back end where the system offers only the first interface (Wine's); such
    // a device has no ray tracing.
    bool acceptsFirstDeviceInterface = false;

    D3D12Interface();

    // The factory exists.
    bool isValid() const;
    std::unique_ptr<RenderDevice> createDevice() override;
    const RenderInterfaceCapabilities& getCapabilities() const override;
};

// One device-wide descriptor heap kind: a CPU-only heap that descriptors are written into and,
// for views and samplers, the shader-visible heap they are copied to when a set is bound.
struct D3D12DescriptorHeapAllocator : D3D12DescriptorHeapSpace {
    ComReference<ID3D12DescriptorHeap> hostHeap;
    // Views and samplers only.
    ComReference<ID3D12DescriptorHeap> shaderHeap;
    D3D12Device* device = nullptr;

    // A heap that cannot be made leaves the allocator without slots.
    D3D12DescriptorHeapAllocator(D3D12Device* device, std::uint32_t count, D3D12_DESCRIPTOR_HEAP_TYPE type);

    D3D12_CPU_DESCRIPTOR_HANDLE getHostCPUHandleAt(std::uint32_t index) const;
    D3D12_CPU_DESCRIPTOR_HANDLE getShaderVisibleCPUHandleAt(std::uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE getShaderVisibleGPUHandleAt(std::uint32_t index) const;
};

// Writes go to the CPU-only heaps; binding the set copies the dirty spans to the
// shader-visible heaps.
struct D3D12DescriptorSet : RenderDescriptorSet {
    D3D12Device* device = nullptr;
    // viewRange and samplerRange with their dirty spans, and every descriptor's slot.
    D3D12DescriptorSetSlots slots;

    D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc);

    void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                   const RenderBufferStructuredView* structuredView,
                   const RenderBufferFormattedView* formattedView) override;
    void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout layout,
                    const RenderTextureView* view) override;
    void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;
};

struct D3D12Buffer : RenderBuffer {
    // Owned through the allocation; null when creation failed.
    ID3D12Resource* resource = nullptr;
    // D3D12_RESOURCE_STATES, carried from barrier to barrier.
    std::uint32_t resourceStates = 0;
    D3D12Device* device = nullptr;
    std::unique_ptr<D3D12Allocation> allocation;
    // Not owned; null outside a pool.
    D3D12Pool* pool = nullptr;
    RenderBufferDesc desc;

    D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc);

    void* map(std::uint32_t subresource, const RenderRange* readRange) override;
    void unmap(std::uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
};

struct D3D12Texture : RenderTexture {
    // Owned through the allocation, or by the swap chain for its textures (no allocation).
    ID3D12Resource* resource = nullptr;
    // D3D12_RESOURCE_STATES, carried from barrier to barrier.
    std::uint32_t resourceStates = 0;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    D3D12Device* device = nullptr;
    std::unique_ptr<D3D12Allocation> allocation;
    // Not owned; null outside a pool.
    D3D12Pool* pool = nullptr;
    // Without the clear value, which is read at creation only.
    RenderTextureDesc desc;
    // The render-target view or the two depth-stencil views.
    D3D12TargetDescriptors targets;

    D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc);
    // A texture of a swap chain, without a resource until the swap chain gives it a buffer.
    struct SwapChainBuffer {};
    D3D12Texture(D3D12Device* device, const RenderTextureDesc& desc, SwapChainBuffer);
    ~D3D12Texture() override;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;

    // Takes a swap-chain buffer (and the reference to it) of the given size, in the common
    // state and presentable, with its render-target view.
    void attachSwapChainBuffer(ID3D12Resource* buffer, std::uint32_t width, std::uint32_t height);
    // Lets go of the swap-chain buffer and its render-target view.
    void detachSwapChainBuffer();

private:
    void createRenderTargetView();
    void createDepthStencilViews();
    void freeTargetViews();
};

struct D3D12Pool : RenderPool {
    std::unique_ptr<D3D12MemoryPool> d3d;
    D3D12Device* device = nullptr;
    RenderPoolDesc desc;

    D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc);

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

// Valid while its textures live and keep their views.
struct D3D12Framebuffer : RenderFramebuffer {
    D3D12Device* device = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<const D3D12Texture*> colorTargets;
    const D3D12Texture* depthTarget = nullptr;
    // 0 for an attachment without a view to bind.
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};

    D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc);

    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
};

struct D3D12Device : RenderDevice {
    ComReference<ID3D12Device> d3d;
    // The same device through its eighth interface, which ray tracing needs; null where the
    // system offers only the first (Wine's), and ray tracing is then off.
    ComReference<ID3D12Device8> d3d8;
    // Not owned.
    D3D12Interface* renderInterface = nullptr;
    ComReference<IDXGIAdapter1> adapter;
    std::unique_ptr<D3D12MemoryAllocator> allocator;
    std::uint32_t shaderModel = 0;
    // The empty global and local root signatures every ray-tracing pipeline uses; made only
    // where ray tracing is supported.
    std::unique_ptr<RenderPipelineLayout> emptyGlobalPipelineLayout;
    std::unique_ptr<RenderPipelineLayout> emptyLocalPipelineLayout;
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;

    explicit D3D12Device(D3D12Interface* renderInterface);
    ~D3D12Device() override;

    // The Direct3D 12 device exists.
    bool isValid() const;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::uint64_t getTextureAllocationSize(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;
    const RenderDeviceCapabilities& getCapabilities() const override;
    const RenderDeviceDescription& getDescription() const override;
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool firstOptionalQuery() override;
    bool secondOptionalQuery() override;
};

} // namespace Vaelo
