// Interpolation of 2,000 paired model matrices on the decomposed path, at both frame weights
// with their inverse transposes, as the workload thread does for every drawn frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/transform_interpolators.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

constexpr std::uint32_t MatrixCount = 2000;

// The translation goes in the fourth row, so this is a row-vector matrix: the rotation applies
// first, then the move by x and z.
float4x4 placed(float angle, float x, float z) {
    float4x4 m = toMatrix4x4(rotationMatrixY(angle));
    m.rows[3] = {x, 0.0f, z, 1.0f};
    return m;
}

void BM_WorldTransformInterpolation(benchmark::State& state) {
    auto queue = std::make_unique<WorkloadQueue>();
    Workload& previous = queue->workloads[0];
    Workload& current = queue->workloads[1];
    previous.reset();
    current.reset();
    MatchingFrame previousFrame;
    previousFrame.workloadIndices = {0};
    previousFrame.valid = true;
    MatchingFrame currentFrame;
    currentFrame.workloadIndices = {1};
    currentFrame.workloadMatchings.resize(MatchingFrame::workloadSlotCount);
    // Matchings are indexed by the current workload's slot: entry 1 belongs to workloads[1] and
    // points back to slot 0, the one workload of the previous frame.
    WorkloadMatching& matching = currentFrame.workloadMatchings[1];
    matching.valid = true;
    matching.previousWorkloadIndex = 0;
    // One record more than the matrices made here, because index 0 is taken by the default
    // transform that a draw data reset appends. The loop therefore starts at 1, and record i, both
    // pushed matrices and previousIndex all mean the same index.
    matching.worldTransforms.resize(MatrixCount + 1);
    for (std::uint32_t i = 1; i <= MatrixCount; i++) {
        // Spreads the matrices over a grid 40 wide with a spacing of 10: i = 85 gives x = 50 and z
        // = 20.
        const float x = static_cast<float>(i % 40) * 10.0f;
        const float z = static_cast<float>(i / 40) * 10.0f;
        const float4x4 before = placed(0.01f * static_cast<float>(i), x, z);
        // Each pair differs by a turn of 0.05 radians and a move of 2 along x, so both rotation
        // and position have something to interpolate.
        const float4x4 after = placed(0.01f * static_cast<float>(i) + 0.05f, x + 2.0f, z);
        previous.drawData.worldTransforms.push_back(before);
        current.drawData.worldTransforms.push_back(after);
        TransformInterpolation& record = matching.worldTransforms[i];
        record.pushDecomposition(before, MatrixGroup::modeOn);
        record.pushDecomposition(after, MatrixGroup::modeOn);
        record.interpolatePosition = true;
        record.interpolateRotation = true;
        record.interpolateScale = true;
        record.previousIndex = i;
        record.matched = true;
    }

    WorldTransformInterpolator interpolator;
    const InterpolationContext context = {nullptr, queue.get(), &currentFrame, &previousFrame, 0.5f, 0.25f, 1.0f};
    for (auto _ : state) {
        interpolator.process(context);
        benchmark::DoNotOptimize(current.drawData.interpolatedWorldTransforms.data());
    }
    // Makes the reported rate matrices per second; the default at index 0 is not counted.
    state.SetItemsProcessed(state.iterations() * MatrixCount);
}

BENCHMARK(BM_WorldTransformInterpolation)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Vaelo

BENCHMARK_MAIN();
