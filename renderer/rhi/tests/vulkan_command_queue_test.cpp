// Command queues, fences, semaphores and pools of the Vulkan back end: how virtual queues share
// the device's VkQueues, submissions from many threads at once, fences and semaphores ordering
// work, and pools placing resources in their memory.

#include "vaelo/vulkan_command_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "vaelo/vulkan_pool.h"
#include "vaelo/vulkan_resources.h"
#include "vulkan_gpu_fixture.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::constantColorDesc;
using Vaelo::testing::ConstantColorWord;
using Vaelo::testing::setWholeTarget;
using Vaelo::testing::targetDesc;
using Vaelo::testing::VulkanGpu;

// Checks how queues are shared and submitted to, how fences and semaphores order work, and how
// pools choose and use memory, partly by looking into the back end's own structures. The sharing
// test puts made-up queue families into the device and has to put the real ones back before the
// device is used again. The fence, semaphore and thread tests submit real work and wait for a
// fence before they go on. The memory type test needs no device: it hands VulkanMemory invented
// memory properties and stub functions.
class VulkanCommandQueueTest : public Vaelo::testing::VulkanTest {};

// Gives a value that can be stored and compared but stands for no driver object, so it must not
// reach a Vulkan call.
VkQueue fakeQueue(std::uintptr_t value) {
    return reinterpret_cast<VkQueue>(value);
}

// Virtual queues over made-up families: four graphics queues (family 0) and a transfer family
// of two (family 1). Nothing is submitted on them.
TEST_F(VulkanCommandQueueTest, VirtualQueuesShareTheLeastSharedQueue) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    std::vector<VulkanQueueFamily> families(2);
    for (std::uintptr_t i = 0; i < 4; ++i) {
        families[0].queues.emplace_back().queue = fakeQueue(0x100 + i);
    }
    for (std::uintptr_t i = 0; i < 2; ++i) {
        families[1].queues.emplace_back().queue = fakeQueue(0x200 + i);
    }
    // Swapping vectors moves no elements, so pointers that existing queues hold into the real
    // families stay valid while the local vector keeps them. That vector has to live until the
    // swap back.
    std::swap(device.queueFamilies, families);
    const std::array<std::uint32_t, 3> realIndices = device.queueFamilyIndices;
    // Sends COPY lists to family 1 and the other two types to family 0.
    device.queueFamilyIndices = {0, 0, 1};

    {
        // The inner scope ends the life of these queues while the made-up families are still in
        // the device, since each queue points into them and has to leave its entry when destroyed.
        std::vector<std::unique_ptr<VulkanCommandQueue>> direct;
        // Each new queue goes to the entry with the fewest virtual queues, and the lowest index
        // wins a tie. The first four take entries 0 to 3; then all of them hold one, and the fifth
        // starts again at 0.
        for (int i = 0; i < 5; ++i) {
            direct.push_back(std::make_unique<VulkanCommandQueue>(&device, RenderCommandListType::DIRECT));
        }
        // The fifth shares the first VkQueue; every entry got its mutex.
        const std::uint32_t expectedIndices[] = {0, 1, 2, 3, 0};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(direct[i]->familyIndex, 0u);
            EXPECT_EQ(direct[i]->queueIndex, expectedIndices[i]) << i;
            EXPECT_EQ(direct[i]->queue, &device.queueFamilies[0].queues[expectedIndices[i]]);
            EXPECT_NE(direct[i]->queue->mutex, nullptr);
        }
        // The first and the fifth queue.
        EXPECT_EQ(device.queueFamilies[0].queues[0].virtualQueues.size(), 2u);

        std::vector<std::unique_ptr<VulkanCommandQueue>> copy;
        for (int i = 0; i < 3; ++i) {
            copy.push_back(std::make_unique<VulkanCommandQueue>(&device, RenderCommandListType::COPY));
        }
        // Sharing is counted within each family: the five direct queues have no influence here,
        // and with two entries the third copy queue returns to 0.
        EXPECT_EQ(copy[0]->queueIndex, 0u);
        EXPECT_EQ(copy[1]->queueIndex, 1u);
        EXPECT_EQ(copy[2]->queueIndex, 0u);
        EXPECT_EQ(copy[2]->familyIndex, 1u);

        // A queue gone leaves room: the next one takes its place.
        direct[2].reset();
        // The four entries now hold 2, 1, 0 and 1 virtual queues, so entry 2 is the least shared.
        // The temporary queue is gone again at the end of this statement.
        EXPECT_EQ(VulkanCommandQueue(&device, RenderCommandListType::COMPUTE).queueIndex, 2u);
    }
    // With the scope closed, a queue still listed here would be one that no longer exists.
    for (const VulkanQueue& queue : device.queueFamilies[0].queues) {
        EXPECT_TRUE(queue.virtualQueues.empty());
    }
    // Both fields are restored before gpu goes out of scope, so that its teardown sees the real
    // families.
    std::swap(device.queueFamilies, families);
    device.queueFamilyIndices = realIndices;
}

