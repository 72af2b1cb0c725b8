// The materials of a full sync on lavapipe: the State applies its presets, the workload thread
// draws the committed workload and uploads its material array, and the GPU buffer read back at
// the record's 108-byte stride holds exactly the records the calls received.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "vaelo/state.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace preset_application_vulkan {

constexpr std::uint32_t ColorAddress = 0x100000;

class PresetApplicationOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        RenderDevice* device = vulkan->device.get();
        harness = std::make_unique<testing::StateHarness>(device, vulkan->renderInterface.get());
        harness->emulatorConfig.framebufferRenderToRAM = false;
        harness->startWorkloadThread(device);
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

TEST_F(PresetApplicationOnVulkan, MaterialBufferHoldsTheAppliedRecords) {
    State& state = *harness->state;
    PresetMaterial& glossy = state.materialPresets.presetMap["glossy"];
    glossy.description.enabledAttributes = RoughnessFactorAttribute | SpecularColorAttribute | DepthDecalBiasAttribute;
    glossy.description.roughnessFactor = 0.125f;
    glossy.description.specularColor[1] = 3.0f;
    glossy.description.depthDecalBias = 9.0f;
    PresetDrawCall& preset = state.drawCallPresets.presets.presetMap["odd calls"];
    preset.key.geometryMode = 1;
    preset.mask.geometryMode = 1;
    preset.mask.attribute = DrawCallMask::geometryModeAttribute;
    preset.materialPresetName = "glossy";

    // Fills of a 16-bit framebuffer: no shader to compile, and the workload is drawn.
    Workload& workload = harness->workload();
    workload.addFramebufferPair(ColorAddress, 0, 2, 64, 0);
    FramebufferPair& pair = workload.pairs[0];
    pair.addProjection(0, Projection::Rectangle);
    for (std::uint32_t i = 0; i < 5; i++) {
        DrawCall call;
        call.otherModeH = DrawCall::cycleFill << 20;
        call.otherModeL = i == 3 ? 0 : 0x30;
        call.geometryMode = i;
        call.rect = FixedRect(0, 0, (16 * 4 - 4) | 3, (8 * 4 - 4) | 3);
        call.triangleCount = 1;
        pair.addDrawCall(call);
        workload.drawCallCount++;
    }
    pair.drawnRect = FixedRect(0, 0, 16 * 4, 8 * 4);

    state.fullSync();
    Workload& committed = harness->committedWorkload();
    const std::uint64_t id = committed.workloadId;
    harness->workloadQueue->waitForWorkloadId(id);
    harness->workloadQueue->syncWithThread();

    const std::vector<MaterialDescription>& materials = committed.drawData.materials;
    ASSERT_EQ(materials.size(), 5u);
    EXPECT_EQ(materials[1].roughnessFactor, 0.125f);
    EXPECT_EQ(materials[2].roughnessFactor, 0.0f);
    EXPECT_EQ(materials[3].lightGroupMaskBits, 0u) << "a depthless call's default";
    RenderBuffer* buffer = committed.gpuBuffers[MaterialsBuffer].gpuBuffer.get();
    ASSERT_NE(buffer, nullptr);
    const std::vector<std::uint8_t> bytes =
        testing::readBuffer(*vulkan->device, *harness->workloadThread->worker->commandQueue, *buffer,
                            materials.size() * sizeof(MaterialDescription));
    ASSERT_EQ(bytes.size(), materials.size() * 108);
    for (std::size_t i = 0; i < materials.size(); i++) {
        EXPECT_EQ(std::memcmp(bytes.data() + i * 108, &materials[i], 108), 0) << "call " << i;
    }
}

} // namespace preset_application_vulkan
} // namespace
} // namespace Vaelo
