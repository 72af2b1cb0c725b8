// Sets the adapted luminance outright, for a start or a cut where adapting would lag.
#include "records.hlsli"

RWTexture2D<float> LuminanceOutput : register(u1);

[[vk::push_constant]] ConstantBuffer<HistogramSetCB> gConstants;

[numthreads(1, 1, 1)] void CSMain() {
    LuminanceOutput[uint2(0, 0)] = gConstants.luminanceValue;
}
