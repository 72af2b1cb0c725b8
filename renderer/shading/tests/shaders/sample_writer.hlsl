// Writes one sample of every pixel of a multisampled target, for tests that need samples of
// known, different values: one draw per sample, each with the sample's colour and depth.
struct SampleWrite {
    float r;
    float g;
    float b;
    float a;
    uint sampleIndex;
    float depth;
};

[[vk::push_constant]] ConstantBuffer<SampleWrite> gConstants;

struct SampleOutput {
    float4 color : SV_Target0;
    float depth : SV_Depth;
    uint coverage : SV_Coverage;
};

SampleOutput PSMain(float4 position : SV_Position) {
    SampleOutput output;
    output.color = float4(gConstants.r, gConstants.g, gConstants.b, gConstants.a);
    output.depth = gConstants.depth;
    output.coverage = 1u << gConstants.sampleIndex;
    return output;
}
