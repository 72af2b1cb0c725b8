/*
 * Creates descriptor heaps and writes buffer, texture, sampler and acceleration-structure
 * descriptors into them. The allocator makes a host heap and, for views and samplers, a
 * shader-visible twin, then hands their start addresses to open; its getters turn an index into a
 * native handle. Each setter of a descriptor set passes slots.write a callback that receives the
 * range type and heap index, creates the descriptor at the host handle and returns whether it made
 * one. Buffers and textures first go through a plan function that picks the view, which the
 * callback then translates into the native structure.
 */
#include "vaelo/d3d12_interface.h"

namespace Vaelo {

// open runs only after every heap this type needs has been created; a failure of either heap
// prints and returns before it.
D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* device, std::uint32_t count,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE type)
    : device(device) {
    ID3D12Device* d3d = device->d3d.get();
    // The size depends on the GPU and the heap type, so it must be queried. A descriptor lies at
    // the heap start plus index times size: with 32 bytes, index 3 is 96 bytes in.
    const std::uint32_t descriptorSize = d3d->GetDescriptorHandleIncrementSize(type);
    D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
    heapDesc.Type = type;
    heapDesc.NumDescriptors = count;
    // The host heap is not shader-visible, which lets the CPU read it and use it as a source for
    // descriptor copies. Shader-visible heaps must not be copied from.
    heapDesc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    HRESULT result = d3d->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(hostHeap.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateDescriptorHeap", result);
        return;
    }
    D3D12DescriptorHeapStarts starts;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
    hostHeap->GetCPUDescriptorHandleForHeapStart(&cpuStart);
    // For render-target and depth-stencil heaps this is the only start address filled in; the
    // shader-visible ones keep their defaults.
    starts.hostCPU = cpuStart.ptr;
    // Render-target and depth-stencil views are never read by shaders.
    if (type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER) {
        // Only the flag changes, so the twin has the same type and count, and an index valid in
        // one heap is valid in the other.
        heapDesc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
        result = d3d->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(shaderHeap.put()));
        if (FAILED(result)) {
            printD3D12Failure("CreateDescriptorHeap", result);
            return;
        }
        D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
        // Reuses cpuStart, which is possible because the host address has already been saved in
        // starts.
        shaderHeap->GetCPUDescriptorHandleForHeapStart(&cpuStart);
        shaderHeap->GetGPUDescriptorHandleForHeapStart(&gpuStart);
        starts.shaderVisibleCPU = cpuStart.ptr;
        starts.shaderVisibleGPU = gpuStart.ptr;
    }
    open(count, descriptorSize, starts);
}

// A CPU handle holds a SIZE_T, hence the cast to the pointer width of the platform.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getHostCPUHandleAt(std::uint32_t index) const {
    return {static_cast<SIZE_T>(hostCPUHandleAt(index))};
}

// Serves as the destination when descriptors are copied to where shaders can see them; it must not
// be read through.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getShaderVisibleCPUHandleAt(std::uint32_t index) const {
    return {static_cast<SIZE_T>(shaderVisibleCPUHandleAt(index))};
}

// GPU handles are what command lists take for root descriptor tables, while the CPU handles serve
// creation and copying. They are 64 bits wide on every platform, so no cast is needed.
D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getShaderVisibleGPUHandleAt(std::uint32_t index) const {
    return {shaderVisibleGPUHandleAt(index)};
}

// Both heap allocators are dereferenced here, so the device must have created them before it makes
// any set.
D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc)
    : device(device), slots(desc, *device->viewHeapAllocator, *device->samplerHeapAllocator) {}

