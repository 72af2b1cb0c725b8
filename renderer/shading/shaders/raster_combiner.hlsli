// The RDP's colour combiner: (a - b) * c + d for colour and alpha, one pass in one-cycle mode
// (with the cycle-1 fields) or two in two-cycle mode, the nine-bit signed wrap of the value a
// pass receives, and the noise the combiner and the alpha compare draw.
#ifndef VAELO_RASTER_COMBINER_HLSLI
#define VAELO_RASTER_COMBINER_HLSLI

#include "random.hlsli"

// The RDP keeps combiner values in nine signed bits, 1.0 being 255: a value past the range
// wraps by 512 / 255. The colour multiplier wraps earlier when it is the combined colour.
static const float RasterWrapSpan = 2.0078433;
static const float RasterWrapLow = -0.5039216;
static const float RasterWrapHigh = 1.5039216;
static const float RasterWrapMultiplierLow = -1.0039216;
static const float RasterWrapMultiplierHigh = 1.0039216;

// The per-pixel noise: a TEA seed of the frame and the pixel, then a linear congruential step
// per draw.
uint rasterNoiseSeed(uint frameCount, uint instanceIndex, uint x, uint y) {
    return teaEncrypt(frameCount, instanceIndex * y * x, 16u).y;
}

float rasterNoiseDraw(inout uint state) {
    state = 1664525u * state + 1013904223u;
    return float(state & 0xFFFFFFu) * (1.0 / 16777216.0);
}

float rasterWrap(float v, float low, float high) {
    float w = v <= low ? v + RasterWrapSpan : v;
    return w >= high ? w - RasterWrapSpan : w;
}

float3 rasterWrap3(float3 v, float low, float high) {
    return float3(rasterWrap(v.x, low, high), rasterWrap(v.y, low, high), rasterWrap(v.z, low, high));
}

// Everything a combiner input may select besides the combined value.
struct RasterCombinerInputs {
    float4 texel0;
    float4 texel1;
    float4 primitive;
    float4 shade;
    float4 environment;
    float3 keyCenter;
    float3 keyScale;
    float k4;
    float k5;
    float lodFraction;
    float primitiveLodFraction;
};

// The eight fields of one cycle in the SetCombine words.
struct RasterCombinerCycle {
    uint colorA;
    uint colorB;
    uint colorC;
    uint colorD;
    uint alphaA;
    uint alphaB;
    uint alphaC;
    uint alphaD;
};

RasterCombinerCycle rasterCombinerCycle(uint ccL, uint ccH, uint cycle) {
    const bool first = cycle == 0u;
    RasterCombinerCycle fields;
    fields.colorA = (ccL >> (first ? 20u : 5u)) & 0xFu;
    fields.colorC = (ccL >> (first ? 15u : 0u)) & 0x1Fu;
    fields.alphaA = first ? (ccL >> 12) & 7u : (ccH >> 21) & 7u;
    fields.alphaC = first ? (ccL >> 9) & 7u : (ccH >> 18) & 7u;
    fields.colorB = (ccH >> (first ? 28u : 24u)) & 0xFu;
    fields.colorD = (ccH >> (first ? 15u : 6u)) & 7u;
    fields.alphaB = (ccH >> (first ? 12u : 3u)) & 7u;
    fields.alphaD = (ccH >> (first ? 9u : 0u)) & 7u;
    return fields;
}

// Selectors 0 to 5, shared by every colour input.
float3 rasterCommonColor(uint selector, RasterCombinerInputs inputs, float4 combined) {
    float3 value = combined.rgb;
    if (selector == 1u) {
        value = inputs.texel0.rgb;
    } else if (selector == 2u) {
        value = inputs.texel1.rgb;
    } else if (selector == 3u) {
        value = inputs.primitive.rgb;
    } else if (selector == 4u) {
        value = inputs.shade.rgb;
    } else if (selector == 5u) {
        value = inputs.environment.rgb;
    }
    return value;
}

float3 rasterColorA(uint selector, RasterCombinerInputs inputs, float4 combined, inout uint noise) {
    float3 value = float3(0.0, 0.0, 0.0);
    if (selector <= 5u) {
        value = rasterCommonColor(selector, inputs, combined);
    } else if (selector == 6u) {
        value = float3(1.0, 1.0, 1.0);
    } else if (selector == 7u) {
        value = rasterNoiseDraw(noise).xxx;
    }
    return value;
}

float3 rasterColorB(uint selector, RasterCombinerInputs inputs, float4 combined) {
    float3 value = float3(0.0, 0.0, 0.0);
    if (selector <= 5u) {
        value = rasterCommonColor(selector, inputs, combined);
    } else if (selector == 6u) {
        value = inputs.keyCenter;
    } else if (selector == 7u) {
        value = inputs.k4.xxx;
    }
    return value;
}

