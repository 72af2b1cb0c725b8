// Dither noise drawn over a framebuffer pair's finished colour with blending one to one, alpha
// kept. Every pixel draws three numbers from a seed of the draw's render index, its position
// and the frame count, the same in every frame that repeats them. Drawing the add form and then
// the subtract form adds signed noise in [-H, A - H); the subtract-negative form alone subtracts
// noise in (0, A]. The form is chosen by DITHER_NOISE_SUB or DITHER_NOISE_SUB_NEGATIVE.
#include "random.hlsli"
#include "raster_interface.hlsli"

// A linear congruential step; the low 24 bits make a number in [0, 1).
float nextRand(inout uint state) {
    state = 1664525u * state + 1013904223u;
    return float(state & 0x00FFFFFFu) * (1.0 / 16777216.0);
}

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const uint x = uint(position.x);
    const uint y = uint(position.y);
    uint state = initRand(gConstants.renderIndex * (y * 65536u + x), FrParams.frameCount, 16u);
    float3 noise;
    noise.r = nextRand(state);
    noise.g = nextRand(state);
    noise.b = nextRand(state);
    const float strength = FrParams.ditherNoiseStrength;
    const float amplitude = strength * (7.0 / 255.0);
    const float offset = strength * (3.5 / 255.0);
#if defined(DITHER_NOISE_SUB_NEGATIVE)
    const float3 color = max(amplitude - noise * amplitude, 0.0);
#elif defined(DITHER_NOISE_SUB)
    const float3 color = max(offset - noise * amplitude, 0.0);
#else
    const float3 color = max(noise * amplitude - offset, 0.0);
#endif
    return float4(color, 0.0);
}
