// Draws the pixels a change image marks into a render target, under the fullscreen vertex
// shader; unmarked pixels keep what the target holds. FB_CHANGES_DEPTH builds the form that
// writes the change's depth and a colour of zero.
#include "records.hlsli"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
Texture2D<float4> gColor : register(t1);
Texture2D<float> gDepth : register(t2);
Texture2D<uint> gBoolean : register(t3);

struct ChangeOutput {
    float4 color : SV_Target0;
#ifdef FB_CHANGES_DEPTH
    float depth : SV_Depth;
#endif
};

ChangeOutput PSMain(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) {
    const uint2 texel = uint2(uv * float2(gConstants.ResolutionX, gConstants.ResolutionY));
    if (gBoolean.Load(int3(texel, 0)) == 0u) {
        discard;
    }
    ChangeOutput output;
#ifdef FB_CHANGES_DEPTH
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = gDepth.Load(int3(texel, 0));
#else
    output.color = gColor.Load(int3(texel, 0));
#endif
    return output;
}
