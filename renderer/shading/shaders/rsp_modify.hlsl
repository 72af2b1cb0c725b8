// The display list's screen-position modifications, applied after the vertex process pass:
// one modification per thread. Each is two words; the first holds the vertex (bits 1 and up)
// and whether the second is a depth (bit 0) or a packed X and Y in 14.2 fixed point.
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;

Buffer<uint> srcModifyPos : register(t1);
RWStructuredBuffer<float4> screenPos : register(u2);

[numthreads(64, 1, 1)] void CSMain(uint3 threadId : SV_DispatchThreadID) {
    const uint i = threadId.x;
    if (i >= gConstants.modifyCount) {
        return;
    }

    const uint w0 = srcModifyPos[2 * i + 0];
    const uint w1 = srcModifyPos[2 * i + 1];
    const uint vertex = w0 >> 1;
    // The vertex comes from the display list: one past the buffer is dropped, not written.
    uint vertexCount = 0;
    uint stride = 0;
    screenPos.GetDimensions(vertexCount, stride);
    if (vertex >= vertexCount) {
        return;
    }

    if ((w0 & 1) != 0) {
        screenPos[vertex].z = float(w1) / 65536.0;
    } else {
        screenPos[vertex].x = float(int(w1) >> 16) * 0.25;
        screenPos[vertex].y = float(int(w1 << 16) >> 16) * 0.25;
    }
}
