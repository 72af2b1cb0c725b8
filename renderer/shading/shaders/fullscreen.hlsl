// The vertex shader under every built-in pixel shader: one triangle that covers the whole
// target, drawn with three vertices and no vertex buffers. The texture coordinate runs from
// (0, 0) at the target's top-left corner to (1, 1) at its bottom-right; the SPIR-V build
// negates y, so both APIs agree on which corner is the top.

struct FullScreenOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

FullScreenOutput VSMain(uint vertexId : SV_VertexID) {
    FullScreenOutput output;
    output.uv = float2(vertexId == 2u ? 2.0 : 0.0, vertexId == 1u ? 2.0 : 0.0);
    output.position = float4(2.0 * output.uv.x - 1.0, 1.0 - 2.0 * output.uv.y, 1.0, 1.0);
    return output;
}
