// Vertex shaders of the render interface's tests.

struct VertexOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

// One triangle that covers the whole target, without vertex buffers: vertices 0, 1 and 2 land
// at (-1, -1), (3, -1) and (-1, 3).
VertexOutput VSMain(uint vertexId : SV_VertexID) {
    VertexOutput output;
    output.uv = float2((vertexId << 1) & 2, vertexId & 2);
    output.position = float4(output.uv * 2.0f - 1.0f, 0.0f, 1.0f);
    return output;
}

// The same from a vertex buffer: a position and a texture coordinate per vertex.
VertexOutput VSVertexInput([[vk::location(0)]] float2 position : POSITION,
                           [[vk::location(1)]] float2 uv : TEXCOORD0) {
    VertexOutput output;
    output.position = float4(position, 0.0f, 1.0f);
    output.uv = uv;
    return output;
}
