/*
 * Sub-allocates memory for buffers and images from larger driver memory objects, and maps, flushes
 * and frees it. A request runs from createBuffer or createImage through bindResourceMemory to
 * allocateForResource, which takes the caller's pool or ranks the memory types, and on to
 * allocateFromList, which makes a dedicated memory object or finds a place in a block. The
 * resulting VulkanAllocation records its list and block, and free, map and unmap use these to
 * reach the shared state. Driver calls on memory objects go through the function table in the
 * descriptor, while buffers and images are made and bound with direct Vulkan calls. The device
 * must outlive the allocator.
 */
#include "vaelo/vulkan_memory.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <map>
#include <set>

#include "vaelo/free_range_allocator.h"
#include "vaelo/vulkan_struct.h"

namespace Vaelo {

// The driver's mapping of one memory object, shared by the allocations in it. The mutex guards
// the count, the pointer and the map counts of those allocations, and keeps the driver's map,
// unmap and bind calls on the memory object apart, as the driver requires; it is never taken
// with the list's.
struct VulkanMemoryMapping {
    mutable std::mutex mutex;
    // The sum of mapCount over the allocations that share this memory object. The driver mapping
    // is made when it leaves zero and undone when it returns there.
    std::uint32_t count = 0;
    // The address of byte zero of the memory object, not of an allocation; map adds the
    // allocation's offset.
    std::uint8_t* data = nullptr;
};

// One memory object that allocations are carved from.
struct VulkanMemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    // Best-fit lists keep their free space here.
    FreeRangeAllocator freeRanges;
    // Linear lists place the next allocation at or after this offset.
    VkDeviceSize linearEnd = 0;
    // The live allocations by offset: the neighbours the granularity rule looks at.
    std::map<VkDeviceSize, VulkanAllocation*> allocations;
    // One driver mapping of the whole block serves every mapped allocation in it.
    VulkanMemoryMapping mapping;
};

// The blocks of one memory type outside pools, or of one pool. The mutex guards everything
// below it and the places in the blocks (their free space and allocations), and is never held
// across a driver call: a frame freeing or making a small resource
// must not wait while another thread has the driver make or free a large one. Blocks join the
// list once made and leave it before they go back to the driver, so no allocation ever lands in
// a block that is not there.
struct VulkanMemoryBlockList {
    std::uint32_t memoryType = 0;
    // The size of each block in the list. A request above half of it gets a memory object of its
    // own instead.
    VkDeviceSize blockSize = 0;
    // free does not shrink the list below this count, and createPool makes this many blocks up
    // front.
    std::uint32_t minBlockCount = 0;
    // Zero means no limit. Dedicated allocations are not counted against it.
    std::uint32_t maxBlockCount = 0;
    // Linear lists place by moving linearEnd forward. A hole left by freeing an allocation in the
    // middle is not reused until the allocations after it are gone too.
    bool linear = false;
    mutable std::mutex mutex;
    // Set while one allocator has the driver make a block: the others that find no room wait
    // for that block instead of making one each, which would cost a block's worth of memory
    // for each and could pass the pool's maximum.
    bool addingBlock = false;
    // Signalled after a failed attempt as well, so that the waiting threads search again and may
    // try to make a block themselves.
    std::condition_variable blockAdded;
    // Held by pointer because allocations keep raw pointers to their block, which must stay valid
    // when this vector grows or an entry is erased.
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks;
    // Recorded so that releaseList can find dedicated allocations that were not freed.
    std::set<VulkanAllocation*> dedicated;
};

// The record behind the handle that callers hold. allocateFromList creates it, and free or
// releaseList deletes it, after which the handle is dangling.
struct VulkanAllocation {
    VulkanMemoryBlockList* list = nullptr;
    // Null for a dedicated allocation.
    VulkanMemoryBlock* block = nullptr;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Counted from the start of `memory`; it stays zero for a dedicated allocation.
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    VulkanResourceTiling tiling = VulkanResourceTiling::Linear;
    // This allocation's share of its memory's mapping count. Only the owner's map and unmap
    // change it, and the owner never runs them at once with free, which reads it unlocked.
    std::uint32_t mapCount = 0;
    // The mapping of a dedicated allocation.
    VulkanMemoryMapping ownMapping;
};

// A block list apart from the ones for each memory type, so pools go through the same allocation
// and freeing code.
class VulkanMemoryPool {
public:
    VulkanMemoryBlockList list;
};

