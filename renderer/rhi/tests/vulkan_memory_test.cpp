#include "vaelo/vulkan_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "vaelo/vulkan_struct.h"

namespace {
// Names that other sources of this program also define.
namespace vulkan_memory {

using Vaelo::VulkanAllocation;
using Vaelo::VulkanAllocationRequest;
using Vaelo::VulkanMemory;
using Vaelo::VulkanMemoryIntent;
using Vaelo::VulkanMemoryPool;
using Vaelo::VulkanResourceTiling;

constexpr VkDeviceSize KiB = 1024;
constexpr VkDeviceSize MiB = 1024 * KiB;
constexpr VkMemoryPropertyFlags DeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags Visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags Coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags Cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Holds driver calls inside the driver until the test lets them go on.
class DriverGate {
public:
    // In the driver: waits for the test.
    void pass() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // A failure guard only: false when no call came to the gate in a long time.
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Ready for the next held call; no call may be at the gate.
    void close() {
        std::lock_guard lock(mutex_);
        entered_ = false;
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Driver memory in host memory, with a record of every raw call.
struct FakeMemory {
    enum class Call { Allocate, Free, Map };
    struct Allocation {
        std::uint32_t type = 0;
        VkDeviceSize size = 0;
        bool deviceAddress = false;
        bool dedicatedToResource = false;
        std::unique_ptr<std::uint8_t[]> bytes;
    };

    std::mutex mutex;
    std::map<VkDeviceMemory, Allocation> live;
    std::uint64_t nextHandle = 1;
    int allocateCalls = 0;
    int mapCalls = 0;
    int unmapCalls = 0;
    std::vector<VkMappedMemoryRange> flushes;
    std::vector<VkMappedMemoryRange> invalidates;
    // Memory types whose heap is full.
    std::set<std::uint32_t> fullTypes;
    std::vector<Allocation> history;
    // Set before any thread calls: the driver calls that wait at `gate` (the memory is null for
    // an allocation, the size 0 for the others).
    std::function<bool(Call, VkDeviceMemory, VkDeviceSize)> hold;
    DriverGate gate;
    // A slow driver: every allocation takes this long.
    std::chrono::milliseconds allocationTime{0};

    void arrive(Call call, VkDeviceMemory memory, VkDeviceSize size) {
        if (hold && hold(call, memory, size)) {
            gate.pass();
        }
    }

    Vaelo::VulkanMemoryFunctions functions() {
        Vaelo::VulkanMemoryFunctions table;
        table.context = this;
        table.allocate = [](void* context, VkDevice, const VkMemoryAllocateInfo& info, VkDeviceMemory* memory) {
            auto& self = *static_cast<FakeMemory*>(context);
            self.arrive(Call::Allocate, VK_NULL_HANDLE, info.allocationSize);
            std::this_thread::sleep_for(self.allocationTime);
            std::lock_guard lock(self.mutex);
            ++self.allocateCalls;
            if (self.fullTypes.count(info.memoryTypeIndex) != 0) {
                return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            }
            Allocation allocation;
            allocation.type = info.memoryTypeIndex;
            allocation.size = info.allocationSize;
            for (auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next != nullptr; next = next->pNext) {
                if (next->sType == VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO) {
                    allocation.deviceAddress = (reinterpret_cast<const VkMemoryAllocateFlagsInfo*>(next)->flags &
                                                VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT) != 0;
                }
                allocation.dedicatedToResource |= next->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
            }
            self.history.push_back(
                {allocation.type, allocation.size, allocation.deviceAddress, allocation.dedicatedToResource, nullptr});
            allocation.bytes = std::make_unique<std::uint8_t[]>(info.allocationSize);
            *memory = reinterpret_cast<VkDeviceMemory>(self.nextHandle++);
            self.live.emplace(*memory, std::move(allocation));
            return VK_SUCCESS;
        };
        table.free = [](void* context, VkDevice, VkDeviceMemory memory) {
            auto& self = *static_cast<FakeMemory*>(context);
            self.arrive(Call::Free, memory, 0);
            std::lock_guard lock(self.mutex);
            EXPECT_EQ(self.live.erase(memory), 1u) << "freeing memory that is not allocated";
        };
        table.map = [](void* context, VkDevice, VkDeviceMemory memory, void** data) {
            auto& self = *static_cast<FakeMemory*>(context);
            self.arrive(Call::Map, memory, 0);
            std::lock_guard lock(self.mutex);
            ++self.mapCalls;
            *data = self.live.at(memory).bytes.get();
            return VK_SUCCESS;
        };
        table.unmap = [](void* context, VkDevice, VkDeviceMemory) {
            auto& self = *static_cast<FakeMemory*>(context);
            std::lock_guard lock(self.mutex);
            ++self.unmapCalls;
        };
        table.flush = [](void* context, VkDevice, const VkMappedMemoryRange& range) {
            auto& self = *static_cast<FakeMemory*>(context);
            std::lock_guard lock(self.mutex);
            self.flushes.push_back(range);
            return VK_SUCCESS;
        };
        table.invalidate = [](void* context, VkDevice, const VkMappedMemoryRange& range) {
            auto& self = *static_cast<FakeMemory*>(context);
            std::lock_guard lock(self.mutex);
            self.invalidates.push_back(range);
            return VK_SUCCESS;
        };
        return table;
    }
};

// A discrete GPU: local memory, system memory three ways, and a small window of local memory
// the CPU can see.
VkPhysicalDeviceMemoryProperties discreteGpu() {
    VkPhysicalDeviceMemoryProperties properties = {};
    properties.memoryHeapCount = 3;
    properties.memoryHeaps[0] = {8192 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    properties.memoryHeaps[1] = {16384 * MiB, 0};
    properties.memoryHeaps[2] = {256 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    const VkMemoryPropertyFlags types[] = {DeviceLocal,
                                           Visible | Coherent,
                                           Visible | Coherent | Cached,
                                           DeviceLocal | Visible | Coherent,
                                           Visible | Cached,
                                           DeviceLocal | VK_MEMORY_PROPERTY_PROTECTED_BIT};
    const std::uint32_t heaps[] = {0, 1, 1, 2, 1, 0};
    properties.memoryTypeCount = 6;
    for (std::uint32_t i = 0; i < 6; ++i) {
        properties.memoryTypes[i] = {types[i], heaps[i]};
    }
    return properties;
}

// lavapipe: one type with every host property on one 2 GiB heap.
VkPhysicalDeviceMemoryProperties cpuDevice() {
    VkPhysicalDeviceMemoryProperties properties = {};
    properties.memoryHeapCount = 1;
    properties.memoryHeaps[0] = {2048 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    properties.memoryTypeCount = 1;
    properties.memoryTypes[0] = {DeviceLocal | Visible | Coherent | Cached, 0};
    return properties;
}

VkMemoryRequirements requirements(VkDeviceSize size, VkDeviceSize alignment = 16, std::uint32_t typeBits = ~0u) {
    return {size, alignment, typeBits};
}

class VulkanMemoryTest : public ::testing::Test {
protected:
    void make(const VkPhysicalDeviceMemoryProperties& properties, VkDeviceSize blockSize = 1 * MiB,
              VkDeviceSize granularity = 1, bool deviceAddress = false) {
        Vaelo::VulkanMemoryDesc desc;
        desc.memoryProperties = properties;
        desc.blockSize = blockSize;
        desc.bufferImageGranularity = granularity;
        desc.nonCoherentAtomSize = 64;
        desc.bufferDeviceAddress = deviceAddress;
        desc.functions = fake.functions();
        ASSERT_EQ(VulkanMemory::create(desc, &memory), VK_SUCCESS);
    }

    VulkanAllocation* allocate(VkMemoryRequirements needs, VulkanAllocationRequest request = {},
                               VulkanResourceTiling tiling = VulkanResourceTiling::Linear) {
        VulkanAllocation* allocation = nullptr;
        EXPECT_EQ(memory->allocate(needs, request, tiling, &allocation), VK_SUCCESS);
        return allocation;
    }

    VkDeviceSize offsetOf(const VulkanAllocation* allocation) { return memory->getAllocationInfo(allocation).offset; }

    void TearDown() override {
        memory.reset();
        EXPECT_TRUE(fake.live.empty()) << "driver memory left behind";
    }

    FakeMemory fake;
    std::unique_ptr<VulkanMemory> memory;
};

TEST_F(VulkanMemoryTest, TypeChoicePerIntentAndMask) {
    make(discreteGpu());
    struct Case {
        VulkanMemoryIntent intent;
        std::uint32_t bits;
        VkResult result;
        std::uint32_t type;
    };
    const Case cases[] = {
        {VulkanMemoryIntent::Default, ~0u, VK_SUCCESS, 0},
        // Without plain local memory, the CPU-visible local window beats system memory.
        {VulkanMemoryIntent::Default, 0b111110, VK_SUCCESS, 3},
        {VulkanMemoryIntent::Upload, ~0u, VK_SUCCESS, 1},
        // Upload needs coherence: cached-only system memory does not qualify.
        {VulkanMemoryIntent::Upload, 0b010001, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {VulkanMemoryIntent::Upload, 0b001100, VK_SUCCESS, 3},
        {VulkanMemoryIntent::Readback, ~0u, VK_SUCCESS, 2},
        {VulkanMemoryIntent::Readback, 0b011010, VK_SUCCESS, 4},
        {VulkanMemoryIntent::Readback, 0b000001, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {VulkanMemoryIntent::Any, 0b001100, VK_SUCCESS, 2},
        // Protected memory needs a feature of its own and is never chosen.
        {VulkanMemoryIntent::Default, 0b100000, VK_ERROR_FEATURE_NOT_PRESENT, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t type = 99;
        EXPECT_EQ(memory->findMemoryTypeIndex(c.bits, c.intent, &type), c.result)
            << "intent " << static_cast<int>(c.intent) << " bits " << c.bits;
        if (c.result == VK_SUCCESS) {
            EXPECT_EQ(type, c.type) << "intent " << static_cast<int>(c.intent) << " bits " << c.bits;
        }
    }
    // The single type of a CPU device serves every intent.
    memory.reset();
    make(cpuDevice());
    for (auto intent : {VulkanMemoryIntent::Any, VulkanMemoryIntent::Default, VulkanMemoryIntent::Upload,
                        VulkanMemoryIntent::Readback}) {
        std::uint32_t type = 99;
        EXPECT_EQ(memory->findMemoryTypeIndex(~0u, intent, &type), VK_SUCCESS);
        EXPECT_EQ(type, 0u);
    }
}

TEST_F(VulkanMemoryTest, AllocationsShareBlocksAndReuseFreedSpace) {
    make(discreteGpu());
    VulkanAllocation* a = allocate(requirements(64 * KiB), {VulkanMemoryIntent::Default});
    VulkanAllocation* b = allocate(requirements(64 * KiB), {VulkanMemoryIntent::Default});
    VulkanAllocation* c = allocate(requirements(64 * KiB), {VulkanMemoryIntent::Default});
    EXPECT_EQ(fake.allocateCalls, 1);
    ASSERT_EQ(fake.history.size(), 1u);
    EXPECT_EQ(fake.history[0].size, 1 * MiB);
    EXPECT_EQ(fake.history[0].type, 0u);
    const auto infoA = memory->getAllocationInfo(a);
    EXPECT_EQ(infoA.memoryType, 0u);
    EXPECT_EQ(infoA.size, 64 * KiB);
    EXPECT_EQ(memory->getAllocationInfo(b).deviceMemory, infoA.deviceMemory);
    EXPECT_EQ(offsetOf(a), 0u);
    EXPECT_EQ(offsetOf(b), 64 * KiB);
    EXPECT_EQ(offsetOf(c), 128 * KiB);

    // The hole left by b takes the next request of its size (best fit) ...
    memory->free(b);
    VulkanAllocation* d = allocate(requirements(64 * KiB), {VulkanMemoryIntent::Default});
    EXPECT_EQ(offsetOf(d), 64 * KiB);
    // ... and a stricter alignment moves the start on.
    VulkanAllocation* e = allocate(requirements(100, 4096), {VulkanMemoryIntent::Default});
    EXPECT_EQ(offsetOf(e), 192 * KiB);
    VulkanAllocation* f = allocate(requirements(100, 4096), {VulkanMemoryIntent::Default});
    EXPECT_EQ(offsetOf(f), 196 * KiB);

    // Freed neighbours merge back into one range: half a block fits at the start again.
    for (VulkanAllocation* allocation : {a, c, d, e, f}) {
        memory->free(allocation);
    }
    VulkanAllocation* half = allocate(requirements(512 * KiB), {VulkanMemoryIntent::Default});
    EXPECT_EQ(offsetOf(half), 0u);
    EXPECT_EQ(fake.allocateCalls, 1);
    memory->free(half);
    // The empty block stays for the next allocation.
    EXPECT_EQ(memory->getBlockCount(0), 1u);
}

TEST_F(VulkanMemoryTest, FullBlocksAddBlocksAndOnlyOneEmptyBlockStays) {
    make(cpuDevice());
    std::vector<VulkanAllocation*> allocations;
    for (int i = 0; i < 4; ++i) {
        allocations.push_back(allocate(requirements(512 * KiB)));
    }
    EXPECT_EQ(memory->getBlockCount(0), 2u);
    EXPECT_NE(memory->getAllocationInfo(allocations[0]).deviceMemory,
              memory->getAllocationInfo(allocations[2]).deviceMemory);
    for (VulkanAllocation* allocation : allocations) {
        memory->free(allocation);
    }
    EXPECT_EQ(memory->getBlockCount(0), 1u);
    EXPECT_EQ(fake.live.size(), 1u);
}

TEST_F(VulkanMemoryTest, DedicatedAllocationsForCommittedAndLargeRequests) {
    make(discreteGpu(), 1 * MiB, 1, /*deviceAddress=*/true);
    VulkanAllocation* committed = allocate(requirements(4 * KiB), {VulkanMemoryIntent::Default, nullptr, true});
    VulkanAllocation* large = allocate(requirements(512 * KiB + 1), {VulkanMemoryIntent::Upload});
    VulkanAllocation* small = allocate(requirements(512 * KiB), {VulkanMemoryIntent::Upload});
    ASSERT_EQ(fake.history.size(), 3u);
    EXPECT_EQ(fake.history[0].size, 4 * KiB);
    EXPECT_EQ(fake.history[0].type, 0u);
    EXPECT_EQ(fake.history[1].size, 512 * KiB + 1);
    EXPECT_EQ(fake.history[1].type, 1u);
    EXPECT_EQ(fake.history[2].size, 1 * MiB);
    EXPECT_EQ(memory->getBlockCount(1), 1u);
    EXPECT_EQ(memory->getBlockCount(0), 0u);
    // Ray tracing reads buffers through device addresses: every allocation allows them.
    for (const auto& call : fake.history) {
        EXPECT_TRUE(call.deviceAddress);
        EXPECT_FALSE(call.dedicatedToResource);
    }
    EXPECT_EQ(offsetOf(committed), 0u);
    memory->free(committed);
    memory->free(large);
    memory->free(small);
    EXPECT_EQ(fake.live.size(), 1u); // the empty block
}

TEST_F(VulkanMemoryTest, AFullHeapSendsTheRequestToTheNextBestType) {
    make(discreteGpu());
    fake.fullTypes = {0};
    VulkanAllocation* allocation = allocate(requirements(4 * KiB), {VulkanMemoryIntent::Default});
    EXPECT_EQ(memory->getAllocationInfo(allocation).memoryType, 3u);
    memory->free(allocation);
    // With every qualifying type full the request fails and nothing is left.
    fake.fullTypes = {0, 1, 2, 3, 4};
    VulkanAllocation* none = reinterpret_cast<VulkanAllocation*>(1);
    EXPECT_EQ(memory->allocate(requirements(4 * KiB, 16, 0b11), {VulkanMemoryIntent::Default},
                               VulkanResourceTiling::Linear, &none),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(none, nullptr);
}

// No granularity page holds both a linear and an optimal resource.
TEST_F(VulkanMemoryTest, LinearAndOptimalResourcesNeverShareAGranularityPage) {
    make(cpuDevice(), 1 * MiB, 1024);
    struct Step {
        VkDeviceSize size;
        VulkanResourceTiling tiling;
        VkDeviceSize offset;
    };
    const auto linear = VulkanResourceTiling::Linear;
    const auto optimal = VulkanResourceTiling::Optimal;
    const Step steps[] = {
        {100, linear, 0},     {100, optimal, 1024}, // off the first page
        {100, linear, 112},                         // beside the first, same page
        {100, optimal, 1136},                       // the gap before 1024 lies on a linear page
        {2000, linear, 2048},                       // the next page after the optimal ones
        {100, optimal, 1248},                       // the gap left on the optimal page
    };
    std::vector<VulkanAllocation*> live;
    for (const Step& step : steps) {
        live.push_back(allocate(requirements(step.size, 16), {}, step.tiling));
        EXPECT_EQ(offsetOf(live.back()), step.offset) << "allocation " << live.size() - 1;
    }
    std::vector<std::pair<VkDeviceSize, VkDeviceSize>> spans;
    for (std::size_t i = 0; i < live.size(); ++i) {
        spans.emplace_back(offsetOf(live[i]), steps[i].size);
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
        for (std::size_t j = 0; j < live.size(); ++j) {
            if (steps[i].tiling == steps[j].tiling) {
                continue;
            }
            const VkDeviceSize firstPageI = spans[i].first / 1024,
                               lastPageI = (spans[i].first + spans[i].second - 1) / 1024;
            const VkDeviceSize firstPageJ = spans[j].first / 1024,
                               lastPageJ = (spans[j].first + spans[j].second - 1) / 1024;
            EXPECT_TRUE(lastPageI < firstPageJ || lastPageJ < firstPageI)
                << "allocations " << i << " and " << j << " share a page";
        }
    }
    for (VulkanAllocation* allocation : live) {
        memory->free(allocation);
    }
}

TEST_F(VulkanMemoryTest, PoolsKeepTheirBlockLimits) {
    make(discreteGpu());
    VulkanMemoryPool* pool = nullptr;
    ASSERT_EQ(memory->createPool({/*type*/ 1, /*min*/ 1, /*max*/ 2, /*linear*/ false}, &pool), VK_SUCCESS);
    EXPECT_EQ(memory->getPoolBlockCount(pool), 1u);
    EXPECT_EQ(fake.allocateCalls, 1);
    std::vector<VulkanAllocation*> allocations;
    for (int i = 0; i < 4; ++i) {
        allocations.push_back(allocate(requirements(512 * KiB), {VulkanMemoryIntent::Any, pool}));
        EXPECT_EQ(memory->getAllocationInfo(allocations.back()).memoryType, 1u);
    }
    EXPECT_EQ(memory->getPoolBlockCount(pool), 2u);
    VulkanAllocation* refused = nullptr;
    EXPECT_EQ(
        memory->allocate(requirements(16), {VulkanMemoryIntent::Any, pool}, VulkanResourceTiling::Linear, &refused),
        VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(fake.allocateCalls, 2);
    // A resource that cannot live in the pool's memory type is refused.
    EXPECT_EQ(memory->allocate(requirements(16, 16, 0b1), {VulkanMemoryIntent::Any, pool}, VulkanResourceTiling::Linear,
                               &refused),
              VK_ERROR_FEATURE_NOT_PRESENT);
    for (VulkanAllocation* allocation : allocations) {
        memory->free(allocation);
    }
    // The minimum block stays while the pool lives.
    EXPECT_EQ(memory->getPoolBlockCount(pool), 1u);
    memory->destroyPool(pool);
    EXPECT_TRUE(fake.live.empty());

    // 0 blocks at most means no limit.
    ASSERT_EQ(memory->createPool({1, 0, 0, false}, &pool), VK_SUCCESS);
    EXPECT_EQ(memory->getPoolBlockCount(pool), 0u);
    allocations.clear();
    for (int i = 0; i < 6; ++i) {
        allocations.push_back(allocate(requirements(512 * KiB), {VulkanMemoryIntent::Any, pool}));
    }
    EXPECT_EQ(memory->getPoolBlockCount(pool), 3u);
    for (VulkanAllocation* allocation : allocations) {
        memory->free(allocation);
    }
    EXPECT_EQ(memory->getPoolBlockCount(pool), 1u);
    memory->destroyPool(pool);
}

TEST_F(VulkanMemoryTest, PoolCreationFailsCleanly) {
    make(discreteGpu());
    VulkanMemoryPool* pool = reinterpret_cast<VulkanMemoryPool*>(1);
    fake.fullTypes = {2};
    EXPECT_EQ(memory->createPool({2, 3, 0, false}, &pool), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(pool, nullptr);
    EXPECT_TRUE(fake.live.empty());
    EXPECT_EQ(memory->createPool({6, 0, 0, false}, &pool), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(memory->createPool({1, 3, 2, false}, &pool), VK_ERROR_INITIALIZATION_FAILED);
}

TEST_F(VulkanMemoryTest, LinearPoolsStackAllocations) {
    make(cpuDevice());
    VulkanMemoryPool* pool = nullptr;
    ASSERT_EQ(memory->createPool({0, 0, 1, /*linear*/ true}, &pool), VK_SUCCESS);
    const VulkanAllocationRequest request{VulkanMemoryIntent::Any, pool};
    VulkanAllocation* a = allocate(requirements(100 * KiB), request);
    VulkanAllocation* b = allocate(requirements(100 * KiB), request);
    VulkanAllocation* c = allocate(requirements(100 * KiB), request);
    EXPECT_EQ(offsetOf(c), 200 * KiB);
    // A hole in the middle is not reused ...
    memory->free(b);
    VulkanAllocation* d = allocate(requirements(50 * KiB), request);
    EXPECT_EQ(offsetOf(d), 300 * KiB);
    // ... but freeing the last ones gives their space back, down to the last live one.
    memory->free(d);
    memory->free(c);
    VulkanAllocation* e = allocate(requirements(10 * KiB, 4 * KiB), request);
    EXPECT_EQ(offsetOf(e), 100 * KiB);
    memory->free(e);
    memory->free(a);
    VulkanAllocation* f = allocate(requirements(10 * KiB), request);
    EXPECT_EQ(offsetOf(f), 0u);
    memory->free(f);
    memory->destroyPool(pool);
}

TEST_F(VulkanMemoryTest, MapsAreCountedAndShareTheBlockMapping) {
    make(discreteGpu());
    VulkanAllocation* a = allocate(requirements(256), {VulkanMemoryIntent::Upload});
    VulkanAllocation* b = allocate(requirements(256), {VulkanMemoryIntent::Upload});
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    ASSERT_EQ(memory->map(a, &first), VK_SUCCESS);
    ASSERT_EQ(memory->map(a, &second), VK_SUCCESS);
    ASSERT_EQ(memory->map(b, &third), VK_SUCCESS);
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<std::uint8_t*>(third) - static_cast<std::uint8_t*>(first), 256);
    EXPECT_EQ(fake.mapCalls, 1);
    EXPECT_EQ(memory->getMapCount(a), 2u);
    memory->unmap(a);
    memory->unmap(b);
    EXPECT_EQ(fake.unmapCalls, 0);
    memory->unmap(a);
    EXPECT_EQ(fake.unmapCalls, 1);
    EXPECT_EQ(memory->getMapCount(a), 0u);
    // An unmatched unmap changes nothing.
    memory->unmap(a);
    EXPECT_EQ(fake.unmapCalls, 1);
    // Coherent memory needs no flush or invalidate.
    EXPECT_TRUE(fake.flushes.empty());
    EXPECT_TRUE(fake.invalidates.empty());

    // Local memory the CPU cannot see never reaches the driver's map.
    VulkanAllocation* local = allocate(requirements(256), {VulkanMemoryIntent::Default});
    void* data = reinterpret_cast<void*>(1);
    EXPECT_EQ(memory->map(local, &data), VK_ERROR_MEMORY_MAP_FAILED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(fake.mapCalls, 1);

    // Freeing a mapped allocation gives its mapping back.
    ASSERT_EQ(memory->map(a, &first), VK_SUCCESS);
    memory->free(a);
    EXPECT_EQ(fake.unmapCalls, 2);
    memory->free(b);
    memory->free(local);
}

TEST_F(VulkanMemoryTest, MemoryWithoutCoherenceIsInvalidatedOnMapAndFlushedOnUnmap) {
    make(discreteGpu());
    // Readback restricted to the cached, not coherent type.
    VulkanAllocation* padding = allocate(requirements(100, 16, 1u << 4), {VulkanMemoryIntent::Readback});
    VulkanAllocation* allocation = allocate(requirements(100, 16, 1u << 4), {VulkanMemoryIntent::Readback});
    ASSERT_EQ(memory->getAllocationInfo(allocation).memoryType, 4u);
    ASSERT_EQ(offsetOf(allocation), 112u);
    void* data = nullptr;
    ASSERT_EQ(memory->map(allocation, &data), VK_SUCCESS);
    ASSERT_EQ(fake.invalidates.size(), 1u);
    // Whole atoms (64 bytes) around the allocation's 112..212.
    EXPECT_EQ(fake.invalidates[0].offset, 64u);
    EXPECT_EQ(fake.invalidates[0].size, 192u);
    EXPECT_EQ(fake.invalidates[0].memory, memory->getAllocationInfo(allocation).deviceMemory);
    memory->unmap(allocation);
    ASSERT_EQ(fake.flushes.size(), 1u);
    EXPECT_EQ(fake.flushes[0].offset, 64u);
    EXPECT_EQ(fake.flushes[0].size, 192u);
    memory->free(allocation);
    memory->free(padding);
}

TEST_F(VulkanMemoryTest, CreationRefusesImpossibleMachines) {
    Vaelo::VulkanMemoryDesc desc;
    desc.functions = fake.functions();
    std::unique_ptr<VulkanMemory> refused;
    EXPECT_EQ(VulkanMemory::create(desc, &refused), VK_ERROR_INITIALIZATION_FAILED); // no type
    desc.memoryProperties = cpuDevice();
    desc.memoryProperties.memoryTypes[0].heapIndex = 1;
    EXPECT_EQ(VulkanMemory::create(desc, &refused), VK_ERROR_INITIALIZATION_FAILED);
    desc.memoryProperties = cpuDevice();
    desc.functions.invalidate = nullptr;
    EXPECT_EQ(VulkanMemory::create(desc, &refused), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(refused, nullptr);
    // Blocks are an eighth of a small heap, 256 MiB on large ones.
    desc.functions = fake.functions();
    desc.memoryProperties = discreteGpu();
    ASSERT_EQ(VulkanMemory::create(desc, &refused), VK_SUCCESS);
    EXPECT_EQ(refused->getBlockSize(0), 256 * MiB);
    EXPECT_EQ(refused->getBlockSize(3), 32 * MiB);
}

// Threads allocate, map and free in the same memory type and pool at once.
TEST_F(VulkanMemoryTest, ThreadsShareTypesAndPools) {
    make(cpuDevice(), 256 * KiB);
    VulkanMemoryPool* pool = nullptr;
    ASSERT_EQ(memory->createPool({0, 0, 0, false}, &pool), VK_SUCCESS);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<VulkanAllocation*> mine;
            for (int i = 0; i < 300; ++i) {
                VulkanAllocationRequest request{VulkanMemoryIntent::Upload, (i % 2 == 0) ? pool : nullptr};
                VulkanAllocation* allocation = nullptr;
                ASSERT_EQ(memory->allocate(requirements(1 + (i * 37 + t) % 4000), request, VulkanResourceTiling::Linear,
                                           &allocation),
                          VK_SUCCESS);
                void* data = nullptr;
                ASSERT_EQ(memory->map(allocation, &data), VK_SUCCESS);
                *static_cast<std::uint8_t*>(data) = static_cast<std::uint8_t>(t);
                memory->unmap(allocation);
                mine.push_back(allocation);
                if (i % 3 == 0) {
                    memory->free(mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (VulkanAllocation* allocation : mine) {
                memory->free(allocation);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    memory->destroyPool(pool);
    EXPECT_LE(memory->getBlockCount(0), 1u);
}

// A frame freeing and making resources while another thread is inside the driver for the same
// memory type, as the render thread does while a texture-pack worker streams large images.
class VulkanMemoryThreads : public VulkanMemoryTest {
protected:
    VkDeviceMemory memoryOf(const VulkanAllocation* allocation) {
        return memory->getAllocationInfo(allocation).deviceMemory;
    }

    // The driver calls of this kind, memory object and size wait inside the driver until let go.
    void holdDriver(FakeMemory::Call call, VkDeviceMemory memoryObject, VkDeviceSize size) {
        fake.gate.close();
        fake.hold = [=](FakeMemory::Call made, VkDeviceMemory madeMemory, VkDeviceSize madeSize) {
            return made == call && madeMemory == memoryObject && madeSize == size;
        };
    }

    // Runs `worker` on a thread of its own until the driver holds it, then `frame` on another:
    // `frame` must be done before the driver lets the worker go.
    void expectFrameGoesOn(const std::function<void()>& worker, const std::function<void()>& frame) {
        std::thread thread(worker);
        const bool entered = fake.gate.waitEntered();
        std::future<void> frameDone;
        bool finished = false;
        if (entered) {
            frameDone = std::async(std::launch::async, frame);
            finished = frameDone.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        }
        fake.gate.open();
        thread.join();
        if (frameDone.valid()) {
            frameDone.get();
        }
        fake.hold = nullptr;
        EXPECT_TRUE(entered) << "the worker never reached the held driver call";
        EXPECT_TRUE(finished) << "the frame waited for another thread's driver call";
    }

    // A texture destroyed and another made in its place.
    std::function<void()> remake(VulkanAllocation*& texture) {
        return [this, &texture] {
            memory->free(texture);
            texture = allocate(requirements(64 * KiB));
        };
    }

    bool isLive(const VulkanAllocation* allocation) { return fake.live.count(memoryOf(allocation)) != 0; }
};

TEST_F(VulkanMemoryThreads, DedicatedDriverCallsDoNotHoldUpTheList) {
    make(cpuDevice());
    VulkanAllocation* texture = allocate(requirements(64 * KiB));
    VulkanAllocation* large = nullptr;

    holdDriver(FakeMemory::Call::Allocate, VK_NULL_HANDLE, 512 * KiB + 1);
    expectFrameGoesOn([&] { large = allocate(requirements(512 * KiB + 1)); }, remake(texture));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(fake.history.back().size, 512 * KiB + 1);

    holdDriver(FakeMemory::Call::Map, memoryOf(large), 0);
    void* data = nullptr;
    expectFrameGoesOn([&] { EXPECT_EQ(memory->map(large, &data), VK_SUCCESS); }, remake(texture));
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(memory->getMapCount(large), 1u);

    // Freed while still mapped: the mapping goes back with the memory.
    const VkDeviceMemory largeMemory = memoryOf(large);
    holdDriver(FakeMemory::Call::Free, largeMemory, 0);
    expectFrameGoesOn([&] { memory->free(large); }, remake(texture));
    EXPECT_EQ(fake.live.count(largeMemory), 0u);
    EXPECT_EQ(fake.unmapCalls, 1);
    EXPECT_TRUE(isLive(texture));
    EXPECT_EQ(memory->getBlockCount(0), 1u);
    memory->free(texture);
}

TEST_F(VulkanMemoryThreads, BlockDriverCallsDoNotHoldUpTheList) {
    make(cpuDevice());
    // The first block, full.
    VulkanAllocation* texture = allocate(requirements(64 * KiB));
    std::vector<VulkanAllocation*> filling = {allocate(requirements(448 * KiB)), allocate(requirements(512 * KiB))};

    // A worker needs a second block; the frame's texture fits in the first.
    holdDriver(FakeMemory::Call::Allocate, VK_NULL_HANDLE, 1 * MiB);
    VulkanAllocation* streamed = nullptr;
    expectFrameGoesOn([&] { streamed = allocate(requirements(64 * KiB)); }, remake(texture));
    ASSERT_NE(streamed, nullptr);
    EXPECT_EQ(memory->getBlockCount(0), 2u);
    EXPECT_NE(memoryOf(streamed), memoryOf(texture));
    EXPECT_EQ(offsetOf(texture), 0u);

    // The first map of that second block.
    holdDriver(FakeMemory::Call::Map, memoryOf(streamed), 0);
    void* data = nullptr;
    expectFrameGoesOn([&] { EXPECT_EQ(memory->map(streamed, &data), VK_SUCCESS); }, remake(texture));
    memory->unmap(streamed);

    // A third block, left empty; then the second empties too and goes back to the driver. A
    // block on its way back is no longer offered: what would have fitted in it lands in the
    // empty one.
    VulkanAllocation* neighbour = allocate(requirements(512 * KiB));
    VulkanAllocation* third = allocate(requirements(512 * KiB));
    ASSERT_EQ(memory->getBlockCount(0), 3u);
    memory->free(neighbour);
    memory->free(third);
    const VkDeviceMemory releasedMemory = memoryOf(streamed);
    holdDriver(FakeMemory::Call::Free, releasedMemory, 0);
    VulkanAllocation* large = nullptr;
    expectFrameGoesOn([&] { memory->free(streamed); },
                      [&] {
                          remake(texture)();
                          large = allocate(requirements(512 * KiB));
                      });
    EXPECT_EQ(fake.live.count(releasedMemory), 0u);
    EXPECT_TRUE(isLive(large));
    EXPECT_TRUE(isLive(texture));
    EXPECT_EQ(memory->getBlockCount(0), 2u);
    EXPECT_EQ(fake.live.size(), 2u);
    memory->free(large);
    memory->free(texture);
    for (VulkanAllocation* allocation : filling) {
        memory->free(allocation);
    }
    EXPECT_EQ(memory->getBlockCount(0), 1u);
}

// Threads that find no room at the same moment: one block is made for those it can take, not
// one for each thread.
TEST_F(VulkanMemoryThreads, ThreadsWithoutRoomShareTheNewBlock) {
    make(cpuDevice());
    // A slow driver, so that the threads come while the block is being made.
    fake.allocationTime = std::chrono::milliseconds(20);
    constexpr int threadCount = 8;
    std::latch start(threadCount);
    std::vector<VulkanAllocation*> allocations(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            allocations[t] = allocate(requirements(256 * KiB));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Four quarters to a block.
    EXPECT_EQ(fake.allocateCalls, 2);
    EXPECT_EQ(memory->getBlockCount(0), 2u);
    std::map<VkDeviceMemory, int> perBlock;
    for (VulkanAllocation* allocation : allocations) {
        ASSERT_NE(allocation, nullptr);
        ++perBlock[memoryOf(allocation)];
    }
    EXPECT_EQ(perBlock.size(), 2u);
    for (VulkanAllocation* allocation : allocations) {
        memory->free(allocation);
    }
    EXPECT_EQ(memory->getBlockCount(0), 1u);
    EXPECT_EQ(fake.live.size(), 1u);
}

TEST_F(VulkanMemoryThreads, PoolsKeepTheirBlockLimitsUnderThreads) {
    make(cpuDevice());
    fake.allocationTime = std::chrono::milliseconds(20);
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "best fit");
        VulkanMemoryPool* pool = nullptr;
        ASSERT_EQ(memory->createPool({0, /*min*/ 1, /*max*/ 2, linear}, &pool), VK_SUCCESS);
        const int callsBefore = fake.allocateCalls;
        constexpr int threadCount = 8;
        std::latch start(threadCount);
        std::vector<VulkanAllocation*> allocations(threadCount);
        std::vector<VkResult> results(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                results[t] = memory->allocate(requirements(512 * KiB), {VulkanMemoryIntent::Any, pool},
                                              VulkanResourceTiling::Linear, &allocations[t]);
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Two halves to a block, two blocks at most.
        EXPECT_EQ(std::count(results.begin(), results.end(), VK_SUCCESS), 4);
        EXPECT_EQ(std::count(results.begin(), results.end(), VK_ERROR_OUT_OF_DEVICE_MEMORY), 4);
        EXPECT_EQ(fake.allocateCalls - callsBefore, 1);
        EXPECT_EQ(memory->getPoolBlockCount(pool), 2u);
        for (VulkanAllocation* allocation : allocations) {
            memory->free(allocation);
        }
        // Both blocks are empty; the pool's minimum stays.
        EXPECT_EQ(memory->getPoolBlockCount(pool), 1u);
        memory->destroyPool(pool);
    }
}

} // namespace vulkan_memory
} // namespace