float3 rasterColorC(uint selector, RasterCombinerInputs inputs, float4 combined) {
    float value = 0.0;
    if (selector == 7u) {
        value = combined.a;
    } else if (selector == 8u) {
        value = inputs.texel0.a;
    } else if (selector == 9u) {
        value = inputs.texel1.a;
    } else if (selector == 10u) {
        value = inputs.primitive.a;
    } else if (selector == 11u) {
        value = inputs.shade.a;
    } else if (selector == 12u) {
        value = inputs.environment.a;
    } else if (selector == 13u) {
        value = inputs.lodFraction;
    } else if (selector == 14u) {
        value = inputs.primitiveLodFraction;
    } else if (selector == 15u) {
        value = inputs.k5;
    }
    if (selector <= 5u) {
        return rasterCommonColor(selector, inputs, combined);
    }
    return selector == 6u ? inputs.keyScale : value.xxx;
}

float3 rasterColorD(uint selector, RasterCombinerInputs inputs, float4 combined) {
    float3 value = float3(0.0, 0.0, 0.0);
    if (selector <= 5u) {
        value = rasterCommonColor(selector, inputs, combined);
    } else if (selector == 6u) {
        value = float3(1.0, 1.0, 1.0);
    }
    return value;
}

// Alpha inputs a, b and d; c shares selectors 1 to 5.
float rasterAlphaABD(uint selector, RasterCombinerInputs inputs, float4 combined) {
    float value = 0.0;
    if (selector == 0u) {
        value = combined.a;
    } else if (selector == 1u) {
        value = inputs.texel0.a;
    } else if (selector == 2u) {
        value = inputs.texel1.a;
    } else if (selector == 3u) {
        value = inputs.primitive.a;
    } else if (selector == 4u) {
        value = inputs.shade.a;
    } else if (selector == 5u) {
        value = inputs.environment.a;
    } else if (selector == 6u) {
        value = 1.0;
    }
    return value;
}

float rasterAlphaC(uint selector, RasterCombinerInputs inputs, float4 combined) {
    float value = 0.0;
    if (selector == 0u) {
        value = inputs.lodFraction;
    } else if (selector <= 5u) {
        value = rasterAlphaABD(selector, inputs, combined);
    } else if (selector == 6u) {
        value = inputs.primitiveLodFraction;
    }
    return value;
}

// One pass; `combined` is the value the pass receives, already wrapped.
float4 rasterCombinePass(RasterCombinerCycle fields, RasterCombinerInputs inputs, float4 combined, inout uint noise) {
    const float3 a = rasterColorA(fields.colorA, inputs, combined, noise);
    const float3 b = rasterColorB(fields.colorB, inputs, combined);
    const float3 c = rasterColorC(fields.colorC, inputs, combined);
    const float3 d = rasterColorD(fields.colorD, inputs, combined);
    const float alphaA = rasterAlphaABD(fields.alphaA, inputs, combined);
    const float alphaB = rasterAlphaABD(fields.alphaB, inputs, combined);
    const float alphaC = rasterAlphaC(fields.alphaC, inputs, combined);
    const float alphaD = rasterAlphaABD(fields.alphaD, inputs, combined);
    return float4((a - b) * c + d, (alphaA - alphaB) * alphaC + alphaD);
}

// A pass's result as the next pass receives it.
float4 rasterWrapCombined(float4 value, RasterCombinerCycle receiver) {
    const bool multiplier = receiver.colorC == 0u;
    const float3 color = rasterWrap3(value.rgb, multiplier ? RasterWrapMultiplierLow : RasterWrapLow,
                                     multiplier ? RasterWrapMultiplierHigh : RasterWrapHigh);
    return float4(color, rasterWrap(value.a, RasterWrapLow, RasterWrapHigh));
}

// The last pass's result as the blender and the alpha compare see it.
float4 rasterWrapClampCombined(float4 value) {
    return saturate(float4(rasterWrap3(value.rgb, RasterWrapLow, RasterWrapHigh),
                           rasterWrap(value.a, RasterWrapLow, RasterWrapHigh)));
}

struct RasterCombined {
    // The last pass's result, wrapped and clamped.
    float4 value;
    // The alpha the alpha compare tests: the first pass's, wrapped and clamped.
    float compareAlpha;
};

// `cycleType` 0 one-cycle, 1 two-cycle, 2 copy.
RasterCombined rasterCombine(uint ccL, uint ccH, uint cycleType, RasterCombinerInputs inputs, inout uint noise) {
    RasterCombined result;
    if (cycleType == 2u) {
        result.value = saturate(inputs.texel0);
        result.compareAlpha = result.value.a;
        return result;
    }
    const float4 zero = float4(0.0, 0.0, 0.0, 0.0);
    const RasterCombinerCycle second = rasterCombinerCycle(ccL, ccH, 1u);
    if (cycleType != 1u) {
        result.value = rasterWrapClampCombined(rasterCombinePass(second, inputs, zero, noise));
        result.compareAlpha = result.value.a;
        return result;
    }
    const float4 firstValue = rasterCombinePass(rasterCombinerCycle(ccL, ccH, 0u), inputs, zero, noise);
    // The second cycle sees the texels the other way round.
    RasterCombinerInputs swapped = inputs;
    swapped.texel0 = inputs.texel1;
    swapped.texel1 = inputs.texel0;
    const float4 secondValue = rasterCombinePass(second, swapped, rasterWrapCombined(firstValue, second), noise);
    result.value = rasterWrapClampCombined(secondValue);
    result.compareAlpha = rasterWrapClampCombined(firstValue).a;
    return result;
}

#endif