namespace {

constexpr VkDeviceSize MiB = 1024 * 1024;
constexpr VkDeviceSize LargeHeapBlockSize = 256 * MiB;
constexpr VkDeviceSize SmallHeapLimit = 1024 * MiB;
// Types that need a device feature of their own to be used at all.
constexpr VkMemoryPropertyFlags ExcludedProperties =
    VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD;

// Rounds by division, so the alignment need not be a power of two: 100 at 64 gives 163 / 64 * 64 =
// 128. An alignment of 0 or 1 returns the value unchanged, which also avoids dividing by zero.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// The counterpart that rounds toward zero: 100 at 64 gives 64.
VkDeviceSize alignDown(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : value / alignment * alignment;
}

// `required` flags exclude a memory type that lacks them. The other two do not exclude anything;
// they only raise its cost in rankMemoryTypes.
struct IntentProperties {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags unwanted = 0;
};

IntentProperties intentProperties(VulkanMemoryIntent intent) {
    // Lazily allocated memory can back only transient attachments.
    constexpr VkMemoryPropertyFlags lazy = VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
    switch (intent) {
    case VulkanMemoryIntent::Default:
        // Nothing is required, so a device whose memory is all host-visible still has a type to
        // offer. Marking host-visible as unwanted keeps these resources out of mappable device
        // memory when there is a choice.
        return {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | lazy};
    case VulkanMemoryIntent::Upload:
        // Coherent memory is required, so CPU writes reach the device without an explicit flush.
        // Cached memory is ranked lower but still accepted.
        return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0,
                VK_MEMORY_PROPERTY_HOST_CACHED_BIT | lazy};
    case VulkanMemoryIntent::Readback:
        // Coherence is not required, because map invalidates non-coherent memory before the CPU
        // reads it. Cached memory is preferred since it makes CPU reads faster.
        return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, lazy};
    case VulkanMemoryIntent::Any:
        break;
    }
    return {0, 0, lazy};
}

// The qualifying memory types among `bits`, best first.
std::vector<std::uint32_t> rankMemoryTypes(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t bits,
                                           VulkanMemoryIntent intent) {
    const IntentProperties wanted = intentProperties(intent);
    std::vector<std::pair<int, std::uint32_t>> ranked;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        // Drops types the resource cannot use, types that miss a required flag, and types with an
        // excluded property.
        if ((bits & (1u << i)) == 0 || (flags & wanted.required) != wanted.required ||
            (flags & ExcludedProperties) != 0) {
            continue;
        }
        // One point for each preferred flag that is missing and each unwanted flag that is
        // present. For Default, device-local memory costs 0, device-local and host-visible memory
        // 1, and memory that is host-visible but not device-local 2.
        const int cost = std::popcount(wanted.preferred & ~flags) + std::popcount(wanted.unwanted & flags);
        ranked.emplace_back(cost, i);
    }
    // The sort must be stable: types of equal cost keep the driver's order, in which Vulkan puts
    // the faster of two types with the same flags first.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> types;
    for (const auto& entry : ranked) {
        types.push_back(entry.second);
    }
    return types;
}

// Where an allocation of `size` may start inside the free span [spanOffset, spanEnd) of a
// block: aligned, and off any granularity page that an allocation of the other tiling
// touches. NoSpace when it does not fit.
VkDeviceSize placeInSpan(const VulkanMemoryBlock& block, VkDeviceSize spanOffset, VkDeviceSize spanEnd,
                         VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize granularity,
                         VulkanResourceTiling tiling) {
    VkDeviceSize offset = alignUp(spanOffset, alignment);
    if (granularity > 1) {
        const auto page = [granularity](VkDeviceSize byte) { return byte / granularity; };
        // Allocations before the span whose last page is the first page of ours.
        auto below = block.allocations.lower_bound(offset);
        // Walks down because several small neighbours may end on the same page. Live allocations
        // do not overlap, so the first one that ends on an earlier page ends the search.
        while (below != block.allocations.begin()) {
            --below;
            const VulkanAllocation* neighbour = below->second;
            if (page(neighbour->offset + neighbour->size - 1) != page(offset)) {
                break;
            }
            if (neighbour->tiling != tiling) {
                // Moves to the next page and aligns again. With a granularity of 1024, an optimal
                // neighbour covering bytes 0 to 1099 and a linear request aligned to 256, the
                // first candidate 1280 shares page 1 with it, so the result is 2048.
                offset = alignUp(alignUp(offset + 1, granularity), alignment);
                break;
            }
        }
        // Tested before the last page is computed, since the move above may have pushed the range
        // past the span. The second comparison catches a sum that wrapped around.
        if (offset + size > spanEnd || offset + size < offset) {
            return FreeRangeAllocator::NoSpace;
        }
        // Allocations after the span whose first page is the last page of ours.
        const VkDeviceSize lastPage = page(offset + size - 1);
        // A conflict above cannot be solved by moving further up, which only brings the range
        // closer to that neighbour. The span is given up and the caller tries elsewhere.
        for (auto above = block.allocations.lower_bound(offset + size);
             above != block.allocations.end() && page(above->first) == lastPage; ++above) {
            if (above->second->tiling != tiling) {
                return FreeRangeAllocator::NoSpace;
            }
        }
    }
    // Covers the case where the granularity is 1 or less and the checks inside the branch were
    // skipped.
    if (offset + size > spanEnd || offset + size < offset) {
        return FreeRangeAllocator::NoSpace;
    }
    return offset;
}

// Allocations in one block share the block's mapping, since Vulkan does not let a memory object be
// mapped twice at once. Code that maps, unmaps or binds has to lock the mapping returned here.
VulkanMemoryMapping& mappingOf(VulkanAllocation& allocation) {
    return allocation.block != nullptr ? allocation.block->mapping : allocation.ownMapping;
}

const VulkanMemoryMapping& mappingOf(const VulkanAllocation& allocation) {
    return allocation.block != nullptr ? allocation.block->mapping : allocation.ownMapping;
}

