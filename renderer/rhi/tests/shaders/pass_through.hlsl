// A geometry shader that hands every triangle on unchanged.

struct VertexOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

[maxvertexcount(3)]
void GSMain(triangle VertexOutput input[3], inout TriangleStream<VertexOutput> stream) {
    for (uint i = 0; i < 3; ++i) {
        stream.Append(input[i]);
    }
    stream.RestartStrip();
}
