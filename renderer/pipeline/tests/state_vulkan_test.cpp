// The State on Vulkan (lavapipe): set up on a real device as the renderer application sets it
// up, it uploads a framebuffer the CPU changed on its "Framebuffer Graphics" worker at the first
// display list of a frame, with the validation layer silent.

#include <gtest/gtest.h>

#include <memory>

#include "vaelo/state.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace state_vulkan {

constexpr std::uint32_t Address = 0x100000;
constexpr std::uint32_t Width = 32;
constexpr std::uint32_t Height = 8;

class StateOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        harness = std::make_unique<testing::StateHarness>(vulkan->device.get(), vulkan->renderInterface.get());
    }

    void TearDown() override {
        harness.reset();
        vulkan.reset();
        expectNoValidationMessages();
        VulkanTest::TearDown();
    }

    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<testing::StateHarness> harness;
};

TEST_F(StateOnVulkan, FramebufferTheCPURewroteIsUploadedAndDroppedForTheNextPair) {
    State& state = *harness->state;
    Framebuffer& framebuffer = state.framebufferManager.updateFramebuffer(Address, 2, Width, Height);
    framebuffer.rdramByteSize = Width * 2 * Height;
    framebuffer.rdramHash =
        state.framebufferManager.hashSpan(harness->rdram.data(), Address, framebuffer.rdramByteSize);
    state.pendingFramebufferOperations.resize(1);

    // The GPU holds no image of it yet, so every pixel counts as changed: more than a quarter
    // of it, and the framebuffer starts over from RDRAM.
    harness->rdram.writeRect16(Address, Width, 4, 2, 3, 1, [](std::uint32_t, std::uint32_t) { return 0xF801; });
    state.syncFramebuffersFromRDRAM();

    EXPECT_EQ(state.framebufferManager.findFramebuffer(Address), nullptr);
    EXPECT_EQ(state.discardedFramebufferAddresses, std::vector<std::uint32_t>{Address});
    EXPECT_EQ(state.pendingFramebufferOperations.size(), 1u) << "what waited for a pair still does";

    Workload& workload = harness->workload();
    workload.addFramebufferPair(Address, 0, 2, Width, 0);
    state.submitFramebufferPair(5);
    EXPECT_EQ(workload.pairs[0].discardedAddresses, std::vector<std::uint32_t>{Address});
    EXPECT_EQ(workload.pairs[0].fbOperations[FramebufferPair::operationsBeforeDraws].size(), 1u);
    EXPECT_FALSE(state.hasPendingFramebufferOperations());
}

} // namespace state_vulkan
} // namespace
} // namespace Vaelo