// These functions forward to Vulkan and ignore the context pointer, which is there for tables that
// need state of their own.
VkResult vulkanAllocate(void*, VkDevice device, const VkMemoryAllocateInfo& info, VkDeviceMemory* memory) {
    return vkAllocateMemory(device, &info, nullptr, memory);
}

void vulkanFree(void*, VkDevice device, VkDeviceMemory memory) {
    vkFreeMemory(device, memory, nullptr);
}

// Maps the whole object from offset zero, so the one pointer serves whichever allocations in it
// are mapped later.
VkResult vulkanMap(void*, VkDevice device, VkDeviceMemory memory, void** data) {
    return vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, data);
}

void vulkanUnmap(void*, VkDevice device, VkDeviceMemory memory) {
    vkUnmapMemory(device, memory);
}

VkResult vulkanFlush(void*, VkDevice device, const VkMappedMemoryRange& range) {
    return vkFlushMappedMemoryRanges(device, 1, &range);
}

VkResult vulkanInvalidate(void*, VkDevice device, const VkMappedMemoryRange& range) {
    return vkInvalidateMappedMemoryRanges(device, 1, &range);
}

} // namespace

// Fills in all six entries that VulkanMemory::create checks for; a table with a null entry is
// rejected there.
VulkanMemoryFunctions vulkanMemoryFunctions() {
    VulkanMemoryFunctions functions;
    functions.allocate = vulkanAllocate;
    functions.free = vulkanFree;
    functions.map = vulkanMap;
    functions.unmap = vulkanUnmap;
    functions.flush = vulkanFlush;
    functions.invalidate = vulkanInvalidate;
    return functions;
}

// Makes one list for each memory type, in order, so that typeLists_ can be indexed by memory type.
// No driver memory is taken until a request arrives.
VulkanMemory::VulkanMemory(const VulkanMemoryDesc& desc) : desc_(desc) {
    for (std::uint32_t i = 0; i < desc.memoryProperties.memoryTypeCount; ++i) {
        auto list = std::make_unique<VulkanMemoryBlockList>();
        list->memoryType = i;
        list->blockSize = getBlockSize(i);
        typeLists_.push_back(std::move(list));
    }
}

// Takes no lock, so no other thread may still be using the allocator.
VulkanMemory::~VulkanMemory() {
    // Whatever the owner left behind still goes back to the driver.
    for (VulkanMemoryPool* pool : pools_) {
        releaseList(pool->list);
        delete pool;
    }
    for (auto& list : typeLists_) {
        releaseList(*list);
    }
}

// Frees the memory objects and deletes the records of allocations still in the list, so handles
// the caller kept become dangling. It locks nothing: the destructor, destroyPool and a failing
// createPool call it when nobody else should be using the list.
void VulkanMemory::releaseList(VulkanMemoryBlockList& list) {
    for (VulkanAllocation* allocation : list.dedicated) {
        desc_.functions.free(desc_.functions.context, desc_.device, allocation->memory);
        delete allocation;
    }
    list.dedicated.clear();
    for (auto& block : list.blocks) {
        for (auto& entry : block->allocations) {
            delete entry.second;
        }
        desc_.functions.free(desc_.functions.context, desc_.device, block->memory);
    }
    list.blocks.clear();
}

VkResult VulkanMemory::create(const VulkanMemoryDesc& desc, std::unique_ptr<VulkanMemory>* memory) {
    // Clears the output first, so it is null whenever an error is returned.
    memory->reset();
    const VkPhysicalDeviceMemoryProperties& properties = desc.memoryProperties;
    const VulkanMemoryFunctions& functions = desc.functions;
    if (properties.memoryTypeCount == 0 || properties.memoryTypeCount > VK_MAX_MEMORY_TYPES ||
        properties.memoryHeapCount > VK_MAX_MEMORY_HEAPS || functions.allocate == nullptr ||
        functions.free == nullptr || functions.map == nullptr || functions.unmap == nullptr ||
        functions.flush == nullptr || functions.invalidate == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // getBlockSize uses the heap index as a subscript without a check, beginning in the
    // constructor, so a bad index has to be refused here.
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        if (properties.memoryTypes[i].heapIndex >= properties.memoryHeapCount) {
            return VK_ERROR_INITIALIZATION_FAILED;
        }
    }
    memory->reset(new VulkanMemory(desc));
    return VK_SUCCESS;
}

// A block size set in the descriptor wins. Otherwise a heap of up to 1024 MiB gets blocks of an
// eighth of its size, so a 256 MiB heap uses 32 MiB blocks, and a larger heap uses 256 MiB blocks.
// The lower bound of 32 bytes keeps the result from being zero.
VkDeviceSize VulkanMemory::getBlockSize(std::uint32_t memoryTypeIndex) const {
    if (desc_.blockSize != 0) {
        return desc_.blockSize;
    }
    const VkPhysicalDeviceMemoryProperties& properties = desc_.memoryProperties;
    const VkDeviceSize heapSize = properties.memoryHeaps[properties.memoryTypes[memoryTypeIndex].heapIndex].size;
    // Small heaps (a GPU's host-visible window) would be gone in a few blocks.
    return heapSize <= SmallHeapLimit ? std::max<VkDeviceSize>(alignUp(heapSize / 8, 32), 32) : LargeHeapBlockSize;
}

