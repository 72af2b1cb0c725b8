// The Vulkan interface and device on the test machine's device (Mesa's lavapipe), under the
// validation layer.

#include "vaelo/vulkan_interface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/vulkan_struct.h"

namespace {

using Vaelo::RenderFormat;
using Vaelo::testing::VulkanTestDevice;

// Adds nothing to the shared fixture; it exists so that these tests run under a suite name of
// their own.
class VulkanDeviceTest : public Vaelo::testing::VulkanTest {};

// The expected values describe one particular software device, so a different driver or memory
// setup on the test machine can change them without any change in the renderer.
TEST_F(VulkanDeviceTest, InterfaceAndDeviceComeUpOnLavapipe) {
    VulkanTestDevice vulkan;
    // Everything below dereferences the device, so the test has to stop here if creation failed.
    ASSERT_TRUE(vulkan);
    EXPECT_NE(vulkan.renderInterface->instance, VK_NULL_HANDLE);
    EXPECT_EQ(vulkan.renderInterface->getCapabilities().shaderFormat, Vaelo::RenderShaderFormat::SPIRV);

    Vaelo::VulkanDevice& device = *vulkan.device;
    EXPECT_EQ(device.renderInterface, vulkan.renderInterface.get());
    EXPECT_NE(device.physicalDevice, VK_NULL_HANDLE);
    EXPECT_EQ(device.physicalDeviceProperties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
    const Vaelo::RenderDeviceDescription& description = device.getDescription();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The rest of the name is left open.
    EXPECT_EQ(description.name.rfind("llvmpipe", 0), 0u) << description.name;
    EXPECT_EQ(description.name, device.physicalDeviceProperties.deviceName);
    EXPECT_EQ(description.vendorId, device.physicalDeviceProperties.vendorID);
    EXPECT_EQ(description.driverVersion, device.physicalDeviceProperties.driverVersion);
    EXPECT_EQ(description.dedicatedVideoMemory, 2048ull * 1024 * 1024);

    const Vaelo::RenderDeviceCapabilities& capabilities = device.getCapabilities();
    EXPECT_FALSE(capabilities.raytracing);
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    EXPECT_FALSE(capabilities.sampleLocations);
    // Descriptor indexing needs three separate feature bits, so one that is absent is enough for
    // false.
    EXPECT_FALSE(capabilities.descriptorIndexing);
    EXPECT_TRUE(capabilities.scalarBlockLayout);
    EXPECT_FALSE(capabilities.presentWait);
    EXPECT_FALSE(capabilities.displayTiming);
    EXPECT_EQ(capabilities.maxTextureSize, 16384u);
    // Follows from the 2048 MiB checked above, which is over the 512 MiB limit for preferring HDR.
    EXPECT_TRUE(capabilities.preferHDR);
    EXPECT_FALSE(device.loadStoreOpNoneSupported);
    EXPECT_TRUE(device.indexTypeUint8Supported);

    for (RenderFormat format : {RenderFormat::R8G8B8A8_UNORM, RenderFormat::R16G16B16A16_UNORM,
                                RenderFormat::B8G8R8A8_UNORM, RenderFormat::D32_FLOAT}) {
        // 0x5 is the bits for 1 and 4 samples. The list mixes colour formats with a depth format
        // because their counts come from different device limits.
        EXPECT_EQ(device.getSampleCountsSupported(format), 0x5u) << Vaelo::renderFormatName(format);
    }
    EXPECT_FALSE(device.firstOptionalQuery());
    EXPECT_FALSE(device.secondOptionalQuery());

    // One family with one queue serves every list type.
    EXPECT_EQ(device.queueFamilyIndices, (std::array<std::uint32_t, 3>{0, 0, 0}));
    // Both sizes are asserted because the lines after them index element 0.
    ASSERT_EQ(device.queueFamilies.size(), 1u);
    ASSERT_EQ(device.queueFamilies[0].queues.size(), 1u);
    EXPECT_NE(device.queueFamilies[0].queues[0].queue, VK_NULL_HANDLE);
    EXPECT_EQ(device.queueFamilies[0].queues[0].mutex, nullptr);
}

// Places two buffers and an image through the memory layer and checks where they end up: the first
// buffer and the image share a memory object, while the second buffer gets one to itself.
TEST_F(VulkanDeviceTest, MemoryLayerBacksBuffersAndImages) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    Vaelo::VulkanMemory& memory = *vulkan.device->allocator;

    VkBufferCreateInfo bufferInfo = Vaelo::vulkanStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = 4096;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffers[2] = {};
    Vaelo::VulkanAllocation* allocations[2] = {};
    // Filled in by the create calls and kept until the end, because the placement checks compare
    // the memory object and offset of one resource with those of another.
    Vaelo::VulkanAllocationInfo infos[2];
    ASSERT_EQ(memory.createBuffer(bufferInfo, {Vaelo::VulkanMemoryIntent::Upload}, 0, &buffers[0], &allocations[0],
                                  &infos[0]),
              VK_SUCCESS);
    // A second buffer with a larger alignment, in a memory object of its own.
    ASSERT_EQ(memory.createBuffer(bufferInfo, {Vaelo::VulkanMemoryIntent::Readback, nullptr, true}, 65536, &buffers[1],
                                  &allocations[1], &infos[1]),
              VK_SUCCESS);
    EXPECT_NE(infos[0].deviceMemory, infos[1].deviceMemory);
    // A resource with its own memory object starts at its beginning, and offset 0 also meets the
    // requested alignment of 65536.
    EXPECT_EQ(infos[1].offset, 0u);
    // Both the upload and the readback buffer must be mappable by the CPU. Writing all 4096 bytes
    // touches the whole range, and the map count must be back at zero after the matching unmap.
    for (int i = 0; i < 2; ++i) {
        void* data = nullptr;
        ASSERT_EQ(memory.map(allocations[i], &data), VK_SUCCESS);
        std::memset(data, 0xA5, 4096);
        memory.unmap(allocations[i]);
        EXPECT_EQ(memory.getMapCount(allocations[i]), 0u);
    }

    VkImageCreateInfo imageInfo = Vaelo::vulkanStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {64, 64, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    // Optimal tiling makes the image a non-linear resource, which is what brings
    // bufferImageGranularity into play next to a buffer.
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    Vaelo::VulkanAllocation* imageAllocation = nullptr;
    Vaelo::VulkanAllocationInfo imageAllocationInfo;
    ASSERT_EQ(memory.createImage(imageInfo, {Vaelo::VulkanMemoryIntent::Default}, &image, &imageAllocation,
                                 &imageAllocationInfo),
              VK_SUCCESS);
    // The image shares the block of the first buffer, on a page of its own.
    EXPECT_EQ(imageAllocationInfo.deviceMemory, infos[0].deviceMemory);
    const VkDeviceSize granularity = vulkan.device->physicalDeviceProperties.limits.bufferImageGranularity;
    // Vulkan wants linear and optimally tiled resources in one memory object kept on separate
    // pages of this size. The right side is the page after the one holding the buffer's last byte:
    // with offset 0, size 4096 and a granularity of 64, that is 4095 / 64 + 1 = 64, so the image
    // may start at 4096 at the earliest.
    EXPECT_GE(imageAllocationInfo.offset / granularity, (infos[0].offset + infos[0].size - 1) / granularity + 1);

    // Resources go before the device, which is destroyed when vulkan leaves scope. Objects still
    // alive at that point would be an error under the validation layer.
    memory.destroyImage(image, imageAllocation);
    memory.destroyBuffer(buffers[0], allocations[0]);
    memory.destroyBuffer(buffers[1], allocations[1]);
}

// A device whose memory layer cannot be set up is not usable: no device, and a message.
TEST_F(VulkanDeviceTest, DeviceWithoutItsMemoryLayerIsNotCreated) {
    std::unique_ptr<Vaelo::RenderInterface> created = Vaelo::createVulkanInterface();
    ASSERT_NE(created, nullptr);
    // The function table is a member of the concrete class, so the base reference has to be cast
    // down. This relies on createVulkanInterface returning a VulkanInterface.
    auto& vulkanInterface = static_cast<Vaelo::VulkanInterface&>(*created);
    // Must happen before createDevice, which sets up the memory layer. Removing this one entry is
    // enough to make that setup fail.
    vulkanInterface.memoryFunctions.map = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vulkanInterface.createDevice(), nullptr);
    // The code is a negative VkResult printed as unsigned 32-bit hex: 0xFFFFFFFD is -3,
    // VK_ERROR_INITIALIZATION_FAILED.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VulkanMemory::create failed with error code 0xFFFFFFFD.\n");
}

} // namespace
