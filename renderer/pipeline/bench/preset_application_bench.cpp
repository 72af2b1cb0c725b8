// The draw-call preset step of a full sync of 5,000 calls on the recording device: its share of
// the whole full sync with no preset, and its time with 100 presets once the match cache is warm.
// The step is the full sync's "fb pair loop 2" phase, timed by the full sync's own phase timer.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vaelo/full_sync_phases.h"
#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"

namespace {

constexpr std::uint32_t CallCount = 5000;

void addFrame(Vaelo::testing::StateHarness& harness) {
    Vaelo::Workload& workload = harness.workload();
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    Vaelo::FramebufferPair& pair = workload.pairs[workload.currentFramebufferPairIndex()];
    pair.addProjection(0, Vaelo::Projection::Rectangle);
    for (std::uint32_t i = 0; i < CallCount; i++) {
        Vaelo::DrawCall call;
        call.triangleCount = 2;
        call.combineL = i % 64;
        call.geometryMode = i % 200;
        call.otherModeL = 0x30;
        pair.addDrawCall(call);
    }
}

// 100 enabled presets, each for the calls of one geometry mode, sharing ten materials of which
// every second one names a light preset of two lights.
void addPresets(Vaelo::State& state) {
    for (int i = 0; i < 2; i++) {
        state.lightPresets.presetMap["lights"].lights[i == 0 ? "a" : "b"].enabled = true;
    }
    char name[32];
    for (std::uint32_t i = 0; i < 10; i++) {
        std::snprintf(name, sizeof(name), "material %u", i);
        Vaelo::PresetMaterial& material = state.materialPresets.presetMap[name];
        material.description.enabledAttributes = Vaelo::RoughnessFactorAttribute;
        material.description.roughnessFactor = 0.1f * static_cast<float>(i);
        material.lightPresetName = i % 2 == 0 ? "lights" : "";
    }
    for (std::uint32_t i = 0; i < 100; i++) {
        std::snprintf(name, sizeof(name), "call %03u", i);
        Vaelo::PresetDrawCall& preset = state.drawCallPresets.presets.presetMap[name];
        preset.key.geometryMode = i;
        preset.mask.geometryMode = 0xFFFFFFFF;
        preset.mask.attribute = Vaelo::DrawCallMask::geometryModeAttribute;
        std::snprintf(name, sizeof(name), "material %u", i % 10);
        preset.materialPresetName = name;
    }
}

void runFullSyncs(benchmark::State& bench, bool withPresets) {
    Vaelo::testing::MockRenderDevice device;
    Vaelo::testing::StateHarness harness(&device);
    harness.emulatorConfig.framebufferRenderToRAM = false;
    Vaelo::PhaseTotals totals;
    harness.state->phaseTotals = &totals;
    if (withPresets) {
        addPresets(*harness.state);
        // Warm the match cache.
        addFrame(harness);
        harness.state->fullSync();
        harness.releaseQueues();
    }
    const std::uint64_t scansBefore = harness.state->drawCallPresets.presetScans;
    totals = {};
    // One window for the whole run: the totals are never reported and reset halfway.
    totals.windowStart = std::numeric_limits<std::int64_t>::max() / 2;
    for (auto _ : bench) {
        bench.PauseTiming();
        addFrame(harness);
        bench.ResumeTiming();
        harness.state->fullSync();
        bench.PauseTiming();
        harness.releaseQueues();
        device.log().clear();
        bench.ResumeTiming();
    }
    double step = 0.0;
    double whole = 0.0;
    for (std::uint32_t i = 0; i < totals.count; i++) {
        whole += totals.milliseconds[i];
        if (totals.labels[i] == Vaelo::FullSyncPhase::pairLoop2) {
            step = totals.milliseconds[i];
        }
    }
    if (totals.fullSyncs > 0 && whole > 0.0) {
        bench.counters["presetStepMs"] = step / totals.fullSyncs;
        bench.counters["presetStepPercent"] = 100.0 * step / whole;
    }
    // Scans while timed: none once the cache is warm.
    bench.counters["presetScans"] = static_cast<double>(harness.state->drawCallPresets.presetScans - scansBefore);
}

void presetStepWithoutPresets(benchmark::State& bench) {
    runFullSyncs(bench, false);
}

void presetStepWith100PresetsWarm(benchmark::State& bench) {
    runFullSyncs(bench, true);
}

BENCHMARK(presetStepWithoutPresets)->Unit(benchmark::kMillisecond);
BENCHMARK(presetStepWith100PresetsWarm)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The full sync times its phases only with the profiling switch, read once per process.
    setenv("QX_PROF", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
