// Buffers, textures, views and acceleration structures made by the device on the test
// machine's Vulkan, under the validation layer (which also reports any object left alive).

#include "vaelo/vulkan_resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/vulkan_descriptor_set.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_test_support.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::EntryPointSwap;
using Vaelo::testing::textureDesc;
using Vaelo::testing::VulkanTestDevice;

// Creates real resources through the device interface, then casts them to their Vulkan classes to
// check handles, memory and bookkeeping fields. The tests each open their own device before
// declaring any resource, so that locals are destroyed ahead of the device they came from.
// Ownership is checked through images the test makes itself, and locking by swapping the driver's
// bind function for watchedBind, which runs a hook in the middle of a buffer's creation. The last
// test repeats creation, writing and destruction from several threads.
class VulkanResourceTest : public Vaelo::testing::VulkanTest {};

// The two loops create six buffers in a fixed order, plain before committed within each heap type,
// and later steps pick buffers by that position.
TEST_F(VulkanResourceTest, BuffersOfEveryHeapType) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;

    constexpr RenderBufferFlags everyUse = RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX |
                                           RenderBufferFlag::STORAGE | RenderBufferFlag::CONSTANT |
                                           RenderBufferFlag::FORMATTED;
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
    // Sets keep distinct memory handles only, so their sizes tell how many memory objects lie
    // behind the buffers.
    std::set<VkDeviceMemory> sharedMemory;
    std::set<VkDeviceMemory> ownMemory;
    for (RenderHeapType heapType : {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK}) {
        for (bool committed : {false, true}) {
            const RenderBufferDesc desc = {4096, heapType, everyUse, committed};
            buffers.push_back(device.createBuffer(desc));
            auto& buffer = static_cast<VulkanBuffer&>(*buffers.back());
            ASSERT_NE(buffer.buffer, VK_NULL_HANDLE);
            EXPECT_EQ(buffer.device, vulkan.device.get());
            // These buffers come straight from the device, so no pool is recorded as their owner.
            EXPECT_EQ(buffer.pool, nullptr);
            EXPECT_EQ(buffer.desc.size, 4096u);
            EXPECT_EQ(buffer.barrierStages, RenderBarrierStage::NONE);
            // An allocation may be larger than the buffer because of alignment, so only the lower
            // bound is certain.
            EXPECT_GE(buffer.allocationInfo.size, 4096u);
            (committed ? ownMemory : sharedMemory).insert(buffer.allocationInfo.deviceMemory);
            // R32G32_UINT is a Vulkan format too.
            for (RenderFormat format :
                 {RenderFormat::R32_FLOAT, RenderFormat::R32G32_UINT, RenderFormat::R8G8B8A8_UNORM}) {
                views.push_back(buffer.createBufferFormattedView(format));
                auto& view = static_cast<VulkanBufferFormattedView&>(*views.back());
                EXPECT_NE(view.bufferView, VK_NULL_HANDLE) << renderFormatName(format);
                EXPECT_EQ(view.buffer, &buffer);
            }
        }
    }
    // Lavapipe has one memory type: the plain buffers share a block, the committed ones each
    // have memory of their own.
    EXPECT_EQ(sharedMemory.size(), 1u);
    // One committed buffer for each of the three heap types, with no memory shared between them.
    EXPECT_EQ(ownMemory.size(), 3u);

    // What one map writes, a second reads; every map has its unmap.
    RenderBuffer& upload = *buffers[2];
    auto* written = static_cast<std::uint8_t*>(upload.map());
    ASSERT_NE(written, nullptr);
    for (int i = 0; i < 4096; ++i) {
        // The value wraps at 256, so the last byte is 4095 * 7 = 28665, which leaves 249.
        written[i] = static_cast<std::uint8_t>(i * 7);
    }
    upload.unmap();
    // The range does not narrow the mapping or move the pointer: bytes 0 and 4095 both lie outside
    // it and are still read at their usual places.
    const RenderRange ignored = {16, 32};
    const auto* read = static_cast<const std::uint8_t*>(upload.map(0, &ignored));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read[0], 0);
    EXPECT_EQ(read[4095], static_cast<std::uint8_t>(4095 * 7));
    upload.unmap(0, &ignored);
    const auto& vulkanUpload = static_cast<VulkanBuffer&>(upload);
    // Each map was paired with an unmap, so the allocation's count must be back at zero.
    EXPECT_EQ(vulkan.device->allocator->getMapCount(vulkanUpload.allocation), 0u);

    // No ray tracing here: the structure stays null, with the reason, and nothing was called.
    RenderAccelerationStructureDesc structureDesc;
    structureDesc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    structureDesc.buffer = {buffers[0].get(), 0};
    structureDesc.size = 256;
    ::testing::internal::CaptureStderr();
    std::unique_ptr<RenderAccelerationStructure> structure = device.createAccelerationStructure(structureDesc);
    // The code is the unsigned 32-bit form of -7, Vulkan's result for an extension that is not
    // present.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkCreateAccelerationStructureKHR failed with error code 0xFFFFFFF9.\n");
    // Failure still returns an object with its type filled in. Callers have to look at the Vulkan
    // handle, not at the pointer, to learn whether creation worked.
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(static_cast<VulkanAccelerationStructure&>(*structure).accelerationStructure, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanAccelerationStructure&>(*structure).type,
              RenderAccelerationStructureType::BOTTOM_LEVEL);

    // Views refer to their buffers, so they are destroyed while the buffers are still alive.
    views.clear();
}

