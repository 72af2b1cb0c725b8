// A compute shader that writes its specialisation constant and its two push constants into
// the first three words of a storage buffer.

struct PushConstants {
    uint first;
    uint second;
};

[[vk::constant_id(7)]] const uint specValue = 1;
[[vk::push_constant]] ConstantBuffer<PushConstants> pushConstants;
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    output[0] = specValue;
    output[1] = pushConstants.first;
    output[2] = pushConstants.second;
}
