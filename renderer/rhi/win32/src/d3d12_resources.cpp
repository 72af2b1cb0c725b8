/*
 * Creates Direct3D 12 buffers, textures and memory pools through the device's allocator, and
 * gathers texture target views into framebuffers. Portable helpers work out plain numbers for each
 * resource, and the code here casts them to API types and makes the call. A texture takes its
 * target descriptors from one of two device-wide heaps and records them in targets, which a
 * framebuffer later turns into CPU handles. Creation failures are printed rather than thrown, so
 * an object can exist without a resource behind it. Swap-chain textures go another way: they are
 * built empty, then attached to a buffer and detached from it.
 */
#include <algorithm>
#include <cstring>

#include "platform/utf_conversion.h"
#include "vaelo/d3d12_interface.h"

namespace Vaelo {

namespace {

// Shared by buffers, textures and the size query, so a queried size describes the same resource
// that creation would ask for. Alignment 0 lets Direct3D choose the default for the resource.
D3D12_RESOURCE_DESC resourceDesc(const D3D12ResourceValues& values) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = static_cast<D3D12_RESOURCE_DIMENSION>(values.dimension);
    desc.Alignment = 0;
    desc.Width = values.width;
    desc.Height = values.height;
    desc.DepthOrArraySize = values.depthOrArraySize;
    desc.MipLevels = values.mipLevels;
    desc.Format = static_cast<DXGI_FORMAT>(values.format);
    desc.SampleDesc.Count = values.sampleCount;
    desc.SampleDesc.Quality = 0;
    desc.Layout = static_cast<D3D12_TEXTURE_LAYOUT>(values.layout);
    desc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(values.flags);
    return desc;
}

void setResourceName(ID3D12Resource* resource, const std::string& name) {
    if (resource == nullptr) {
        return;
    }
    // SetName takes UTF-16, which is what wchar_t holds on Windows, hence the cast. The converted
    // string is a local that lives until the call has returned.
    const std::u16string wide = win32::utf8ToUtf16(name);
    resource->SetName(reinterpret_cast<LPCWSTR>(wide.c_str()));
}

D3D12_RANGE apiRange(const RenderRange& range) {
    return {static_cast<SIZE_T>(range.begin), static_cast<SIZE_T>(range.end)};
}

D3D12_CPU_DESCRIPTOR_HANDLE targetHandle(const D3D12DescriptorHeapAllocator& heap, std::uint32_t slot) {
    // NoSlot must not reach the heap as an index; it becomes a handle whose pointer is 0, meaning
    // no descriptor.
    return slot == D3D12FramebufferTargets::NoSlot ? D3D12_CPU_DESCRIPTOR_HANDLE{0} : heap.getHostCPUHandleAt(slot);
}

D3D12FramebufferAttachment framebufferAttachment(const D3D12Texture& texture) {
    return {texture.desc.width, texture.desc.height, texture.targets};
}

} // namespace

D3D12Buffer::D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
    const D3D12_RESOURCE_DESC apiDesc = resourceDesc(d3d12BufferResource(desc));
    // The same value is given to createResource below, so the tracked state starts equal to the
    // state the resource is created in.
    resourceStates = d3d12BufferInitialState(desc);
    D3D12AllocationDesc allocationDesc;
    allocationDesc.committed = desc.committed;
    allocationDesc.heapType = static_cast<D3D12_HEAP_TYPE>(d3d12HeapType(desc.heapType));
    allocationDesc.pool = pool != nullptr ? pool->d3d.get() : nullptr;
    const HRESULT result = device->allocator->createResource(
        allocationDesc, apiDesc, static_cast<D3D12_RESOURCE_STATES>(resourceStates), nullptr, allocation);
    // The constructor still completes after a failure, with resource never assigned from an
    // allocation. That is the case the null tests in map, unmap and setResourceName cover.
    if (FAILED(result)) {
        printD3D12Failure("CreateResource", result);
        return;
    }
    resource = allocation->getResource();
}

void* D3D12Buffer::map(std::uint32_t subresource, const RenderRange* readRange) {
    if (resource == nullptr) {
        return nullptr;
    }
    const D3D12_RANGE range = readRange != nullptr ? apiRange(*readRange) : D3D12_RANGE{};
    void* data = nullptr;
    // A null range tells Direct3D that the CPU may read the whole subresource, while an empty one,
    // with begin equal to end, says it will read nothing. The two must stay distinct, so the
    // placeholder range above is never passed on.
    const HRESULT result = resource->Map(subresource, readRange != nullptr ? &range : nullptr, &data);
    if (FAILED(result)) {
        printD3D12Failure("Map", result);
        return nullptr;
    }
    return data;
}

void D3D12Buffer::unmap(std::uint32_t subresource, const RenderRange* writtenRange) {
    if (resource == nullptr) {
        return;
    }
    const D3D12_RANGE range = writtenRange != nullptr ? apiRange(*writtenRange) : D3D12_RANGE{};
    // Null means the whole subresource may have been written; an empty range means nothing was.
    resource->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string& name) {
    setResourceName(resource, name);
}