TEST_F(VulkanCommandQueueTest, FenceOnlyExecutionLeavesTheFenceReset) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    std::unique_ptr<RenderCommandFence> fence = gpu.device().createCommandFence();
    // The interface does not show the Vulkan handle, and the test needs it to ask the driver for
    // the fence's state itself.
    const VkFence handle = static_cast<const VulkanCommandFence&>(*fence).fence;
    ASSERT_NE(handle, VK_NULL_HANDLE);
    EXPECT_EQ(vkGetFenceStatus(gpu.device().device, handle), VK_NOT_READY);
    // The second round shows that the fence can be used again: Vulkan takes only an unsignalled
    // fence in a submission.
    for (int i = 0; i < 2; ++i) {
        // With no lists and no semaphores, signalling the fence is all that this submission does.
        gpu.queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
        gpu.queue->waitForCommandFence(fence.get());
        // A VkFence stays signalled until it is reset, so VK_NOT_READY after a finished wait means
        // that waitForCommandFence has reset it.
        EXPECT_EQ(vkGetFenceStatus(gpu.device().device, handle), VK_NOT_READY);
    }
}

// A semaphore makes a copy on one queue wait for a draw on another.
TEST_F(VulkanCommandQueueTest, SemaphoreOrdersQueues) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    std::unique_ptr<RenderCommandQueue> copyQueue = device.createCommandQueue(RenderCommandListType::COPY);
    const RenderTextureDesc desc = targetDesc(RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> texture = device.createTexture(desc);
    const RenderTexture* attachments[] = {texture.get()};
    std::unique_ptr<RenderFramebuffer> framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout({});
    std::unique_ptr<RenderShader> vertex =
        gpu.shader(TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain");
    std::unique_ptr<RenderShader> pixel =
        gpu.shader(TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain");
    std::unique_ptr<RenderPipeline> pipeline =
        device.createGraphicsPipeline(constantColorDesc(layout.get(), vertex.get(), pixel.get()));
    // 64 texels of 4 bytes make a row of 256 bytes, and 64 rows fill the 16384 bytes of the
    // readback buffer.
    constexpr std::uint32_t RowBytes = 64 * 4;
    std::unique_ptr<RenderBuffer> readback = gpu.buffer(RowBytes * 64, RenderHeapType::READBACK);

    // Both lists are recorded before either is submitted, and the draw has to be recorded first:
    // barriers start from the layout recorded for the texture, so the copy's barrier needs to find
    // COLOR_WRITE there.
    std::unique_ptr<RenderCommandList> draw = gpu.queue->createCommandList(RenderCommandListType::DIRECT);
    draw->begin();
    const RenderTextureBarrier toTarget = {texture.get(), RenderTextureLayout::COLOR_WRITE};
    draw->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    draw->setFramebuffer(framebuffer.get());
    setWholeTarget(*draw);
    draw->setPipeline(pipeline.get());
    draw->setGraphicsPipelineLayout(layout.get());
    draw->drawInstanced(3, 1, 0, 0);
    draw->end();

    std::unique_ptr<RenderCommandList> copy = copyQueue->createCommandList(RenderCommandListType::COPY);
    copy->begin();
    const RenderTextureBarrier toSource = {texture.get(), RenderTextureLayout::COPY_SOURCE};
    copy->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    copy->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, 64, 64, 1, 64),
        RenderTextureCopyLocation::Subresource(texture.get()), 0, 0, 0, nullptr);
    // Makes the copied texels visible to the host, which maps the buffer after the fence.
    const RenderBufferBarrier toRead = {readback.get(), RenderBufferAccess::READ};
    copy->barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    copy->end();

    std::unique_ptr<RenderCommandSemaphore> drawn = device.createCommandSemaphore();
    std::unique_ptr<RenderCommandFence> fence = device.createCommandFence();
    // The same array is the signal list of the first submission and the wait list of the second.
    RenderCommandSemaphore* semaphores[] = {drawn.get()};
    const RenderCommandList* drawLists[] = {draw.get()};
    const RenderCommandList* copyLists[] = {copy.get()};
    // A binary semaphore's signal is submitted before its wait.
    gpu.queue->executeCommandLists(drawLists, 1, nullptr, 0, semaphores, 1, nullptr);
    // Only this submission carries a fence. That is enough for the draw too, since the copy cannot
    // finish before the semaphore it waits on has been signalled.
    copyQueue->executeCommandLists(copyLists, 1, semaphores, 1, nullptr, 0, fence.get());
    copyQueue->waitForCommandFence(fence.get());

    const auto* mapped = static_cast<const std::uint8_t*>(readback->map());
    ASSERT_NE(mapped, nullptr);
    // Counted while the buffer is mapped; the pointer is not valid after unmap.
    const std::uint32_t wrong = Vaelo::testing::wordsOtherThan(mapped, 64 * 64, ConstantColorWord);
    readback->unmap();
    EXPECT_EQ(wrong, 0u);
}

