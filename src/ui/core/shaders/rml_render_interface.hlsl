// The toolkit's geometry: vertex colour times the texture, positioned by the toolkit's
// projection and transform plus the draw's translation. The SPIR-V build negates clip-space y.

struct PushConstants {
    // Column-major, as the toolkit stores it; applied to a column vector.
    float4x4 mvp;
    float2 translation;
};

// Register b0 on Direct3D 12.
[[vk::push_constant]] ConstantBuffer<PushConstants> gConstants;

[[vk::binding(1, 0)]] SamplerState gSampler : register(s1, space0);
[[vk::binding(2, 1)]] Texture2D<float4> gTexture : register(t2, space1);

struct VertexInput {
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float4 color : COLOR;
    [[vk::location(2)]] float2 uv : TEXCOORD;
};

struct VertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
    [[vk::location(1)]] float2 uv : TEXCOORD;
};

VertexOutput VSMain(VertexInput input) {
    VertexOutput output;
    output.position = mul(gConstants.mvp, float4(input.position + gConstants.translation, 0.0, 1.0));
    output.color = input.color;
    output.uv = input.uv;
    return output;
}

float4 PSMain(VertexOutput input) : SV_Target {
    return gTexture.SampleLevel(gSampler, input.uv, 0.0) * input.color;
}
