// Turns the luminance histogram into the scene's average luminance and moves the adapted value
// towards it exponentially over time, so that exposure follows the scene smoothly. One group
// of 64 threads, one per bin, sums the bins' weighted counts by halving reduction.
#include "records.hlsli"

ByteAddressBuffer LuminanceHistogram : register(t1);
RWTexture2D<float> LuminanceOutput : register(u2);

[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;

groupshared uint weightedCounts[64];

[numthreads(8, 8, 1)] void CSMain(uint i : SV_GroupIndex) {
    const uint count = LuminanceHistogram.Load(i * 4);
    weightedCounts[i] = count * i;
    GroupMemoryBarrierWithGroupSync();

    [unroll] for (uint step = 32; step > 0; step >>= 1) {
        if (i < step) {
            weightedCounts[i] += weightedCounts[i + step];
        }
        GroupMemoryBarrierWithGroupSync();
    }

    if (i == 0) {
        // Bin 0 (too dark to measure) weighs nothing and is left out of the pixel count; a
        // histogram holding more pixels than pixelCount must not wrap into a huge divisor.
        const uint measured = gConstants.pixelCount > count ? gConstants.pixelCount - count : 1;
        const float meanBin = float(weightedCounts[0]) / float(measured) - 1.0;
        const float luminance = meanBin / 62.0 * gConstants.luminanceRange + gConstants.minLuminance;
        float previous = LuminanceOutput[uint2(0, 0)];
        // A cleared or broken value would never recover by blending: adapt from 1.0 instead.
        if (isnan(previous) || isinf(previous)) {
            previous = 1.0;
        }
        const float adapted =
            previous + (luminance - previous) * (1.0 - exp(-gConstants.timeDelta * gConstants.tau));
        LuminanceOutput[uint2(0, 0)] = max(adapted, 0.000001);
    }
}