D3D12Texture::D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), desc(desc) {
    // The member copy outlives the constructor, but the caller's clear value need not, so the
    // stored pointer is dropped. The code below reads the clear value through the parameter, which
    // shadows the member and still has it.
    this->desc.optimizedClearValue = nullptr;
    const D3D12_RESOURCE_DESC apiDesc = resourceDesc(d3d12TextureResource(desc));
    D3D12AllocationDesc allocationDesc;
    allocationDesc.committed = desc.committed;
    allocationDesc.heapType = D3D12_HEAP_TYPE_DEFAULT;
    allocationDesc.pool = pool != nullptr ? pool->d3d.get() : nullptr;
    D3D12_CLEAR_VALUE clearValue = {};
    if (const RenderClearValue* clear = desc.optimizedClearValue) {
        clearValue.Format = static_cast<DXGI_FORMAT>(renderFormatToDXGI(clear->format));
        // Color and DepthStencil share storage in D3D12_CLEAR_VALUE, so just one of them may be
        // filled, chosen by the clear format.
        if (d3d12ClearsDepth(clear->format)) {
            clearValue.DepthStencil.Depth = clear->depth;
            clearValue.DepthStencil.Stencil = clear->stencil;
        } else {
            const float color[4] = {clear->color.r, clear->color.g, clear->color.b, clear->color.a};
            std::memcpy(clearValue.Color, color, sizeof(color));
        }
    }
    resourceStates = D3D12_RESOURCE_STATE_COMMON;
    const HRESULT result =
        device->allocator->createResource(allocationDesc, apiDesc, D3D12_RESOURCE_STATE_COMMON,
                                          desc.optimizedClearValue != nullptr ? &clearValue : nullptr, allocation);
    if (FAILED(result)) {
        printD3D12Failure("CreateResource", result);
        return;
    }
    resource = allocation->getResource();
    // A texture gets one kind of target view: with both flags set, RENDER_TARGET wins and no depth
    // views are made. This has to follow the assignment of resource, which the views point at.
    if ((desc.flags & RenderTextureFlag::RENDER_TARGET) != 0) {
        createRenderTargetView();
    } else if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0) {
        createDepthStencilViews();
    }
}

D3D12Texture::D3D12Texture(D3D12Device* device, const RenderTextureDesc& desc, SwapChainBuffer)
    : layout(RenderTextureLayout::PRESENT), device(device), desc(desc) {
    this->desc.optimizedClearValue = nullptr;
}

D3D12Texture::~D3D12Texture() {
    freeTargetViews();
    // A swap-chain texture has no allocation: its swap chain releases the resource.
    allocation.reset();
}

void D3D12Texture::freeTargetViews() {
    // Clearing targets after the free makes a second call do nothing, so detaching a swap-chain
    // buffer and then destroying the texture returns the slots once.
    if (targets.count > 0) {
        D3D12DescriptorHeapAllocator& heap = targets.heap == D3D12TargetHeap::RenderTargets
                                                 ? *device->colorTargetHeapAllocator
                                                 : *device->depthTargetHeapAllocator;
        heap.free(targets.offset, targets.count);
        targets = {};
    }
}

// Takes over the caller's reference without adding one; detachSwapChainBuffer releases it. Detach
// before attaching another buffer, since both resource and targets are overwritten here.
void D3D12Texture::attachSwapChainBuffer(ID3D12Resource* buffer, std::uint32_t width, std::uint32_t height) {
    resource = buffer;
    desc.width = width;
    desc.height = height;
    resourceStates = D3D12_RESOURCE_STATE_COMMON;
    layout = RenderTextureLayout::PRESENT;
    if (resource != nullptr) {
        createRenderTargetView();
    }
}

void D3D12Texture::detachSwapChainBuffer() {
    // The views go first, while the buffer they describe is still held.
    freeTargetViews();
    if (resource != nullptr) {
        resource->Release();
        resource = nullptr;
    }
}

void D3D12Texture::createRenderTargetView() {
    D3D12DescriptorHeapAllocator& heap = *device->colorTargetHeapAllocator;
    const std::optional<std::uint32_t> offset = allocateD3D12Descriptors(heap, 1);
    // With no free descriptor the texture keeps its resource but records no target slots, so there
    // is nothing to give back later.
    if (!offset) {
        return;
    }
    targets = {*offset, 1, D3D12TargetHeap::RenderTargets};
    const D3D12TargetView view = d3d12RenderTargetView(desc);
    D3D12_RENDER_TARGET_VIEW_DESC rtv = {};
    rtv.Format = static_cast<DXGI_FORMAT>(view.format);
    rtv.ViewDimension = static_cast<D3D12_RTV_DIMENSION>(view.dimension);
    // FirstWSlice stays 0 from the zeroed description, so the view of a 3D texture covers its
    // first depth slice alone.
    if (rtv.ViewDimension == D3D12_RTV_DIMENSION_TEXTURE3D) {
        rtv.Texture3D.WSize = 1;
    }
    device->d3d->CreateRenderTargetView(resource, &rtv, heap.getHostCPUHandleAt(*offset));
}

