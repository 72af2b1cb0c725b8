// A pixel shader that writes one colour.

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    return float4(1.0f, 0.5f, 0.25f, 1.0f);
}
