/*
 * Gives every resource a committed allocation of its own, with an implicit heap made by the
 * runtime. A pool reserves no memory: createPool() only records a description, and
 * createResource() copies its heap type and flags for allocations that name it.
 */
#include "vaelo/d3d12_memory.h"

namespace Vaelo {

// The adapter is only checked for null; the allocator is built from the device and flags. On
// E_INVALIDARG the caller's pointer keeps what it held.
HRESULT D3D12MemoryAllocator::create(ID3D12Device* device, IDXGIAdapter1* adapter, std::uint32_t flags,
                                     std::unique_ptr<D3D12MemoryAllocator>& allocator) {
    if (device == nullptr || adapter == nullptr) {
        return E_INVALIDARG;
    }
    allocator.reset(new D3D12MemoryAllocator(device, flags));
    return S_OK;
}

HRESULT D3D12MemoryAllocator::createResource(const D3D12AllocationDesc& allocationDesc,
                                             const D3D12_RESOURCE_DESC& resourceDesc,
                                             D3D12_RESOURCE_STATES initialState,
                                             const D3D12_CLEAR_VALUE* optimizedClearValue,
                                             std::unique_ptr<D3D12Allocation>& allocation) {
    D3D12_HEAP_PROPERTIES heapProperties = {};
    heapProperties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
    heapProperties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
    heapProperties.CreationNodeMask = 1;
    heapProperties.VisibleNodeMask = 1;
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    // A pool's settings replace those of the allocation, so the allocator's not-zeroed flag
    // applies only to allocations without a pool. Memory made with that flag may hold old contents
    // until it is written.
    if (allocationDesc.pool != nullptr) {
        heapProperties.Type = allocationDesc.pool->desc.heapType;
        heapFlags = allocationDesc.pool->desc.heapFlags;
    } else {
        heapProperties.Type = allocationDesc.heapType;
        if ((flags_ & D3D12MemoryFlag::DefaultPoolsNotZeroed) != 0) {
            heapFlags = D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;
        }
    }
    // Held locally until creation succeeds, so a failure leaves the caller's allocation untouched.
    ComReference<ID3D12Resource> resource;
    const HRESULT result = device_->CreateCommittedResource(&heapProperties, heapFlags, &resourceDesc, initialState,
                                                            optimizedClearValue, IID_PPV_ARGS(resource.put()));
    if (FAILED(result)) {
        return result;
    }
    allocation = std::make_unique<D3D12Allocation>(std::move(resource));
    return S_OK;
}

HRESULT D3D12MemoryAllocator::createPool(const D3D12MemoryPoolDesc& desc, std::unique_ptr<D3D12MemoryPool>& pool) {
    pool = std::make_unique<D3D12MemoryPool>();
    pool->desc = desc;
    return S_OK;
}

} // namespace Vaelo