// A null buffer is not rejected here: it reaches the plan function as a missing resource, and the
// plan decides what is written, if anything.
void D3D12DescriptorSet::setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                                   const RenderBufferStructuredView* structuredView,
                                   const RenderBufferFormattedView* formattedView) {
    const auto* d3d12Buffer = static_cast<const D3D12Buffer*>(buffer);
    ID3D12Resource* resource = d3d12Buffer != nullptr ? d3d12Buffer->resource : nullptr;
    // A null format tells the plan that no formatted view was given.
    const RenderFormat* format =
        formattedView != nullptr ? &static_cast<const D3D12BufferFormattedView*>(formattedView)->format : nullptr;
    // The callback captures the locals and parameters by reference, so it must not be kept beyond
    // this call.
    slots.write(descriptorIndex, D3D12DescriptorHeapKind::View,
                [&](RenderDescriptorRangeType type, std::uint32_t heapIndex) {
                    // The buffer's size is read only when a resource exists, since d3d12Buffer
                    // itself may be null; otherwise the plan gets 0.
                    const D3D12BufferView view =
                        planD3D12BufferView(type, resource != nullptr, resource != nullptr ? d3d12Buffer->desc.size : 0,
                                            bufferSize, structuredView, format);
                    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->getHostCPUHandleAt(heapIndex);
                    switch (view.kind) {
                    // The resource is dereferenced without a test, so the plan must choose this
                    // kind only when one is present. Direct3D 12 requires the size to be a
                    // multiple of 256: 100 bytes of constants need a view of 256.
                    case D3D12ViewKind::ConstantBuffer: {
                        D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
                        cbv.BufferLocation = resource->GetGPUVirtualAddress();
                        cbv.SizeInBytes = static_cast<UINT>(view.size);
                        device->d3d->CreateConstantBufferView(&cbv, handle);
                        return true;
                    }
                    case D3D12ViewKind::ShaderResource: {
                        D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
                        srv.Format = static_cast<DXGI_FORMAT>(view.format);
                        srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
                        // The identity mapping must be set explicitly even for buffers, because a
                        // zeroed field is not a valid mapping.
                        srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
                        // Counted in elements, not bytes: with a stride of 16, a first element of
                        // 4 starts at byte 64.
                        srv.Buffer.FirstElement = view.firstElement;
                        srv.Buffer.NumElements = view.elementCount;
                        // Direct3D 12 expects a non-zero stride only for structured views; typed
                        // and raw views carry 0.
                        srv.Buffer.StructureByteStride = view.structureByteStride;
                        srv.Buffer.Flags = static_cast<D3D12_BUFFER_SRV_FLAGS>(view.flags);
                        device->d3d->CreateShaderResourceView(resource, &srv, handle);
                        return true;
                    }
                    case D3D12ViewKind::UnorderedAccess: {
                        D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
                        uav.Format = static_cast<DXGI_FORMAT>(view.format);
                        uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
                        uav.Buffer.FirstElement = view.firstElement;
                        uav.Buffer.NumElements = view.elementCount;
                        uav.Buffer.StructureByteStride = view.structureByteStride;
                        uav.Buffer.Flags = static_cast<D3D12_BUFFER_UAV_FLAGS>(view.flags);
                        // The null second argument means that the view has no append or consume
                        // counter.
                        device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
                        return true;
                    }
                    // Leaves the switch to return false, which reports that no descriptor was
                    // created.
                    case D3D12ViewKind::None:
                        break;
                    }
                    return false;
                });
}

// An explicit texture takes precedence over the view's own; with a view alone, the texture it was
// made from is used. The layout is ignored, as a Direct3D 12 view does not record one.
void D3D12DescriptorSet::setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout,
                                    const RenderTextureView* view) {
    const auto* d3d12View = static_cast<const D3D12TextureView*>(view);
    const D3D12Texture* d3d12Texture = texture != nullptr     ? static_cast<const D3D12Texture*>(texture)
                                       : d3d12View != nullptr ? d3d12View->texture
                                                              : nullptr;
    ID3D12Resource* resource = d3d12Texture != nullptr ? d3d12Texture->resource : nullptr;
    slots.write(
        descriptorIndex, D3D12DescriptorHeapKind::View, [&](RenderDescriptorRangeType type, std::uint32_t heapIndex) {
            // One sample stands in when there is no resource, so d3d12Texture is not dereferenced
            // while null.
            const std::uint32_t sampleCount = resource != nullptr ? d3d12Texture->desc.multisampling.sampleCount : 1;
            const D3D12TextureDescriptor descriptor =
                planD3D12TextureDescriptor(type, resource != nullptr, sampleCount, d3d12View);
            const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->getHostCPUHandleAt(heapIndex);
            if (descriptor.kind == D3D12ViewKind::ShaderResource) {
                // With a null description Direct3D 12 takes the format and dimension from the
                // resource and covers all its mip levels. That needs a resource, so a missing one
                // has to be planned as described.
                if (!descriptor.described) {
                    device->d3d->CreateShaderResourceView(resource, nullptr, handle);
                    return true;
                }
                D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
                srv.Format = static_cast<DXGI_FORMAT>(descriptor.format);
                srv.ViewDimension = static_cast<D3D12_SRV_DIMENSION>(descriptor.dimension);
                srv.Shader4ComponentMapping = descriptor.componentMapping;
                // The per-dimension members share a union, so only the one matching ViewDimension
                // may be filled. The most detailed mip stays 0 from the initialiser, so a count of
                // 3 covers levels 0 to 2. Multisampled views have no mip fields and need no case.
                switch (srv.ViewDimension) {
                case D3D12_SRV_DIMENSION_TEXTURE1D:
                    srv.Texture1D.MipLevels = descriptor.mipLevels;
                    break;
                case D3D12_SRV_DIMENSION_TEXTURE2D:
                    srv.Texture2D.MipLevels = descriptor.mipLevels;
                    break;
                case D3D12_SRV_DIMENSION_TEXTURE3D:
                    srv.Texture3D.MipLevels = descriptor.mipLevels;
                    break;
                default:
                    break;
                }
                device->d3d->CreateShaderResourceView(resource, &srv, handle);
                return true;
            }
            if (descriptor.kind == D3D12ViewKind::UnorderedAccess) {
                // Here the null description gives a view of mip level 0 only, unlike the
                // shader-resource case.
                if (!descriptor.described) {
                    device->d3d->CreateUnorderedAccessView(resource, nullptr, nullptr, handle);
                    return true;
                }
                D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
                uav.Format = static_cast<DXGI_FORMAT>(descriptor.format);
                uav.ViewDimension = static_cast<D3D12_UAV_DIMENSION>(descriptor.dimension);
                // An unordered-access view reaches a single mip level, so these cases set a slice
                // where the shader-resource ones set a count.
                switch (uav.ViewDimension) {
                case D3D12_UAV_DIMENSION_TEXTURE1D:
                    uav.Texture1D.MipSlice = descriptor.mipSlice;
                    break;
                case D3D12_UAV_DIMENSION_TEXTURE2D:
                    uav.Texture2D.MipSlice = descriptor.mipSlice;
                    break;
                case D3D12_UAV_DIMENSION_TEXTURE3D:
                    uav.Texture3D.MipSlice = descriptor.mipSlice;
                    // Every depth slice of the level.
                    uav.Texture3D.WSize = UINT(-1);
                    break;
                default:
                    break;
                }
                device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
                return true;
            }
            // Neither kind was planned, so nothing was created and the callback reports that.
            return false;
        });
}

