#include "vaelo/testing/vulkan_validation.h"

#include <gtest/gtest.h>

#include "vaelo/vulkan_struct.h"

namespace {

using Vaelo::testing::VulkanTestDevice;
using Vaelo::testing::VulkanValidation;

class VulkanValidationTest : public Vaelo::testing::VulkanTest {};

// The check the Vulkan tests rely on: a call the layer rejects shows up in the messages, and
// an instance made after a check starts with a clean log.
TEST_F(VulkanValidationTest, CatchesWhatTheLayerRejects) {
    {
        VulkanTestDevice vulkan;
        ASSERT_TRUE(vulkan);
        VkBufferCreateInfo info = Vaelo::vulkanStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = 0;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        VkBuffer buffer = VK_NULL_HANDLE;
        if (vkCreateBuffer(vulkan.device->device, &info, nullptr, &buffer) == VK_SUCCESS) {
            vkDestroyBuffer(vulkan.device->device, buffer, nullptr);
        }
    }
    EXPECT_NE(VulkanValidation::get().takeMessages().find("VUID-VkBufferCreateInfo-size-00912"), std::string::npos);
    {
        VulkanTestDevice vulkan;
        ASSERT_TRUE(vulkan);
    }
    EXPECT_EQ(VulkanValidation::get().takeMessages(), "");
}

} // namespace