TEST_F(VulkanResourceTest, TexturesAndViews) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    using Dimension = RenderTextureDimension;
    constexpr RenderTextureFlags target = RenderTextureFlag::RENDER_TARGET;
    constexpr RenderTextureFlags depth = RenderTextureFlag::DEPTH_TARGET;
    // The order matters, because the view cases further down name these textures by position.
    const RenderTextureDesc descs[] = {
        textureDesc(Dimension::TEXTURE_2D, 64, 64, 1, 4, RenderFormat::R8G8B8A8_UNORM,
                    target | RenderTextureFlag::STORAGE),
        textureDesc(Dimension::TEXTURE_2D, 64, 32, 1, 1, RenderFormat::R16G16B16A16_UNORM, target),
        textureDesc(Dimension::TEXTURE_2D, 32, 32, 1, 1, RenderFormat::B8G8R8A8_UNORM, target),
        textureDesc(Dimension::TEXTURE_2D, 64, 64, 1, 1, RenderFormat::D32_FLOAT, depth),
        textureDesc(Dimension::TEXTURE_2D, 64, 64, 1, 4, RenderFormat::BC1_UNORM),
        // A multisampled colour and depth pair.
        textureDesc(Dimension::TEXTURE_2D, 64, 64, 1, 1, RenderFormat::R16G16B16A16_UNORM, target, 4),
        textureDesc(Dimension::TEXTURE_2D, 64, 64, 1, 1, RenderFormat::D32_FLOAT, depth, 4),
        textureDesc(Dimension::TEXTURE_1D, 256, 1, 1, 1, RenderFormat::R8G8B8A8_UNORM),
        textureDesc(Dimension::TEXTURE_3D, 16, 16, 8, 1, RenderFormat::R8G8B8A8_UNORM),
    };
    std::vector<std::unique_ptr<RenderTexture>> textures;
    for (const RenderTextureDesc& desc : descs) {
        textures.push_back(device.createTexture(desc));
        const auto& texture = static_cast<const VulkanTexture&>(*textures.back());
        SCOPED_TRACE(renderFormatName(desc.format));
        ASSERT_NE(texture.image, VK_NULL_HANDLE);
        EXPECT_NE(texture.imageView, VK_NULL_HANDLE);
        EXPECT_EQ(texture.imageFormat, toVkFormat(desc.format));
        // The comparison is for equality and not for a single bit, which works because the depth
        // textures in the list carry no other flag.
        EXPECT_EQ(texture.imageSubresourceRange.aspectMask,
                  desc.flags == depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
        EXPECT_EQ(texture.imageSubresourceRange.levelCount, desc.mipLevels);
        EXPECT_EQ(texture.imageSubresourceRange.layerCount, 1u);
        EXPECT_TRUE(texture.ownership);
        EXPECT_EQ(texture.pool, nullptr);
        // A new texture has not been through any barrier, so neither a layout nor stages are
        // recorded yet.
        EXPECT_EQ(texture.textureLayout, RenderTextureLayout::UNKNOWN);
        EXPECT_EQ(texture.barrierStages, RenderBarrierStage::NONE);
        EXPECT_EQ(texture.desc.multisampling.sampleCount, desc.multisampling.sampleCount);
    }

    struct ViewCase {
        std::size_t texture;
        RenderTextureViewDesc desc;
    };
    using Swizzle = RenderSwizzle;
    // The two numbers after the dimension are the count of mip levels and the first level. Texture
    // 0 has four levels, so {2, 1} covers levels 1 and 2, and {1, 3} only the last one. The
    // swizzles mix channel swaps, constants and identity.
    const ViewCase viewCases[] = {
        {0,
         {RenderFormat::R8G8B8A8_UNORM,
          Dimension::TEXTURE_2D,
          2,
          1,
          {Swizzle::B, Swizzle::G, Swizzle::R, Swizzle::ONE}}},
        {0,
         {RenderFormat::R8G8B8A8_UNORM,
          Dimension::TEXTURE_2D,
          1,
          3,
          {Swizzle::ZERO, Swizzle::A, Swizzle::IDENTITY, Swizzle::R}}},
        {3, {RenderFormat::D32_FLOAT, Dimension::TEXTURE_2D, 1, 0, {}}},
        {4, {RenderFormat::BC1_UNORM, Dimension::TEXTURE_2D, 3, 1, {}}},
        {7, {RenderFormat::R8G8B8A8_UNORM, Dimension::TEXTURE_1D, 1, 0, {}}},
        {8,
         {RenderFormat::R8G8B8A8_UNORM, Dimension::TEXTURE_3D, 1, 0, {Swizzle::R, Swizzle::R, Swizzle::R, Swizzle::R}}},
    };
    std::vector<std::unique_ptr<RenderTextureView>> views;
    for (const ViewCase& viewCase : viewCases) {
        views.push_back(textures[viewCase.texture]->createTextureView(viewCase.desc));
        const auto& view = static_cast<const VulkanTextureView&>(*views.back());
        EXPECT_NE(view.imageView, VK_NULL_HANDLE) << viewCase.texture;
        EXPECT_EQ(view.texture, textures[viewCase.texture].get());
    }
    // The views go first, since each one looks into an image owned by a texture.
    views.clear();
}

