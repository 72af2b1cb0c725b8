// The scene-light step of the full sync on the recording device: the workload carries every
// enabled light of every enabled light preset, in preset then light name order, once per frame.

#include <gtest/gtest.h>

#include <vector>

#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

std::vector<float> positionsX(const std::vector<LightDesc>& lights) {
    std::vector<float> x;
    for (const LightDesc& light : lights) {
        x.push_back(light.position[0]);
    }
    return x;
}

TEST(SceneLightsFullSync, OnlyTheEnabledPresetsEnabledLightsReachEachFrameInNameOrder) {
    testing::MockRenderDevice device;
    testing::StateHarness harness{&device};
    harness.emulatorConfig.framebufferRenderToRAM = false;
    State& state = *harness.state;
    auto addLight = [](PresetLights& preset, const char* name, bool enabled, float x) {
        PresetLights::Light& light = preset.lights[name];
        light.enabled = enabled;
        light.description.position[0] = x;
        light.description.groupBits = 5;
    };
    PresetLights& lit = state.lightPresets.presetMap["lit"];
    addLight(lit, "b", true, 2.0f);
    addLight(lit, "a", true, 1.0f);
    addLight(lit, "c", false, 3.0f);
    PresetLights& dark = state.lightPresets.presetMap["dark"];
    dark.enabled = false;
    addLight(dark, "a", true, 9.0f);

    state.fullSync();
    const Workload& first = harness.committedWorkload();
    EXPECT_EQ(positionsX(first.sceneLights), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(first.sceneLights[0].groupBits, 5u);

    // Every later frame's list starts empty, also in a ring slot that is used again.
    state.lightPresets.presetMap.erase("lit");
    addLight(state.lightPresets.presetMap["more"], "z", true, 4.0f);
    for (std::uint32_t frame = 0; frame < WorkloadQueue::slotCount; frame++) {
        harness.releaseQueues();
        state.fullSync();
        EXPECT_EQ(positionsX(harness.committedWorkload().sceneLights), (std::vector<float>{4.0f})) << frame;
    }
}

} // namespace
} // namespace Vaelo
