// Light estimation from a display list to the drawn frame, on lavapipe: an F3DEX2 list lights a
// perspective and an orthographic triangle with one red light from +z; the full sync estimates a
// light for the perspective projection only while the State's switch is on, and the workload the
// workload thread drew carries it in that projection's lights. Nothing shades with a projection's
// lights, so the picture the list draws (lit by the game's own lights) is the same either way.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_test_support.h"
#include "rsp_test_support.h"
#include "vaelo/render_target.h"
#include "vaelo/testing/rsp_records.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {

namespace enc = testing;
namespace ex2 = testing::f3dex2;

constexpr std::uint32_t mainList = 0x010000;
constexpr std::uint32_t perspectiveAddress = 0x020000;
constexpr std::uint32_t orthographicAddress = 0x020040;
constexpr std::uint32_t modelViewAddress = 0x020080;
constexpr std::uint32_t identityAddress = 0x0200C0;
constexpr std::uint32_t viewportAddress = 0x020100;
constexpr std::uint32_t lightAddress = 0x020200;
constexpr std::uint32_t ambientAddress = 0x020220;
constexpr std::uint32_t vertexAddress = 0x020300;
constexpr std::uint32_t colorAddress = 0x100000;
constexpr std::uint16_t width = 64;
constexpr std::uint16_t height = 32;
constexpr std::uint32_t shadeBit = 0x4;
constexpr std::uint32_t lightingBit = 0x20000;

class LightEstimationOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        frame = std::make_unique<testing::FrameFixture>(vulkan->device.get(), vulkan->renderInterface.get());
        testing::StateHarness& harness = *frame->harness;
        harness.emulatorConfig.framebufferRenderToRAM = false;
        harness.startDrawingWorkloadThread(vulkan->device.get(),
                                           vulkan->renderInterface->getCapabilities().shaderFormat);
        writeFrame();
    }

    void TearDown() override {
        frame.reset();
        vulkan.reset();
        expectNoValidationMessages();
        VulkanTest::TearDown();
    }

    // The perspective projection (w = -z) sees the triangle 8 units away, centred in the 64 x 32
    // image; the orthographic one maps (x, y) to the same place. Every vertex faces the light
    // (normal +z).
    void writeFrame() {
        testing::RDRAMImage& rdram = frame->rdram();
        static constexpr testing::Rows perspective = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
        static constexpr testing::Rows orthographic = {
            {1.0f / 8, 0, 0, 0}, {0, 1.0f / 8, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        static constexpr testing::Rows modelView = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -8, 1}};
        static constexpr testing::Rows identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        testing::writeN64Matrix(rdram, perspectiveAddress, perspective);
        testing::writeN64Matrix(rdram, orthographicAddress, orthographic);
        testing::writeN64Matrix(rdram, modelViewAddress, modelView);
        testing::writeN64Matrix(rdram, identityAddress, identity);
        testing::writeN64Viewport(rdram, viewportAddress, {width * 2, height * 2, 511}, {width * 2, height * 2, 511});
        testing::N64Light light;
        light.color[0] = light.colorCopy[0] = 255;
        light.direction[2] = 127;
        testing::writeN64Light(rdram, lightAddress, light);
        testing::N64Light ambient;
        for (int c = 0; c < 3; c++) {
            ambient.color[c] = ambient.colorCopy[c] = 32;
        }
        testing::writeN64Light(rdram, ambientAddress, ambient);
        std::vector<testing::N64Vertex> vertices = {testing::vertex(-6, -6, 0), testing::vertex(6, -6, 0),
                                                    testing::vertex(0, 6, 0)};
        for (testing::N64Vertex& vertex : vertices) {
            vertex.color[2] = 127;
            vertex.color[3] = 255;
        }
        testing::writeN64Vertices(rdram, vertexAddress, vertices);

        testing::DisplayListBuilder list;
        list.setColorImage(0, 2, width, colorAddress)
            .setScissor(0, 0, 0, width * 4, height * 4)
            .setOtherMode(0, 0)
            .setCombine(0xFFFFFF, 0xFFFE793C);
        enc::append(list,
                    {enc::f3dex2Viewport(viewportAddress), enc::f3dex2Matrix(perspectiveAddress, true, true, false),
                     enc::f3dex2Matrix(modelViewAddress, false, true, false),
                     enc::f3dex2GeometryMode(0xFFFFFFFF, shadeBit | lightingBit),
                     // One directional light (24 bytes each), then the ambient one after it.
                     enc::f3dex2MoveWord(ex2::MoveWordLightCount, 0, 24),
                     enc::f3dex2MoveMem(ex2::MoveMemLight, 6, lightAddress),
                     enc::f3dex2MoveMem(ex2::MoveMemLight, 9, ambientAddress), enc::f3dex2Vertex(vertexAddress, 3, 0),
                     enc::f3dex2Triangle(0, 1, 2), enc::f3dex2Matrix(orthographicAddress, true, true, false),
                     enc::f3dex2Matrix(identityAddress, false, true, false), enc::f3dex2Vertex(vertexAddress, 3, 0),
                     enc::f3dex2Triangle(0, 1, 2)});
        list.fullSync();
        enc::append(list, {enc::endList(ex2::EndDisplayList)});
        frame->write(mainList, list);
    }

    // Runs the list as one graphics task and waits until the workload thread has drawn it.
    Workload& runFrame() {
        frame->startTask("F3DEX2.fifo 2.08");
        frame->run(mainList);
        testing::StateHarness& harness = *frame->harness;
        Workload& committed = harness.committedWorkload();
        harness.workloadQueue->waitForWorkloadId(committed.workloadId);
        harness.workloadQueue->syncWithThread();
        return committed;
    }

    // The colour target as the workload thread left it.
    testing::TexturePixels readColorTarget() {
        testing::StateHarness& harness = *frame->harness;
        std::lock_guard lock(harness.sharedQueueState->renderTargetMutex);
        RenderTarget* target =
            harness.sharedQueueState->renderTargetManager.get({colorAddress, width, 2, RenderTarget::ColorType});
        if (target == nullptr || target->isEmpty()) {
            return {};
        }
        RenderTextureDesc desc;
        desc.width = target->width;
        desc.height = target->height;
        desc.format = target->format;
        return testing::readTexture(*vulkan->device, *harness.framebufferGraphicsWorker->commandQueue,
                                    *target->sampledTexture(), desc);
    }

    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<testing::FrameFixture> frame;
};

