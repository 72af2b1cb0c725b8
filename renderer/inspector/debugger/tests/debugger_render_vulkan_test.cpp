// The debugger on lavapipe, end to end: while the frame is held, every screen update runs the
// debugger tab in the game editor and the workload thread draws the last workload again with its
// settings. "View Draw Call" 0 leaves only the first call, the sampler view tints every call,
// and a call the popup highlights takes the highlight colour, in the read-back image.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "imgui_frames.h"
#include "vaelo/debugger.h"
#include "vaelo/game_editor_entry.h"
#include "vaelo/preset_draw_call.h"
#include "vaelo/state.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

constexpr std::uint32_t ColorAddress = 0x100000;
constexpr std::uint32_t Red5551 = 0xF801F801;
constexpr std::uint32_t Green5551 = 0x07C107C1;

// The debugger tab, drawn in a headless ImGui frame, is the State's game editor.
testing::ImGuiFrames* editorFrames = nullptr;
std::function<void(Debugger&, Workload&)>* beforeTab = nullptr;

void debuggerEditor(State& state) {
    WorkloadQueue& queue = *state.setupInfo.workloadQueue;
    Workload& workload = queue.workloads[queue.previousIndex()];
    (*beforeTab)(state.debugger, workload);
    DrawCallKey key;
    bool createPreset = false;
    editorFrames->frame(
        [&] { state.debugger.draw(state.lastVI, workload, state.framebufferManager, nullptr, key, createPreset); });
}

class DebuggerOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        RenderDevice* device = vulkan->device.get();
        harness = std::make_unique<testing::StateHarness>(device, vulkan->renderInterface.get());
        harness->emulatorConfig.framebufferRenderToRAM = false;
        harness->userConfig.developerMode = true;
        harness->startWorkloadThread(device);
        editorFrames = &frames;
        beforeTab = &prepareTab;
    }

    void TearDown() override {
        setGameEditor(nullptr);
        editorFrames = nullptr;
        beforeTab = nullptr;
        harness.reset();
        vulkan.reset();
        expectNoValidationMessages();
        VulkanTest::TearDown();
    }

    // Two fills of a 64 x 32 16-bit framebuffer: red everywhere, then green on the left half.
    void commitFrame() {
        Workload& workload = harness->workload();
        workload.addFramebufferPair(ColorAddress, 0, 2, 64, 0);
        FramebufferPair& pair = workload.pairs[0];
        pair.addProjection(0, Projection::Rectangle);
        for (const auto& [right, color] : {std::pair{64, Red5551}, std::pair{32, Green5551}}) {
            DrawCall call;
            call.otherModeH = DrawCall::cycleFill << 20;
            call.rect = FixedRect(0, 0, ((right - 1) * 4) | 3, (31 * 4) | 3);
            call.fillColor = color;
            call.triangleCount = 1;
            pair.addDrawCall(call);
            workload.drawCallCount++;
        }
        pair.drawnRect = FixedRect(0, 0, 64 * 4, 32 * 4);
        harness->state->fullSync();
        waitForDrawing();
    }

    void waitForDrawing() {
        harness->workloadQueue->waitForWorkloadId(harness->state->workloadId);
        harness->workloadQueue->syncWithThread();
    }

    // The texel bytes at (x, y) of the framebuffer's render target.
    std::vector<std::uint8_t> texel(std::uint32_t x, std::uint32_t y) {
        RenderTarget* target =
            harness->sharedQueueState->renderTargetManager.get({ColorAddress, 64, 2, RenderTarget::ColorType});
        RenderTextureDesc desc;
        desc.width = target->width;
        desc.height = target->height;
        desc.format = target->format;
        const testing::TexturePixels pixels = testing::readTexture(
            *vulkan->device, *harness->workloadThread->worker->commandQueue, *target->texture, desc);
        const std::size_t at = (std::size_t{y} * pixels.width + x) * pixels.texelSize;
        return {pixels.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                pixels.bytes.begin() + static_cast<std::ptrdiff_t>(at + pixels.texelSize)};
    }

    // One held screen update with the tab drawn after `prepare`.
    void heldUpdate(const std::function<void(Debugger&, Workload&)>& prepare) {
        prepareTab = prepare;
        harness->state->updateScreen(testing::picture320x240(ColorAddress), false);
        waitForDrawing();
    }

    testing::ImGuiFrames frames;
    std::function<void(Debugger&, Workload&)> prepareTab;
    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<testing::StateHarness> harness;
};

TEST_F(DebuggerOnVulkan, HeldFrameIsRedrawnWithTheTabsSettings) {
    commitFrame();
    const std::vector<std::uint8_t> green = texel(8, 16);
    const std::vector<std::uint8_t> red = texel(48, 16);
    ASSERT_NE(green, red);

    setGameEditor(debuggerEditor);
    harness->state->debugger.paused = true;
    // Only the first call: red everywhere.
    heldUpdate([](Debugger& debugger, Workload&) { debugger.viewDrawCall = 0; });
    EXPECT_EQ(texel(8, 16), red);
    EXPECT_EQ(texel(48, 16), red);

    // Every call again, each tinted as a call without texture tiles.
    heldUpdate([](Debugger& debugger, Workload&) {
        debugger.viewDrawCall = -1;
        debugger.viewNativeSamplers = true;
    });
    const std::vector<std::uint8_t> tinted = texel(8, 16);
    EXPECT_NE(tinted, green);
    EXPECT_NE(tinted, red);
    EXPECT_EQ(texel(48, 16), tinted);

    // The call the popup highlights takes the highlight colour; the other is drawn as it is.
    heldUpdate([](Debugger& debugger, Workload& workload) {
        debugger.viewNativeSamplers = false;
        highlightDrawCall(workload, {0, 0, 1});
        debugger.hoveredCall = CallIndices{0, 0, 1};
    });
    const std::vector<std::uint8_t> highlighted = texel(8, 16);
    EXPECT_NE(highlighted, green);
    EXPECT_NE(highlighted, tinted);
    EXPECT_EQ(texel(48, 16), red);
}

} // namespace
} // namespace Vaelo
