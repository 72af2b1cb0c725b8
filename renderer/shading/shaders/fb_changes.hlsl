// Framebuffer pixels the CPU wrote in RDRAM, turned into change images for drawing into render
// targets. FB_CHANGES_CLEAR builds the counter clear; FB_CHANGES_COMPARE the form that compares
// the new pixels with the current ones, marks and counts only the changed; otherwise every
// pixel is converted and marked. The RDRAM pixels arrive in the console's byte order.
#include "records.hlsli"
#include "rdp_pixels.hlsli"

#ifdef FB_CHANGES_CLEAR

RWStructuredBuffer<uint> gOutputCount : register(u0);

[numthreads(1, 1, 1)] void CSMain() {
    gOutputCount[0] = 0u;
}

#else

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
Buffer<uint> gNewInput : register(t1);
#ifdef FB_CHANGES_COMPARE
Buffer<uint> gCurInput : register(t2);
RWStructuredBuffer<uint> gOutputCount : register(u3);
#endif
RWTexture2D<float4> gOutputChangeColor : register(u0, space1);
RWTexture2D<float> gOutputChangeDepth : register(u1, space1);
RWTexture2D<uint> gOutputChangeBoolean : register(u2, space1);

[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.resolutionX || id.y >= gConstants.resolutionY) {
        return;
    }
    const uint index = id.y * gConstants.resolutionX + id.x;
    const uint2 pixel = uint2(gConstants.offsetX, gConstants.offsetY) + id.xy;
    const uint newValue = gNewInput[index];
#ifdef FB_CHANGES_COMPARE
    if (newValue == gCurInput[index]) {
        gOutputChangeBoolean[pixel] = 0u;
        return;
    }
#endif
    const uint value = EndianSwapUINT(newValue, gConstants.siz);
    if (gConstants.fmt == RdpFormatDepth) {
        gOutputChangeDepth[pixel] = Depth16ToFloat(value);
    } else {
        gOutputChangeColor[pixel] = UINTToFloat4(value, gConstants.siz, gConstants.fmt);
    }
    gOutputChangeBoolean[pixel] = 1u;
#ifdef FB_CHANGES_COMPARE
    InterlockedAdd(gOutputCount[0], 1u);
#endif
}

#endif
