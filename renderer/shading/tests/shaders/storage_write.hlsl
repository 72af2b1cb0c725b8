// A compute shader declaring the box filter's set, whose output image is only written: the build
// step drops the format glslang derives from float4 (Rgba32f), so the shader writes images of
// any format, such as the 8-bit targets it is bound to.
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);

[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID) {
    gOutput[id.xy] = gInput.Load(int3(id.xy, 0));
}