// Uses the same ranking as allocateForResource, so the answer is the type a request without a pool
// would try first. On failure the output is left unwritten.
VkResult VulkanMemory::findMemoryTypeIndex(std::uint32_t memoryTypeBits, VulkanMemoryIntent intent,
                                           std::uint32_t* memoryTypeIndex) const {
    const std::vector<std::uint32_t> types = rankMemoryTypes(desc_.memoryProperties, memoryTypeBits, intent);
    if (types.empty()) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    *memoryTypeIndex = types.front();
    return VK_SUCCESS;
}

// Decides whether map has to invalidate and unmap has to flush.
bool VulkanMemory::isCoherent(std::uint32_t memoryType) const {
    return (desc_.memoryProperties.memoryTypes[memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

VkResult VulkanMemory::allocateMemory(std::uint32_t memoryType, VkDeviceSize size,
                                      const VkMemoryDedicatedAllocateInfo* dedicatedInfo, VkDeviceMemory* memory) {
    VkMemoryAllocateFlagsInfo flagsInfo =
        vulkanStruct<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
    // The flag applies to a whole memory object, and a block does not know which buffers it will
    // hold. With device addresses enabled it is therefore set on each memory object made here.
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo info = vulkanStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = size;
    info.memoryTypeIndex = memoryType;
    // `tail` is the place where the next structure is hooked in, so either structure can be left
    // out. With both present the chain runs from info to flagsInfo to dedicatedInfo.
    const void** tail = &info.pNext;
    if (desc_.bufferDeviceAddress) {
        *tail = &flagsInfo;
        tail = &flagsInfo.pNext;
    }
    if (dedicatedInfo != nullptr) {
        *tail = dedicatedInfo;
    }
    *memory = VK_NULL_HANDLE;
    return desc_.functions.allocate(desc_.functions.context, desc_.device, info, memory);
}

// For callers that bind the resource themselves. No buffer or image is known here, so there is no
// dedicated information to pass to the driver.
VkResult VulkanMemory::allocate(const VkMemoryRequirements& requirements, const VulkanAllocationRequest& request,
                                VulkanResourceTiling tiling, VulkanAllocation** allocation) {
    return allocateForResource(requirements, false, request, tiling, nullptr, allocation);
}

VkResult VulkanMemory::allocateForResource(const VkMemoryRequirements& requirements, bool driverWantsDedicated,
                                           const VulkanAllocationRequest& request, VulkanResourceTiling tiling,
                                           const VkMemoryDedicatedAllocateInfo* dedicatedInfo,
                                           VulkanAllocation** allocation) {
    *allocation = nullptr;
    // A power of two shares no bits with the number below it: 256 & 255 is 0, while 48 & 47 is 32
    // and is refused. An alignment of zero passes and is raised to 1 in allocateFromList.
    if (requirements.size == 0 || (requirements.alignment & (requirements.alignment - 1)) != 0) {
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    if (request.pool != nullptr) {
        VulkanMemoryBlockList& list = request.pool->list;
        // A pool has one memory type, so a resource that cannot use it fails here instead of
        // falling back to another type.
        if ((requirements.memoryTypeBits & (1u << list.memoryType)) == 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        return allocateFromList(list, requirements, request.dedicated || driverWantsDedicated, tiling, dedicatedInfo,
                                allocation);
    }
    const std::vector<std::uint32_t> types =
        rankMemoryTypes(desc_.memoryProperties, requirements.memoryTypeBits, request.intent);
    // The answer when no memory type qualifies and the loop does not run.
    VkResult result = VK_ERROR_FEATURE_NOT_PRESENT;
    for (std::uint32_t type : types) {
        result = allocateFromList(*typeLists_[type], requirements, request.dedicated || driverWantsDedicated, tiling,
                                  dedicatedInfo, allocation);
        // A full heap sends the request on to the next best type; anything else ends it.
        if (result != VK_ERROR_OUT_OF_DEVICE_MEMORY && result != VK_ERROR_OUT_OF_HOST_MEMORY) {
            break;
        }
    }
    return result;
}

VkResult VulkanMemory::allocateFromList(VulkanMemoryBlockList& list, const VkMemoryRequirements& requirements,
                                        bool dedicatedAsked, VulkanResourceTiling tiling,
                                        const VkMemoryDedicatedAllocateInfo* dedicatedInfo,
                                        VulkanAllocation** allocation) {
    // Large requests would leave most of a block to small ones that fit anywhere.
    if (dedicatedAsked || requirements.size > list.blockSize / 2) {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        // The driver is called before the list's mutex is taken; the lock below covers the
        // insertion alone.
        const VkResult result = allocateMemory(list.memoryType, requirements.size, dedicatedInfo, &memory);
        if (result != VK_SUCCESS) {
            return result;
        }
        auto* created = new VulkanAllocation;
        created->list = &list;
        created->memory = memory;
        created->size = requirements.size;
        created->tiling = tiling;
        {
            std::lock_guard lock(list.mutex);
            list.dedicated.insert(created);
        }
        *allocation = created;
        return VK_SUCCESS;
    }
    const VkDeviceSize size = requirements.size;
    const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, 1);
    const VkDeviceSize granularity = desc_.bufferImageGranularity;
    // Both kinds of list answer with an offset or NoSpace. A linear list offers the single span
    // from linearEnd to the end of the block. A best-fit list lets freeRanges pass in its free
    // spans, so that alignment and the page rule decide whether a span really fits.
    const auto place = [&](VulkanMemoryBlock& block) -> VkDeviceSize {
        if (list.linear) {
            return placeInSpan(block, block.linearEnd, block.size, size, alignment, granularity, tiling);
        }
        return block.freeRanges.allocate(size, [&](std::uint64_t spanOffset, std::uint64_t spanSize) {
            return placeInSpan(block, spanOffset, spanOffset + spanSize, size, alignment, granularity, tiling);
        });
    };
    std::unique_lock lock(list.mutex);
    VulkanMemoryBlock* target = nullptr;
    VkDeviceSize offset = FreeRangeAllocator::NoSpace;
    // The first block with room wins. After a wait the search starts over, because the blocks may
    // have changed while the mutex was released.
    for (;;) {
        for (auto& block : list.blocks) {
            offset = place(*block);
            if (offset != FreeRangeAllocator::NoSpace) {
                target = block.get();
                break;
            }
        }
        if (target != nullptr) {
            break;
        }
        if (size > list.blockSize) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        if (list.addingBlock) {
            // The block on its way may have room for this one too; look again once it is there.
            list.blockAdded.wait(lock, [&] { return !list.addingBlock; });
            continue;
        }
        // The count is reliable here: the mutex is held and no other thread is making a block that
        // has yet to join the list.
        if (list.maxBlockCount != 0 && list.blocks.size() >= list.maxBlockCount) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        // Must be set before the mutex is released, or a second thread could start a block of its
        // own in the gap.
        list.addingBlock = true;
        lock.unlock();
        std::unique_ptr<VulkanMemoryBlock> block;
        const VkResult result = makeBlock(list, &block);
        // Nobody else sees the block yet, so placing needs no lock.
        const VkDeviceSize blockOffset = result == VK_SUCCESS ? place(*block) : FreeRangeAllocator::NoSpace;
        lock.lock();
        // Cleared before the result is looked at, because waiting threads would otherwise sleep
        // forever after a failed attempt.
        list.addingBlock = false;
        list.blockAdded.notify_all();
        if (result != VK_SUCCESS) {
            return result;
        }
        if (blockOffset == FreeRangeAllocator::NoSpace) {
            // Only an alignment beyond the block size gets here.
            lock.unlock();
            releaseBlock(std::move(block));
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        target = block.get();
        offset = blockOffset;
        // Moving the owner does not move the block, so `target` stays valid. The block joins the
        // list with its first place already chosen.
        list.blocks.push_back(std::move(block));
        break;
    }
    if (list.linear) {
        // Takes the space in a linear list. It happens under the same lock as the search, so two
        // threads cannot be given the same offset.
        target->linearEnd = offset + size;
    }
    auto* created = new VulkanAllocation;
    created->list = &list;
    created->block = target;
    created->memory = target->memory;
    created->offset = offset;
    created->size = size;
    created->tiling = tiling;
    // Offsets are unique among live allocations because zero sizes were refused earlier, so the
    // insertion cannot collide.
    target->allocations.emplace(offset, created);
    *allocation = created;
    return VK_SUCCESS;
}

// Reads the memory type, block size and linear flag, which do not change once a list is set up, so
// it can run without the list's mutex. On failure `block` is left untouched.
VkResult VulkanMemory::makeBlock(const VulkanMemoryBlockList& list, std::unique_ptr<VulkanMemoryBlock>* block) {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = allocateMemory(list.memoryType, list.blockSize, nullptr, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    *block = std::make_unique<VulkanMemoryBlock>();
    (*block)->memory = memory;
    (*block)->size = list.blockSize;
    // A linear block leaves freeRanges empty, since linearEnd does the bookkeeping there.
    if (!list.linear) {
        (*block)->freeRanges = FreeRangeAllocator(list.blockSize);
    }
    return VK_SUCCESS;
}

// Takes ownership, so the block must already be out of its list, or never have joined it.
// Unmapping and freeing then need no lock.
void VulkanMemory::releaseBlock(std::unique_ptr<VulkanMemoryBlock> block) {
    if (block->mapping.count > 0) {
        desc_.functions.unmap(desc_.functions.context, desc_.device, block->memory);
    }
    desc_.functions.free(desc_.functions.context, desc_.device, block->memory);
}

// Gives up the mapping share first, then the place in the block, and last, if the block is
// surplus, the block itself. The resource using the memory should be destroyed beforehand, because
// the space can be handed out again at once.
void VulkanMemory::free(VulkanAllocation* allocation) {
    if (allocation == nullptr) {
        return;
    }
    VulkanMemoryBlockList& list = *allocation->list;
    if (allocation->block == nullptr) {
        {
            std::lock_guard lock(list.mutex);
            list.dedicated.erase(allocation);
        }
        // Out of the list, the allocation is the caller's alone.
        if (allocation->ownMapping.count > 0) {
            desc_.functions.unmap(desc_.functions.context, desc_.device, allocation->memory);
        }
        desc_.functions.free(desc_.functions.context, desc_.device, allocation->memory);
        delete allocation;
        return;
    }
    VulkanMemoryBlock& block = *allocation->block;
    // A mapping the owner did not undo still gives back its share of the block's mapping.
    if (allocation->mapCount > 0) {
        std::lock_guard mappingLock(block.mapping.mutex);
        // Takes off just this allocation's share. With a block count of 3 of which 2 belong here,
        // 1 remains and the block stays mapped for its other user.
        block.mapping.count -= allocation->mapCount;
        if (block.mapping.count == 0) {
            desc_.functions.unmap(desc_.functions.context, desc_.device, block.memory);
            block.mapping.data = nullptr;
        }
    }
    std::unique_ptr<VulkanMemoryBlock> released;
    {
        std::lock_guard lock(list.mutex);
        block.allocations.erase(allocation->offset);
        if (list.linear) {
            // Falls back to the end of the last live allocation. With allocations at 0 (size 100)
            // and 128 (size 64), freeing the second gives 100, while freeing the first leaves 192.
            // An empty block starts again at 0.
            block.linearEnd = block.allocations.empty()
                                  ? 0
                                  : block.allocations.rbegin()->first + block.allocations.rbegin()->second->size;
        } else {
            block.freeRanges.free(allocation->offset, allocation->size);
        }
        // Comes after the last use of the offset and size, and before the block itself may be
        // released.
        delete allocation;
        if (block.allocations.empty() && list.blocks.size() > list.minBlockCount) {
            // One empty block stays, so that a resource freed and made again each frame does not
            // cost a driver allocation each time.
            const auto emptyBlocks = std::count_if(list.blocks.begin(), list.blocks.end(), [](const auto& candidate) {
                return candidate->allocations.empty();
            });
            // The count includes the block just emptied, so more than one means that another empty
            // block is there to stay in reserve.
            if (emptyBlocks > 1) {
                const auto found = std::find_if(list.blocks.begin(), list.blocks.end(),
                                                [&](const auto& candidate) { return candidate.get() == &block; });
                // The block leaves the list under the lock but goes back to the driver after the
                // lock is released.
                released = std::move(*found);
                list.blocks.erase(found);
            }
        }
    }
    if (released != nullptr) {
        releaseBlock(std::move(released));
    }
}

// Needs no lock, since the fields it reads are not changed after the allocation is made. A null
// allocation yields a default-constructed info.
VulkanAllocationInfo VulkanMemory::getAllocationInfo(const VulkanAllocation* allocation) const {
    VulkanAllocationInfo info;
    if (allocation != nullptr) {
        info.memoryType = allocation->list->memoryType;
        info.deviceMemory = allocation->memory;
        info.offset = allocation->offset;
        info.size = allocation->size;
    }
    return info;
}

// Vulkan wants these ranges on atom boundaries or reaching the end of the memory. With an atom of
// 64, offset 100 and size 50 in a 4096-byte block, the range starts at 64 and is 128 bytes long.
// Near the end VK_WHOLE_SIZE is used, as the memory size need not be a multiple of the atom.
VkMappedMemoryRange VulkanMemory::coherenceRange(const VulkanAllocation* allocation) const {
    const VkDeviceSize atom = std::max<VkDeviceSize>(desc_.nonCoherentAtomSize, 1);
    const VkDeviceSize memorySize = allocation->block != nullptr ? allocation->block->size : allocation->size;
    VkMappedMemoryRange range = vulkanStruct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    range.memory = allocation->memory;
    range.offset = alignDown(allocation->offset, atom);
    const VkDeviceSize end = alignUp(allocation->offset + allocation->size, atom);
    range.size = end >= memorySize ? VK_WHOLE_SIZE : end - range.offset;
    return range;
}

// Calls may be nested, and each successful one has to be matched by an unmap. The pointer returned
// leads to this allocation's first byte.
VkResult VulkanMemory::map(VulkanAllocation* allocation, void** data) {
    *data = nullptr;
    if (allocation == nullptr) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    const std::uint32_t memoryType = allocation->list->memoryType;
    const VkMemoryPropertyFlags flags = desc_.memoryProperties.memoryTypes[memoryType].propertyFlags;
    if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    VulkanMemoryMapping& mapping = mappingOf(*allocation);
    std::lock_guard lock(mapping.mutex);
    // Only the first user of the memory object has the driver map it. If that fails, both counts
    // are still unchanged, so there is nothing to undo.
    if (mapping.count == 0) {
        void* pointer = nullptr;
        const VkResult result =
            desc_.functions.map(desc_.functions.context, desc_.device, allocation->memory, &pointer);
        if (result != VK_SUCCESS) {
            return result;
        }
        mapping.data = static_cast<std::uint8_t*>(pointer);
    }
    // Done on each call and not just the first, because the device may have written new data since
    // the memory was mapped. It makes that data visible to the CPU.
    if (!isCoherent(memoryType)) {
        desc_.functions.invalidate(desc_.functions.context, desc_.device, coherenceRange(allocation));
    }
    ++mapping.count;
    ++allocation->mapCount;
    *data = mapping.data + allocation->offset;
    return VK_SUCCESS;
}

void VulkanMemory::unmap(VulkanAllocation* allocation) {
    if (allocation == nullptr) {
        return;
    }
    VulkanMemoryMapping& mapping = mappingOf(*allocation);
    std::lock_guard lock(mapping.mutex);
    // A surplus unmap is ignored. Otherwise it would take away another allocation's share and
    // could unmap the block while that one is in use.
    if (allocation->mapCount == 0) {
        return;
    }
    // The flush has to come before the driver's unmap, since Vulkan accepts only mapped ranges. On
    // non-coherent memory this is the point where CPU writes are made available to the device.
    if (!isCoherent(allocation->list->memoryType)) {
        desc_.functions.flush(desc_.functions.context, desc_.device, coherenceRange(allocation));
    }
    --allocation->mapCount;
    if (--mapping.count == 0) {
        desc_.functions.unmap(desc_.functions.context, desc_.device, allocation->memory);
        mapping.data = nullptr;
    }
}

// Reports this allocation's own share, not the total of the block it lies in.
std::uint32_t VulkanMemory::getMapCount(const VulkanAllocation* allocation) const {
    if (allocation == nullptr) {
        return 0;
    }
    std::lock_guard lock(mappingOf(*allocation).mutex);
    return allocation->mapCount;
}

VkResult VulkanMemory::createPool(const VulkanPoolDesc& desc, VulkanMemoryPool** pool) {
    *pool = nullptr;
    // The minimum is compared with the maximum only when there is one: a minimum of 4 is accepted
    // with a maximum of 0 and refused with a maximum of 2.
    if (desc.memoryTypeIndex >= desc_.memoryProperties.memoryTypeCount ||
        (desc.maxBlockCount != 0 && desc.minBlockCount > desc.maxBlockCount)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto created = std::make_unique<VulkanMemoryPool>();
    VulkanMemoryBlockList& list = created->list;
    list.memoryType = desc.memoryTypeIndex;
    list.blockSize = getBlockSize(desc.memoryTypeIndex);
    list.minBlockCount = desc.minBlockCount;
    list.maxBlockCount = desc.maxBlockCount;
    list.linear = desc.linear;
    // Nobody else sees the pool yet.
    for (std::uint32_t i = 0; i < desc.minBlockCount; ++i) {
        std::unique_ptr<VulkanMemoryBlock> block;
        const VkResult result = makeBlock(list, &block);
        // One failed block fails the whole pool. The blocks made so far go back to the driver, and
        // the unique_ptr deletes the pool.
        if (result != VK_SUCCESS) {
            releaseList(list);
            return result;
        }
        list.blocks.push_back(std::move(block));
    }
    // Registers the pool so that the destructor can release it if the caller does not. Ownership
    // is given up after the insertion, so an exception there would not leak the pool object.
    std::lock_guard lock(poolsMutex_);
    pools_.insert(created.get());
    *pool = created.release();
    return VK_SUCCESS;
}

// Resources placed in the pool have to be destroyed first: their allocation records are deleted
// here and can no longer be passed to free.
void VulkanMemory::destroyPool(VulkanMemoryPool* pool) {
    if (pool == nullptr) {
        return;
    }
    {
        std::lock_guard lock(poolsMutex_);
        pools_.erase(pool);
    }
    // The pool is already out of the registry, so the driver calls run without holding
    // poolsMutex_.
    releaseList(pool->list);
    delete pool;
}

// Requires a non-null pool. Dedicated allocations made through the pool are not counted.
std::uint32_t VulkanMemory::getPoolBlockCount(const VulkanMemoryPool* pool) const {
    std::lock_guard lock(pool->list.mutex);
    return static_cast<std::uint32_t>(pool->list.blocks.size());
}

// Covers the blocks outside pools. An index beyond the memory types makes `at` throw
// std::out_of_range.
std::uint32_t VulkanMemory::getBlockCount(std::uint32_t memoryTypeIndex) const {
    const VulkanMemoryBlockList& list = *typeLists_.at(memoryTypeIndex);
    std::lock_guard lock(list.mutex);
    return static_cast<std::uint32_t>(list.blocks.size());
}

// Links the structure to a member of the same object, so that one driver query fills both. A copy
// would still point into the original, which is why the object is passed by reference.
VulkanMemory::ResourceRequirements::ResourceRequirements() {
    requirements.pNext = &dedicatedRequirements;
}

// The part that buffers and images share; `bind` supplies the one call that differs. The caller
// keeps ownership of the resource and has to destroy it on failure, while the memory is given back
// here.
VkResult VulkanMemory::bindResourceMemory(const ResourceRequirements& requirements,
                                          const VulkanAllocationRequest& request, VulkanResourceTiling tiling,
                                          const std::function<VkResult(VkDeviceMemory, VkDeviceSize)>& bind,
                                          VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo) {
    // A mere preference of the driver is treated like a requirement, so either one leads to a
    // memory object of its own.
    const bool driverWantsDedicated = requirements.dedicatedRequirements.requiresDedicatedAllocation ||
                                      requirements.dedicatedRequirements.prefersDedicatedAllocation;
    VkResult result = allocateForResource(requirements.requirements.memoryRequirements, driverWantsDedicated, request,
                                          tiling, &requirements.dedicatedInfo, allocation);
    if (result == VK_SUCCESS) {
        // Binding uses the memory object, which must not be mapped or unmapped meanwhile.
        std::lock_guard mappingLock(mappingOf(**allocation).mutex);
        result = bind((*allocation)->memory, (*allocation)->offset);
    }
    // Reached with an allocation only when binding failed; when the allocation itself failed the
    // pointer is still null.
    if (result != VK_SUCCESS && *allocation != nullptr) {
        free(*allocation);
        *allocation = nullptr;
    }
    if (result == VK_SUCCESS && allocationInfo != nullptr) {
        *allocationInfo = getAllocationInfo(*allocation);
    }
    return result;
}

// The buffer has to exist before its memory requirements can be asked for, so it is made first and
// bound last. If a step fails, what was made is undone and both handles come back null.
VkResult VulkanMemory::createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationRequest& request,
                                    VkDeviceSize minAlignment, VkBuffer* buffer, VulkanAllocation** allocation,
                                    VulkanAllocationInfo* allocationInfo) {
    *allocation = nullptr;
    VkBuffer created = VK_NULL_HANDLE;
    VkResult result = vkCreateBuffer(desc_.device, &bufferInfo, nullptr, &created);
    *buffer = VK_NULL_HANDLE;
    if (result != VK_SUCCESS) {
        return result;
    }
    VkBufferMemoryRequirementsInfo2 requirementsInfo =
        vulkanStruct<VkBufferMemoryRequirementsInfo2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2);
    requirementsInfo.buffer = created;
    ResourceRequirements requirements;
    vkGetBufferMemoryRequirements2(desc_.device, &requirementsInfo, &requirements.requirements);
    VkMemoryRequirements& memoryRequirements = requirements.requirements.memoryRequirements;
    // Can raise the driver's alignment but not lower it. For powers of two the larger value
    // satisfies both: 64 from the driver and 256 from the caller give 256.
    memoryRequirements.alignment = std::max(memoryRequirements.alignment, minAlignment);
    // Names the buffer that a dedicated memory object would belong to; it goes unused if the
    // buffer lands in a block.
    requirements.dedicatedInfo.buffer = created;
    result = bindResourceMemory(
        requirements, request, VulkanResourceTiling::Linear,
        [&](VkDeviceMemory memory, VkDeviceSize offset) {
            return vkBindBufferMemory(desc_.device, created, memory, offset);
        },
        allocation, allocationInfo);
    // bindResourceMemory has already returned any memory, so the buffer is all that is left to
    // clean up.
    if (result != VK_SUCCESS) {
        vkDestroyBuffer(desc_.device, created, nullptr);
        return result;
    }
    *buffer = created;
    return VK_SUCCESS;
}

// The buffer goes before the memory it is bound to, which could otherwise be reused while the
// buffer still refers to it. Either argument may be null.
void VulkanMemory::destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(desc_.device, buffer, nullptr);
    }
    free(allocation);
}

// Follows the same steps as createBuffer, without a minimum alignment from the caller.
VkResult VulkanMemory::createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationRequest& request,
                                   VkImage* image, VulkanAllocation** allocation,
                                   VulkanAllocationInfo* allocationInfo) {
    *allocation = nullptr;
    VkImage created = VK_NULL_HANDLE;
    VkResult result = vkCreateImage(desc_.device, &imageInfo, nullptr, &created);
    *image = VK_NULL_HANDLE;
    if (result != VK_SUCCESS) {
        return result;
    }
    VkImageMemoryRequirementsInfo2 requirementsInfo =
        vulkanStruct<VkImageMemoryRequirementsInfo2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2);
    requirementsInfo.image = created;
    ResourceRequirements requirements;
    vkGetImageMemoryRequirements2(desc_.device, &requirementsInfo, &requirements.requirements);
    requirements.dedicatedInfo.image = created;
    // Recorded with the allocation so that placeInSpan can keep optimal images off pages that hold
    // linear resources. Buffers count as linear.
    const VulkanResourceTiling tiling =
        imageInfo.tiling == VK_IMAGE_TILING_LINEAR ? VulkanResourceTiling::Linear : VulkanResourceTiling::Optimal;
    result = bindResourceMemory(
        requirements, request, tiling,
        [&](VkDeviceMemory memory, VkDeviceSize offset) {
            return vkBindImageMemory(desc_.device, created, memory, offset);
        },
        allocation, allocationInfo);
    if (result != VK_SUCCESS) {
        vkDestroyImage(desc_.device, created, nullptr);
        return result;
    }
    *image = created;
    return VK_SUCCESS;
}

// Same order as destroyBuffer: first the image, then the memory behind it.
void VulkanMemory::destroyImage(VkImage image, VulkanAllocation* allocation) {
    if (image != VK_NULL_HANDLE) {
        vkDestroyImage(desc_.device, image, nullptr);
    }
    free(allocation);
}

} // namespace Vaelo
