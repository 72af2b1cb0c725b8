// Counts the pixels of an HDR image into 64 luminance bins: bin 0 holds the pixels too dark to
// measure, bins 1 to 63 split the range from minLuminance on evenly. Each group counts its 8×8
// pixels in shared memory first, so the buffer sees at most 64 atomic additions per group.
#include "records.hlsli"

Texture2D<float4> HDRTexture : register(t1);
RWByteAddressBuffer LuminanceHistogram : register(u2);

[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;

groupshared uint groupBins[64];

[numthreads(8, 8, 1)] void CSMain(uint2 p : SV_DispatchThreadID, uint i : SV_GroupIndex) {
    groupBins[i] = 0;
    GroupMemoryBarrierWithGroupSync();

    if (p.x < gConstants.inputWidth && p.y < gConstants.inputHeight) {
        const float luminance = dot(HDRTexture.Load(int3(p, 0)).rgb, float3(0.2127, 0.7152, 0.0722));
        // A NaN pixel cannot be measured and counts with the dark ones.
        uint bin = 0;
        if (luminance >= 0.000001) {
            // Comparisons rather than clamp, whose result is undefined for NaN: the bin index
            // must stay inside the shared array whatever the constants are.
            float position = (luminance - gConstants.minLuminance) * gConstants.oneOverLuminanceRange;
            position = position > 0.0 ? position : 0.0;
            position = position < 1.0 ? position : 1.0;
            bin = uint(position * 62.0) + 1;
        }
        InterlockedAdd(groupBins[bin], 1);
    }

    GroupMemoryBarrierWithGroupSync();
    if (groupBins[i] != 0) {
        LuminanceHistogram.InterlockedAdd(i * 4, groupBins[i]);
    }
}
