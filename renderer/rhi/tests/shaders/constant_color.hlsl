// A pixel shader that writes one colour, whose channels are whole steps of 8-bit unorm
// (255, 51, 153, 255), so that a picture of it compares exactly.

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    return float4(1.0f, 0.2f, 0.6f, 1.0f);
}