// Eight threads, each with its own queue, list and fence, submit 200 times at once; on the
// test machine every queue shares one VkQueue and its mutex.
TEST_F(VulkanCommandQueueTest, ThreadsSubmitAtOnce) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    constexpr int ThreadCount = 8;
    constexpr int Submissions = 200;
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    // Queues and buffers are created here, before any thread starts, so the vectors do not grow
    // while the threads index them. Even threads get a DIRECT queue and odd ones a COPY queue.
    for (int t = 0; t < ThreadCount; ++t) {
        queues.push_back(
            device.createCommandQueue(t % 2 == 0 ? RenderCommandListType::DIRECT : RenderCommandListType::COPY));
        buffers.push_back(gpu.buffer(256, RenderHeapType::DEFAULT));
    }
    // One source serves all threads, because the copies only read it; each thread writes to a
    // buffer of its own.
    std::unique_ptr<RenderBuffer> source = gpu.buffer(256, RenderHeapType::UPLOAD);

    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        // The thread number is captured by value because the loop goes on changing it. What is
        // captured by reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            std::unique_ptr<RenderCommandList> list = queues[t]->createCommandList(RenderCommandListType::DIRECT);
            std::unique_ptr<RenderCommandFence> fence = device.createCommandFence();
            const RenderCommandList* lists[] = {list.get()};
            // List and fence are used again in every round. Waiting at the end of a round means
            // that the list is no longer executing when begin is called on it, and that the fence
            // is reset for the next submission.
            for (int i = 0; i < Submissions; ++i) {
                list->begin();
                const RenderBufferBarrier barrier = {buffers[t].get(), RenderBufferAccess::WRITE};
                list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
                list->copyBufferRegion({buffers[t].get(), 0}, {source.get(), 0}, 256);
                list->end();
                queues[t]->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
                queues[t]->waitForCommandFence(fence.get());
            }
        });
    }
    // A std::thread destroyed while still joinable ends the program, and the queues and buffers
    // have to outlast the threads.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Memory of a fake device: device-local, host-visible uncached, host-visible cached.