void D3D12Texture::createDepthStencilViews() {
    D3D12DescriptorHeapAllocator& heap = *device->depthTargetHeapAllocator;
    const std::optional<std::uint32_t> offset = allocateD3D12Descriptors(heap, 2);
    if (!offset) {
        return;
    }
    targets = {*offset, 2, D3D12TargetHeap::DepthStencils};
    // The loop counter is also the slot offset: with *offset at 6, slot 6 gets the writable view
    // and slot 7 the read-only one. The pair must stay adjacent and in this order for code that
    // picks between them.
    for (std::uint32_t readOnly = 0; readOnly < 2; ++readOnly) {
        const D3D12TargetView view = d3d12DepthStencilView(desc, readOnly != 0);
        D3D12_DEPTH_STENCIL_VIEW_DESC dsv = {};
        dsv.Format = static_cast<DXGI_FORMAT>(view.format);
        dsv.ViewDimension = static_cast<D3D12_DSV_DIMENSION>(view.dimension);
        dsv.Flags = static_cast<D3D12_DSV_FLAGS>(view.flags);
        device->d3d->CreateDepthStencilView(resource, &dsv, heap.getHostCPUHandleAt(*offset + readOnly));
    }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc& desc) {
    return std::make_unique<D3D12TextureView>(this, desc);
}

void D3D12Texture::setName(const std::string& name) {
    setResourceName(resource, name);
}

D3D12Pool::D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc) : device(device), desc(desc) {
    D3D12MemoryPoolDesc poolDesc;
    poolDesc.linearAlgorithm = desc.useLinearAlgorithm;
    poolDesc.heapType = static_cast<D3D12_HEAP_TYPE>(d3d12HeapType(desc.heapType));
    poolDesc.heapFlags = static_cast<D3D12_HEAP_FLAGS>(d3d12PoolHeapFlags(desc));
    poolDesc.minBlockCount = desc.minBlockCount;
    poolDesc.maxBlockCount = desc.maxBlockCount;
    const HRESULT result = device->allocator->createPool(poolDesc, d3d);
    if (FAILED(result)) {
        printD3D12Failure("CreatePool", result);
    }
}

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<D3D12Buffer>(device, this, desc);
}

std::uint64_t D3D12Device::getTextureAllocationSize(const RenderTextureDesc& desc) {
    const D3D12_RESOURCE_DESC apiDesc = resourceDesc(d3d12TextureResource(desc));
    D3D12_RESOURCE_ALLOCATION_INFO info = {};
    d3d->GetResourceAllocationInfo(&info, 0, 1, &apiDesc);
    // Direct3D reports a description it cannot size as UINT64_MAX; callers see that as 0.
    if (info.SizeInBytes == UINT64_MAX) {
        return 0;
    }
    // Textures are committed resources, each in a heap of its own made of 64 KiB pages.
    constexpr std::uint64_t heapPage = 64 * 1024;
    // Rounds up to whole units of the larger alignment. A size of 100000 with 64 KiB alignment
    // gives (100000 + 65535) / 65536 = 2 units, or 131072 bytes; a 4 MiB alignment would be kept
    // as it is.
    const std::uint64_t alignment = std::max<std::uint64_t>(info.Alignment, heapPage);
    return (info.SizeInBytes + alignment - 1) / alignment * alignment;
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<D3D12Texture>(device, this, desc);
}

// Copies descriptor handles out of the attachments once, so it must not be used after an attached
// texture has freed its views: those slots may by then describe another texture. Each colour
// attachment is dereferenced and must not be null, while the depth attachment may be.
D3D12Framebuffer::D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc) : device(device) {
    std::vector<D3D12FramebufferAttachment> colors;
    for (std::uint32_t i = 0; i < desc.colorAttachmentsCount; ++i) {
        const auto* texture = static_cast<const D3D12Texture*>(desc.colorAttachments[i]);
        colorTargets.push_back(texture);
        colors.push_back(framebufferAttachment(*texture));
    }
    depthTarget = static_cast<const D3D12Texture*>(desc.depthAttachment);
    const D3D12FramebufferAttachment depth =
        depthTarget != nullptr ? framebufferAttachment(*depthTarget) : D3D12FramebufferAttachment();
    const D3D12FramebufferTargets plan =
        planD3D12Framebuffer(colors, depthTarget != nullptr ? &depth : nullptr, desc.depthAttachmentReadOnly);
    width = plan.width;
    height = plan.height;
    // Slots are plain indices, so the heap must match the kind of target: colour slots here, the
    // depth slot in the other heap below.
    for (const std::uint32_t slot : plan.colorSlots) {
        colorHandles.push_back(targetHandle(*device->colorTargetHeapAllocator, slot));
    }
    depthHandle = targetHandle(*device->depthTargetHeapAllocator, plan.depthSlot);
}

std::uint32_t D3D12Framebuffer::getWidth() const {
    return width;
}

std::uint32_t D3D12Framebuffer::getHeight() const {
    return height;
}

} // namespace Vaelo