// A texture over an image someone else made (a swap chain's): it makes and destroys its own
// view and leaves the image alone.
TEST_F(VulkanResourceTest, WrappedImageOutlivesItsTexture) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    VulkanDevice& device = *vulkan.device;
    const RenderTextureDesc desc = textureDesc(RenderTextureDimension::TEXTURE_2D, 32, 32, 1, 1,
                                               RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    VkImage image = VK_NULL_HANDLE;
    VulkanAllocation* allocation = nullptr;
    // The image is made directly with the allocator, so the test holds both image and allocation
    // and has to release them itself.
    ASSERT_EQ(device.allocator->createImage(vulkanImageCreateInfo(desc), {VulkanMemoryIntent::Default}, &image,
                                            &allocation, nullptr),
              VK_SUCCESS);

    // The second round is the real check: had the first wrapper destroyed the image along with
    // itself, the next view would be made over a dead handle.
    for (int round = 0; round < 2; ++round) {
        VulkanTexture wrapper(&device, image);
        EXPECT_FALSE(wrapper.ownership);
        EXPECT_EQ(wrapper.image, image);
        EXPECT_EQ(wrapper.imageView, VK_NULL_HANDLE);
        EXPECT_EQ(wrapper.allocation, nullptr);
        // Wrapping takes only the image handle, so description and format have to be set by hand
        // before the subresource range is filled and the view is made.
        wrapper.desc = desc;
        wrapper.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
        wrapper.fillSubresourceRange();
        wrapper.createImageView(wrapper.imageFormat);
        EXPECT_NE(wrapper.imageView, VK_NULL_HANDLE);
    }
    // Both wrappers and their views are gone by now, so the image is no longer in use.
    device.allocator->destroyImage(image, allocation);
}

// The hook is a global because Vulkan calls a plain function pointer, which cannot carry captures.
// While it is empty, watchedBind simply forwards.
std::function<void()> duringBind;
// Must hold the real entry point before watchedBind runs; its address is passed to the swap for
// that purpose.
PFN_vkBindBufferMemory driverBind = nullptr;

// The hook runs before the real bind, at a moment when the allocator is already inside the call
// and should be holding the block's lock.
VKAPI_ATTR VkResult VKAPI_CALL watchedBind(VkDevice device, VkBuffer buffer, VkDeviceMemory memory,
                                           VkDeviceSize offset) {
    if (duringBind) {
        duringBind();
    }
    return driverBind(device, buffer, memory, offset);
}

