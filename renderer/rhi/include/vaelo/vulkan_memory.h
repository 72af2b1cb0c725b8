#pragma once

// GPU memory for the Vulkan back end: buffers and images get their memory from large blocks of
// device memory, sub-allocated, so that the renderer's thousands of resources stay far below
// the driver's allocation limit (often 4096) and allocation costs a map look-up instead of a
// driver call.
//
// Memory types are chosen by intent. Each memory type keeps its own list of blocks, and each
// pool a list of its own in one memory type; one lock per list, never held across a driver
// call, so that freeing or making a small resource does not wait while the driver makes or
// frees a large one. Large requests (above half a block) and those asking for it get a
// dedicated allocation. Linear resources (buffers, linear images) and optimal images never
// share a bufferImageGranularity page, where drivers may alias their layouts.
//
// The raw driver calls (allocate, free, map, unmap, flush, invalidate) go through a small
// table, so the layer runs on fake memory in tests. Handles (allocations, pools) are owned by
// the VulkanMemory that made them: free every allocation and destroy every pool before it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <volk.h>

#include "vaelo/vulkan_struct.h"

namespace Vaelo {

// What the memory is for; the values follow RenderHeapType.
enum class VulkanMemoryIntent : std::uint32_t {
    // Any memory type the resource allows: the first one.
    Any = 0,
    // GPU-local: prefers device-local, and memory the CPU cannot see, which discrete GPUs
    // have little of.
    Default = 1,
    // Written by the CPU in order, read by the GPU: host-visible and coherent, preferably
    // uncached (write-combined).
    Upload = 2,
    // Written by the GPU, read by the CPU: host-visible, preferably cached.
    Readback = 3,
};

// How a resource lays out its memory, for the buffer-image granularity rule.
enum class VulkanResourceTiling : std::uint32_t {
    Linear = 0,
    Optimal = 1,
};

// The raw driver calls. `context` is handed back to every call.
struct VulkanMemoryFunctions {
    void* context = nullptr;
    VkResult (*allocate)(void* context, VkDevice device, const VkMemoryAllocateInfo& info,
                         VkDeviceMemory* memory) = nullptr;
    void (*free)(void* context, VkDevice device, VkDeviceMemory memory) = nullptr;
    // Maps the whole memory object.
    VkResult (*map)(void* context, VkDevice device, VkDeviceMemory memory, void** data) = nullptr;
    void (*unmap)(void* context, VkDevice device, VkDeviceMemory memory) = nullptr;
    VkResult (*flush)(void* context, VkDevice device, const VkMappedMemoryRange& range) = nullptr;
    VkResult (*invalidate)(void* context, VkDevice device, const VkMappedMemoryRange& range) = nullptr;
};

// The table over the loaded Vulkan entry points.
VulkanMemoryFunctions vulkanMemoryFunctions();

struct VulkanMemoryDesc {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memoryProperties = {};
    VkDeviceSize bufferImageGranularity = 1;
    VkDeviceSize nonCoherentAtomSize = 1;
    // Bytes of one block; 0 chooses 256 MiB, or an eighth of the heap for heaps of 1 GiB or less.
    VkDeviceSize blockSize = 0;
    // Every allocation can back buffers used through device addresses (ray tracing).
    bool bufferDeviceAddress = false;
    VulkanMemoryFunctions functions;
};

class VulkanMemoryPool;
struct VulkanAllocation;
struct VulkanMemoryBlock;
struct VulkanMemoryBlockList;

struct VulkanPoolDesc {
    std::uint32_t memoryTypeIndex = 0;
    // Blocks made at creation and never released.
    std::uint32_t minBlockCount = 0;
    // 0: no limit.
    std::uint32_t maxBlockCount = 0;
    // Allocations go one after the other into each block; space is reused when the last ones
    // are freed (a stack) or the block empties, never in between.
    bool linear = false;
};

struct VulkanAllocationRequest {
    VulkanMemoryIntent intent = VulkanMemoryIntent::Any;
    // When set, the memory comes from the pool (and its memory type).
    VulkanMemoryPool* pool = nullptr;
    // A memory object of its own.
    bool dedicated = false;
};

struct VulkanAllocationInfo {
    std::uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
};

class VulkanMemory {
public:
    ~VulkanMemory();
    VulkanMemory(const VulkanMemory&) = delete;
    VulkanMemory& operator=(const VulkanMemory&) = delete;

    // Refuses (VK_ERROR_INITIALIZATION_FAILED) memory properties without a type or with a
    // type on a missing heap, and a table missing a call.
    static VkResult create(const VulkanMemoryDesc& desc, std::unique_ptr<VulkanMemory>* memory);

    const VkPhysicalDeviceMemoryProperties& getMemoryProperties() const { return desc_.memoryProperties; }
    VkDeviceSize getBlockSize(std::uint32_t memoryTypeIndex) const;

