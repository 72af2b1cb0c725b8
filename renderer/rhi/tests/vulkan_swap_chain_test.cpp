// The swap chain's choices at creation, made without a window: image counts, alpha
// compositing and the surface format. (The swap chain itself is tested on a window under Xvfb,
// in window_tests.)

#include "vaelo/vulkan_swap_chain.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Vaelo;

VkSurfaceCapabilitiesKHR imageLimits(std::uint32_t minimum, std::uint32_t maximum) {
    VkSurfaceCapabilitiesKHR capabilities = {};
    capabilities.minImageCount = minimum;
    capabilities.maxImageCount = maximum;
    return capabilities;
}

TEST(VulkanSwapChainChoices, ImageCounts) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t minimum;
        std::uint32_t maximum;
        std::uint32_t count;
    };
    for (const Case& images : {
             // A maximum of 0 is none: the count asked for stands.
             Case{3, 2, 0, 3},
             Case{4, 3, 0, 4},
             Case{2, 3, 0, 3},
             Case{3, 2, 8, 3},
             Case{3, 4, 8, 4},
             Case{9, 2, 8, 8},
             // A maximum below the minimum gives the minimum.
             Case{5, 3, 2, 3},
         }) {
        EXPECT_EQ(vulkanSwapChainImageCount(images.asked, imageLimits(images.minimum, images.maximum)), images.count)
            << images.asked << " in [" << images.minimum << ", " << images.maximum << "]";
    }
}

TEST(VulkanSwapChainChoices, AlphaAndSurfaceFormat) {
    EXPECT_EQ(vulkanCompositeAlpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR),
              VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    EXPECT_EQ(vulkanCompositeAlpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR),
              VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
    EXPECT_EQ(vulkanCompositeAlpha(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR), 0);

    const std::vector<VkSurfaceFormatKHR> formats = {
        {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
    };
    VkSurfaceFormatKHR chosen = {};
    ASSERT_TRUE(vulkanChooseSurfaceFormat(formats, VK_FORMAT_B8G8R8A8_UNORM, &chosen));
    EXPECT_EQ(chosen.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(chosen.colorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
    EXPECT_FALSE(vulkanChooseSurfaceFormat(formats, VK_FORMAT_R16G16B16A16_SFLOAT, &chosen));
    EXPECT_FALSE(vulkanChooseSurfaceFormat({}, VK_FORMAT_B8G8R8A8_UNORM, &chosen));
}

} // namespace
