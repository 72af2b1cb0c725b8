#pragma once

// GPU memory of the Direct3D 12 back end: a thin layer in place of a sub-allocating memory
// allocator. Every resource is committed (a heap of its own) with the heap type, heap flags,
// initial state and clear value asked for; pools keep their description and place their
// resources the same way. Sub-allocation from shared blocks can come in behind this interface
// once it can be measured on a Windows machine. Every call is thread-safe.

#include <cstdint>
#include <memory>

#include "vaelo/d3d12_com.h"

namespace Vaelo {

// Creation flags of the memory allocator.
namespace D3D12MemoryFlag {
enum : std::uint32_t {
    // Memory of the default pools is not cleared when it is created.
    DefaultPoolsNotZeroed = 0x4,
    // Small buffers are not made committed by preference (nothing else is possible here yet).
    DontPreferSmallBuffersCommitted = 0x10,
};
} // namespace D3D12MemoryFlag

struct D3D12MemoryPoolDesc {
    bool linearAlgorithm = false;
    D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0;
};

// Memory of one heap type and set of heap flags, for resources made together.
struct D3D12MemoryPool {
    D3D12MemoryPoolDesc desc;
};

struct D3D12AllocationDesc {
    // A heap of the resource's own.
    bool committed = false;
    // Ignored for resources placed in a pool, which has its own.
    D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
    // Null for the allocator's default pools.
    D3D12MemoryPool* pool = nullptr;
};

// A resource with the memory under it; both go with the allocation.
class D3D12Allocation {
public:
    explicit D3D12Allocation(ComReference<ID3D12Resource> resource) : resource_(std::move(resource)) {}

    ID3D12Resource* getResource() const { return resource_.get(); }

private:
    ComReference<ID3D12Resource> resource_;
};

class D3D12MemoryAllocator {
public:
    // E_INVALIDARG without a device or an adapter.
    static HRESULT create(ID3D12Device* device, IDXGIAdapter1* adapter, std::uint32_t flags,
                          std::unique_ptr<D3D12MemoryAllocator>& allocator);

    HRESULT createResource(const D3D12AllocationDesc& allocationDesc, const D3D12_RESOURCE_DESC& resourceDesc,
                           D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* optimizedClearValue,
                           std::unique_ptr<D3D12Allocation>& allocation);
    HRESULT createPool(const D3D12MemoryPoolDesc& desc, std::unique_ptr<D3D12MemoryPool>& pool);

private:
    D3D12MemoryAllocator(ID3D12Device* device, std::uint32_t flags) : device_(device), flags_(flags) {}

    // Not owned: the device destroys its allocator before it lets go of the device.
    ID3D12Device* device_;
    std::uint32_t flags_;
};

} // namespace Vaelo
