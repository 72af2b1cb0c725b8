// The full sync of a frame of 5,000 draw calls on the recording device, so that only the CPU's
// work counts: tile checks, descriptions, parameters, materials, uploads queued and the commit.

#include <benchmark/benchmark.h>

#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/workload_queue.h"

namespace {

void fullSyncOf5000Calls(benchmark::State& bench) {
    Vaelo::testing::MockRenderDevice device;
    Vaelo::testing::StateHarness harness(&device);
    harness.emulatorConfig.framebufferRenderToRAM = false;
    for (auto _ : bench) {
        bench.PauseTiming();
        Vaelo::Workload& workload = harness.workload();
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        Vaelo::FramebufferPair& pair = workload.pairs[workload.currentFramebufferPairIndex()];
        pair.addProjection(0, Vaelo::Projection::Rectangle);
        for (std::uint32_t i = 0; i < 5000; i++) {
            Vaelo::DrawCall call;
            call.triangleCount = 2;
            call.combineL = i % 64;
            call.otherModeL = 0x30;
            pair.addDrawCall(call);
        }
        bench.ResumeTiming();
        harness.state->fullSync();
        bench.PauseTiming();
        harness.releaseQueues();
        device.log().clear();
        bench.ResumeTiming();
    }
}

BENCHMARK(fullSyncOf5000Calls)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