// Vulkan lets no other thread use a memory object while one maps or unmaps it: a buffer bound
// into a block keeps the block's mappings waiting until it is done.
TEST_F(VulkanResourceTest, MappingWaitsForABindInItsBlock) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    const RenderBufferDesc desc = {256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false};
    // Created before the hook is set and the function swapped, so its own bind is not watched.
    std::unique_ptr<RenderBuffer> mapped = device.createBuffer(desc);
    // The future lives outside the hook because a future from std::async blocks in its destructor.
    // Kept inside, it would wait for the map, which waits for the bind, which waits for the hook
    // to return: a deadlock.
    std::future<void*> mapping;
    // Starts as ready so that the timeout check below fails if the hook never runs.
    std::future_status statusDuringBind = std::future_status::ready;
    duringBind = [&] {
        // The async policy forces a separate thread; a deferred call would not try to map until
        // get was called.
        mapping = std::async(std::launch::async, [&] { return mapped->map(); });
        statusDuringBind = mapping.wait_for(std::chrono::milliseconds(200));
    };
    std::unique_ptr<RenderBuffer> bound;
    {
        // The scope ends after a single creation, so only the second buffer's bind is watched.
        EntryPointSwap bind(vkBindBufferMemory, &watchedBind, &driverBind);
        bound = device.createBuffer(desc);
    }
    // The hook holds references to locals of this test, so it must not stay in the global after
    // they are gone.
    duringBind = nullptr;
    // The test proves something only if both buffers share a memory object, as separate blocks
    // would not have to wait for each other.
    EXPECT_EQ(static_cast<VulkanBuffer&>(*bound).allocationInfo.deviceMemory,
              static_cast<VulkanBuffer&>(*mapped).allocationInfo.deviceMemory);
    // A timeout means the mapping was still blocked after 200 milliseconds; an unguarded map would
    // normally have finished and reported ready.
    EXPECT_EQ(statusDuringBind, std::future_status::timeout);
    ASSERT_TRUE(mapping.valid());
    // With the bind finished the mapping can go on, so get waits for it and returns its pointer.
    // Only then can the buffer be unmapped.
    EXPECT_NE(mapping.get(), nullptr);
    mapped->unmap();
}

// Several threads make, write and destroy resources, sets and layouts on one device at once.
TEST_F(VulkanResourceTest, ThreadsShareOneDevice) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 4, 1, nullptr},
    };
    // The threads share both descriptions and only read them, so they need no lock.
    const RenderDescriptorSetDesc setDesc = {ranges, 2, true, 2};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // The other captures are references, valid until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 16; ++i) {
                // One buffer in four is committed, at a different step in each thread: thread 0
                // starts with i = 0, thread 1 with i = 3. Shared blocks and separate allocations
                // are thus in use side by side.
                std::unique_ptr<RenderBuffer> buffer =
                    device.createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, (i + t) % 4 == 0});
                void* data = buffer->map();
                // A fatal assertion returns from the lambda only: this thread stops early, while
                // the others carry on and are still joined.
                ASSERT_NE(data, nullptr);
                std::memset(data, t, 256);
                buffer->unmap();
                // Widths run from 8 to 23, so successive images differ in size.
                std::unique_ptr<RenderTexture> texture = device.createTexture(
                    textureDesc(RenderTextureDimension::TEXTURE_2D, 8u + i, 8, 1, 1, RenderFormat::R8G8B8A8_UNORM));
                // Declared after the buffer and texture it will name, so at the end of each pass
                // the set is destroyed before them.
                std::unique_ptr<RenderDescriptorSet> set = device.createDescriptorSet(setDesc);
                set->setBuffer(0, buffer.get(), 0, nullptr, nullptr);
                set->setTexture(1 + i % 4, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
                std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(layoutDesc);
                ASSERT_NE(static_cast<VulkanDescriptorSet&>(*set).descriptorSet, VK_NULL_HANDLE);
                ASSERT_NE(static_cast<VulkanPipelineLayout&>(*layout).pipelineLayout, VK_NULL_HANDLE);
            }
        });
    }
    for (std::thread& thread : threads) {
        // A thread destroyed while still joinable ends the program, and the threads use the device
        // and descriptions by reference, so all must finish before this function returns.
        thread.join();
    }
}

} // namespace
