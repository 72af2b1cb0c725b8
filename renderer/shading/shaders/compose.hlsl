// Composes the ray-traced lighting images over the diffuse colour: where the surface was hit
// (diffuse alpha above zero) the lit colour blends in by coverage and the reflection,
// refraction and transparency images add on top; elsewhere the diffuse colour shows as it is.
// Lighting is linear; the output is gamma-encoded with 2.2.
Texture2D<float4> gDiffuse : register(t2);
Texture2D<float4> gDirectLight : register(t3);
Texture2D<float4> gIndirectLight : register(t4);
Texture2D<float4> gReflection : register(t5);
Texture2D<float4> gRefraction : register(t6);
Texture2D<float4> gTransparent : register(t7);
SamplerState gSampler : register(s0);

static const float InverseGamma = 0.45454547;

float4 PSMain(float4 position : SV_POSITION, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_TARGET0 {
    const float4 diffuse = gDiffuse.SampleLevel(gSampler, uv, 0.0);
    const float3 unlit = pow(diffuse.rgb, InverseGamma);
    if (diffuse.a > 0.000001) {
        const float3 light =
            gDirectLight.SampleLevel(gSampler, uv, 0.0).rgb + gIndirectLight.SampleLevel(gSampler, uv, 0.0).rgb;
        const float3 lit = pow(diffuse.rgb * light, InverseGamma);
        float3 result = unlit + (lit - unlit) * diffuse.a;
        result += gReflection.SampleLevel(gSampler, uv, 0.0).rgb;
        result += gRefraction.SampleLevel(gSampler, uv, 0.0).rgb;
        result += gTransparent.SampleLevel(gSampler, uv, 0.0).rgb;
        return float4(result, 1.0);
    }
    return float4(unlit, 1.0);
}
