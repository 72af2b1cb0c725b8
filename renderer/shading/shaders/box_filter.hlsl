// Downsamples a render target: each output pixel is the mean of the ResolutionScale.x by
// ResolutionScale.y block of input pixels it covers, shifted by Misalignment. Samples past an
// edge repeat the edge pixel.
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);

[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID) {
    uint outputWidth;
    uint outputHeight;
    gOutput.GetDimensions(outputWidth, outputHeight);
    if (id.x >= outputWidth || id.y >= outputHeight) {
        return;
    }
    const int2 resolution = int2(gConstants.ResolutionX, gConstants.ResolutionY);
    const int2 scale = int2(gConstants.ResolutionScaleX, gConstants.ResolutionScaleY);
    const int2 misalignment = int2(gConstants.MisalignmentX, gConstants.MisalignmentY);
    const int2 origin = int2(id.xy) * scale + misalignment;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < scale.x; i++) {
        for (int j = 0; j < scale.y; j++) {
            const int2 q = clamp(origin + int2(i, j), int2(0, 0), resolution - 1);
            sum += gInput.Load(int3(q, 0));
        }
    }
    gOutput[id.xy] = sum / float(scale.x * scale.y);
}
