// The overlay's triangles: ImGui's vertices in window pixels, coloured and textured from the one
// descriptor set the command names (the font atlas unless a window shows a texture of its own).
// The SPIR-V build negates clip-space y, so the scale and offset are Direct3D's.

struct PushConstants {
    // Window pixels to clip space: position * scale + offset.
    float2 scale;
    float2 offset;
};

[[vk::push_constant]] ConstantBuffer<PushConstants> gConstants;

[[vk::binding(0, 0)]] Texture2D<float4> gTexture : register(t0, space0);
[[vk::binding(0, 1)]] SamplerState gSampler : register(s0, space1);

struct VertexInput {
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float2 uv : TEXCOORD;
    [[vk::location(2)]] float4 color : COLOR;
};

struct VertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
    [[vk::location(1)]] float2 uv : TEXCOORD;
};

VertexOutput VSMain(VertexInput input) {
    VertexOutput output;
    output.position = float4(input.position * gConstants.scale + gConstants.offset, 0.0, 1.0);
    output.color = input.color;
    output.uv = input.uv;
    return output;
}

float4 PSMain(VertexOutput input) : SV_Target {
    return input.color * gTexture.SampleLevel(gSampler, input.uv, 0.0);
}