VkPhysicalDeviceMemoryProperties threeTypes() {
    VkPhysicalDeviceMemoryProperties properties = {};
    properties.memoryHeapCount = 2;
    // Heap 0 has 256 MiB and heap 1 has 1024 MiB. The second value of each memory type below is
    // its heap: type 0 lies in heap 0, types 1 and 2 in heap 1.
    properties.memoryHeaps[0] = {256ull << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    properties.memoryHeaps[1] = {1024ull << 20, 0};
    properties.memoryTypeCount = 3;
    constexpr VkMemoryPropertyFlags Host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    properties.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    properties.memoryTypes[1] = {Host, 1};
    properties.memoryTypes[2] = {Host | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 1};
    return properties;
}

TEST(VulkanPoolDesc, HeapTypesPickTheirMemoryAndBlockCountsPassThrough) {
    VulkanMemoryDesc memoryDesc;
    memoryDesc.memoryProperties = threeTypes();
    // Choosing a type calls no driver function.
    memoryDesc.functions.allocate = [](void*, VkDevice, const VkMemoryAllocateInfo&, VkDeviceMemory*) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    };
    memoryDesc.functions.free = [](void*, VkDevice, VkDeviceMemory) {};
    memoryDesc.functions.map = [](void*, VkDevice, VkDeviceMemory, void**) { return VK_ERROR_MEMORY_MAP_FAILED; };
    memoryDesc.functions.unmap = [](void*, VkDevice, VkDeviceMemory) {};
    memoryDesc.functions.flush = [](void*, VkDevice, const VkMappedMemoryRange&) { return VK_SUCCESS; };
    memoryDesc.functions.invalidate = [](void*, VkDevice, const VkMappedMemoryRange&) { return VK_SUCCESS; };
    std::unique_ptr<VulkanMemory> memory;
    ASSERT_EQ(VulkanMemory::create(memoryDesc, &memory), VK_SUCCESS);

    struct Case {
        RenderHeapType heapType;
        std::uint32_t memoryType;
    };
    // Uploads are written in order by the host and do well with uncached memory, while reading
    // back is slow without a cache; so UPLOAD expects type 1 and READBACK type 2.
    for (const Case& heap :
         {Case{RenderHeapType::DEFAULT, 0}, Case{RenderHeapType::UPLOAD, 1}, Case{RenderHeapType::READBACK, 2}}) {
        RenderPoolDesc desc;
        desc.heapType = heap.heapType;
        // The two counts differ, so a mix-up of minimum and maximum would show in the result.
        desc.minBlockCount = 1;
        desc.maxBlockCount = 0;
        // Set for UPLOAD alone, so that both values of the flag are seen to pass through.
        desc.useLinearAlgorithm = heap.heapType == RenderHeapType::UPLOAD;
        desc.allowOnlyBuffers = true;
        VulkanPoolDesc poolDesc;
        ASSERT_EQ(vulkanPoolDesc(*memory, desc, &poolDesc), VK_SUCCESS);
        EXPECT_EQ(poolDesc.memoryTypeIndex, heap.memoryType) << std::uint32_t(heap.heapType);
        EXPECT_EQ(poolDesc.minBlockCount, 1u);
        EXPECT_EQ(poolDesc.maxBlockCount, 0u);
        EXPECT_EQ(poolDesc.linear, desc.useLinearAlgorithm);
    }
}

// Buffers placed in an upload and a readback pool carry bytes there and back.
TEST_F(VulkanCommandQueueTest, PooledBuffersRoundTrip) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    RenderPoolDesc uploadDesc;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    uploadDesc.minBlockCount = 1;
    std::unique_ptr<RenderPool> uploadPool = device.createPool(uploadDesc);
    RenderPoolDesc readbackDesc;
    readbackDesc.heapType = RenderHeapType::READBACK;
    // Sends real allocations through the linear algorithm, which the test above checks only as a
    // flag.
    readbackDesc.useLinearAlgorithm = true;
    std::unique_ptr<RenderPool> readbackPool = device.createPool(readbackDesc);
    ASSERT_NE(static_cast<const VulkanPool&>(*uploadPool).pool, nullptr);
    ASSERT_NE(static_cast<const VulkanPool&>(*readbackPool).pool, nullptr);
    // Nothing has been placed in the pool yet, so this block is the minimum one that came with its
    // creation.
    EXPECT_EQ(device.allocator->getPoolBlockCount(static_cast<const VulkanPool&>(*uploadPool).pool), 1u);

    Vaelo::testing::expectPooledBufferCopy(gpu, *uploadPool, *readbackPool);
    // A pooled texture too.
    std::unique_ptr<RenderPool> texturePool = device.createPool({RenderHeapType::DEFAULT, 0, 0, false, false});
    // Declared after its pool, and therefore destroyed before the pool whose memory it uses.
    std::unique_ptr<RenderTexture> pooledTexture = texturePool->createTexture(targetDesc(RenderFormat::R8G8B8A8_UNORM));
    EXPECT_NE(static_cast<const VulkanTexture&>(*pooledTexture).image, VK_NULL_HANDLE);
}

} // namespace