    // The best memory type for the intent among `memoryTypeBits`: every required property,
    // then the fewest preferred properties missing plus unwanted ones present, then the lowest
    // index. VK_ERROR_FEATURE_NOT_PRESENT when no type qualifies.
    VkResult findMemoryTypeIndex(std::uint32_t memoryTypeBits, VulkanMemoryIntent intent,
                                 std::uint32_t* memoryTypeIndex) const;

    // Memory for a resource with these requirements. Without a pool, the types that qualify
    // are tried best first until one has room.
    VkResult allocate(const VkMemoryRequirements& requirements, const VulkanAllocationRequest& request,
                      VulkanResourceTiling tiling, VulkanAllocation** allocation);
    // Null is ignored.
    void free(VulkanAllocation* allocation);
    VulkanAllocationInfo getAllocationInfo(const VulkanAllocation* allocation) const;

    // Counted: the memory stays mapped until every map has its unmap. Memory the CPU cannot
    // see fails with VK_ERROR_MEMORY_MAP_FAILED and never reaches the driver. On memory
    // without coherence, map makes the GPU's writes visible and the last unmap the CPU's.
    VkResult map(VulkanAllocation* allocation, void** data);
    void unmap(VulkanAllocation* allocation);
    std::uint32_t getMapCount(const VulkanAllocation* allocation) const;

    // A pool makes its minimum blocks at once; failing that, no pool.
    VkResult createPool(const VulkanPoolDesc& desc, VulkanMemoryPool** pool);
    // Every allocation of the pool must be freed first. Null is ignored.
    void destroyPool(VulkanMemoryPool* pool);
    std::uint32_t getPoolBlockCount(const VulkanMemoryPool* pool) const;
    // Blocks of a memory type outside pools.
    std::uint32_t getBlockCount(std::uint32_t memoryTypeIndex) const;

    // A buffer with memory bound; `minAlignment` raises the buffer's own alignment (0: none).
    // On failure nothing is left and the outputs are null.
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationRequest& request,
                          VkDeviceSize minAlignment, VkBuffer* buffer, VulkanAllocation** allocation,
                          VulkanAllocationInfo* allocationInfo);
    void destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationRequest& request, VkImage* image,
                         VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo);
    void destroyImage(VkImage image, VulkanAllocation* allocation);

private:
    // What the driver says about a resource's memory.
    struct ResourceRequirements {
        VkMemoryDedicatedRequirements dedicatedRequirements =
            vulkanStruct<VkMemoryDedicatedRequirements>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS);
        VkMemoryRequirements2 requirements =
            vulkanStruct<VkMemoryRequirements2>(VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2);
        // Names the resource when it gets memory of its own.
        VkMemoryDedicatedAllocateInfo dedicatedInfo =
            vulkanStruct<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);

        ResourceRequirements();
        ResourceRequirements(const ResourceRequirements&) = delete;
        ResourceRequirements& operator=(const ResourceRequirements&) = delete;
    };

    explicit VulkanMemory(const VulkanMemoryDesc& desc);

    // Memory for a resource just made, bound to it with `bind`; on failure nothing is kept.
    VkResult bindResourceMemory(const ResourceRequirements& requirements, const VulkanAllocationRequest& request,
                                VulkanResourceTiling tiling,
                                const std::function<VkResult(VkDeviceMemory, VkDeviceSize)>& bind,
                                VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo);

    VkResult allocateForResource(const VkMemoryRequirements& requirements, bool driverWantsDedicated,
                                 const VulkanAllocationRequest& request, VulkanResourceTiling tiling,
                                 const VkMemoryDedicatedAllocateInfo* dedicatedInfo, VulkanAllocation** allocation);
    // A dedicated allocation when asked or above half a block, else a place in a block.
    VkResult allocateFromList(VulkanMemoryBlockList& list, const VkMemoryRequirements& requirements,
                              bool dedicatedAsked, VulkanResourceTiling tiling,
                              const VkMemoryDedicatedAllocateInfo* dedicatedInfo, VulkanAllocation** allocation);
    VkResult allocateMemory(std::uint32_t memoryType, VkDeviceSize size,
                            const VkMemoryDedicatedAllocateInfo* dedicatedInfo, VkDeviceMemory* memory);
    // A block for the list, not yet in it.
    VkResult makeBlock(const VulkanMemoryBlockList& list, std::unique_ptr<VulkanMemoryBlock>* block);
    // Gives a block that has left its list back to the driver.
    void releaseBlock(std::unique_ptr<VulkanMemoryBlock> block);
    // Gives every block and dedicated allocation of the list back to the driver.
    void releaseList(VulkanMemoryBlockList& list);
    VkMappedMemoryRange coherenceRange(const VulkanAllocation* allocation) const;
    bool isCoherent(std::uint32_t memoryType) const;

    VulkanMemoryDesc desc_;
    // One list per memory type, indexed by type.
    std::vector<std::unique_ptr<VulkanMemoryBlockList>> typeLists_;
    std::mutex poolsMutex_;
    std::set<VulkanMemoryPool*> pools_;
};

} // namespace Vaelo