TEST_F(LightEstimationOnVulkan, PerspectiveProjectionsCarryTheEstimatedLightOnlyWhileTheSwitchIsOn) {
    State& state = frame->state;
    EXPECT_EQ(state.lightEstimation.enabled, 0);
    state.lightEstimation.enabled = 1;
    {
        Workload& workload = runFrame();
        ASSERT_EQ(workload.pairCount, 1u);
        const FramebufferPair& pair = workload.pairs[0];
        ASSERT_EQ(pair.projectionCount, 2u);
        const Projection& perspective = pair.projections[0];
        const Projection& orthographic = pair.projections[1];
        ASSERT_EQ(perspective.type, Projection::Perspective);
        ASSERT_EQ(orthographic.type, Projection::Orthographic);
        ASSERT_EQ(perspective.lightCount, 1u);
        EXPECT_EQ(orthographic.lightCount, 0u);
        // The game's one light, from +z: 25,000 units along it, 1.5 times its colour.
        const LightDesc& estimated = perspective.lights[0];
        EXPECT_FLOAT_EQ(estimated.position[0], 0.0f);
        EXPECT_FLOAT_EQ(estimated.position[1], 0.0f);
        EXPECT_FLOAT_EQ(estimated.position[2], 25000.0f);
        EXPECT_FLOAT_EQ(estimated.direction[2], 1.0f);
        EXPECT_FLOAT_EQ(estimated.diffuseColor[0], 1.5f);
        EXPECT_FLOAT_EQ(estimated.diffuseColor[1], 0.0f);
        EXPECT_FLOAT_EQ(estimated.specularColor[0], 0.75f);
        EXPECT_EQ(estimated.groupBits, 1u);
    }
    const testing::TexturePixels withEstimate = readColorTarget();

    state.lightEstimation.enabled = 0;
    {
        Workload& workload = runFrame();
        ASSERT_EQ(workload.pairCount, 1u);
        EXPECT_EQ(workload.pairs[0].projections[0].lightCount, 0u);
        EXPECT_EQ(workload.pairs[0].projections[1].lightCount, 0u);
    }
    const testing::TexturePixels withoutEstimate = readColorTarget();

    // The frame was drawn, lit by the list's own light (the triangle's centre differs from the
    // untouched corner), and looks the same either way.
    ASSERT_FALSE(withEstimate.bytes.empty());
    auto texel = [](const testing::TexturePixels& pixels, std::uint32_t x, std::uint32_t y) {
        const std::size_t at = (std::size_t{y} * pixels.width + x) * pixels.texelSize;
        return std::vector<std::uint8_t>(pixels.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         pixels.bytes.begin() + static_cast<std::ptrdiff_t>(at + pixels.texelSize));
    };
    EXPECT_NE(texel(withEstimate, 32, 20), texel(withEstimate, 63, 0));
    EXPECT_EQ(withEstimate.bytes, withoutEstimate.bytes);
}

} // namespace
} // namespace Vaelo