// A null sampler returns before slots.write, because Direct3D 12 has null views but no null
// sampler to put in the slot.
void D3D12DescriptorSet::setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) {
        return;
    }
    // The casts below convert nothing, so the stored values must already be the native enumeration
    // numbers.
    const D3D12SamplerValues& values = static_cast<const D3D12Sampler*>(sampler)->samplerDesc;
    slots.write(descriptorIndex, D3D12DescriptorHeapKind::Sampler,
                [&](RenderDescriptorRangeType, std::uint32_t heapIndex) {
                    D3D12_SAMPLER_DESC desc = {};
                    desc.Filter = static_cast<D3D12_FILTER>(values.filter);
                    desc.AddressU = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(values.addressU);
                    desc.AddressV = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(values.addressV);
                    desc.AddressW = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(values.addressW);
                    desc.MipLODBias = values.mipLODBias;
                    desc.MaxAnisotropy = values.maxAnisotropy;
                    desc.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(values.comparisonFunc);
                    // Red, green, blue and alpha in that order; sampling uses them only where an
                    // address mode is set to border.
                    for (int component = 0; component < 4; ++component) {
                        desc.BorderColor[component] = values.borderColor[component];
                    }
                    desc.MinLOD = values.minLOD;
                    desc.MaxLOD = values.maxLOD;
                    // Samplers need a heap type of their own, so the index belongs to the sampler
                    // allocator and must not be used with the view heap.
                    device->d3d->CreateSampler(&desc, device->samplerHeapAllocator->getHostCPUHandleAt(heapIndex));
                    return true;
                });
}

// Unlike setBuffer, this returns early when the structure, its buffer or the native resource is
// missing, since the address below can only come from a live resource.
void D3D12DescriptorSet::setAccelerationStructure(std::uint32_t descriptorIndex,
                                                  const RenderAccelerationStructure* accelerationStructure) {
    const auto* structure = static_cast<const D3D12AccelerationStructure*>(accelerationStructure);
    if (structure == nullptr || structure->buffer == nullptr || structure->buffer->resource == nullptr) {
        return;
    }
    slots.write(descriptorIndex, D3D12DescriptorHeapKind::View,
                [&](RenderDescriptorRangeType, std::uint32_t heapIndex) {
                    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
                    srv.Format = DXGI_FORMAT_UNKNOWN;
                    srv.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
                    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
                    // The view names the structure by GPU address, so the offset is added in
                    // bytes: a buffer at 0x10000 with offset 0x200 gives 0x10200. The sum must be
                    // aligned to 256 bytes.
                    srv.RaytracingAccelerationStructure.Location =
                        structure->buffer->resource->GetGPUVirtualAddress() + structure->offset;
                    // The resource argument must be null for this dimension, as the location in
                    // the description already identifies the memory.
                    device->d3d->CreateShaderResourceView(nullptr, &srv,
                                                          device->viewHeapAllocator->getHostCPUHandleAt(heapIndex));
                    return true;
                });
}

} // namespace Vaelo
