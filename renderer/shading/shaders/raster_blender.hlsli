// The RDP's blender as dual-source blending: the pixel program gives a colour and a factor f,
// and the pipeline's blend state mixes colour × f with the framebuffer colour × (1 − f). Where a
// cycle reads the framebuffer (a P or M selector of 1) the colour is the other operand and f its
// weight; the framebuffer colour itself never reaches the shader.
#ifndef VAELO_RASTER_BLENDER_HLSLI
#define VAELO_RASTER_BLENDER_HLSLI

static const uint RasterOtherModeForceBlend = 1u << 14;

// The blender's selectors of one cycle in other-mode low.
struct RasterBlenderCycle {
    uint p;
    uint a;
    uint m;
    uint b;
};

RasterBlenderCycle rasterBlenderCycle(uint omL, uint cycle) {
    const uint shift = cycle == 0u ? 2u : 0u;
    RasterBlenderCycle selectors;
    selectors.p = (omL >> (28u + shift)) & 3u;
    selectors.a = (omL >> (24u + shift)) & 3u;
    selectors.m = (omL >> (20u + shift)) & 3u;
    selectors.b = (omL >> (16u + shift)) & 3u;
    return selectors;
}

// Whether the blender reads the framebuffer colour, which decides the pipeline's blending.
bool rasterBlenderReadsMemory(uint omL, uint omH) {
    const uint cycleType = (omH >> 20) & 3u;
    const bool forceBlend = (omL & RasterOtherModeForceBlend) != 0u;
    const RasterBlenderCycle first = rasterBlenderCycle(omL, 0u);
    const RasterBlenderCycle second = rasterBlenderCycle(omL, 1u);
    bool reads = (first.p == 1u && first.a != 3u) || (first.m == 1u && first.b != 3u);
    if (cycleType == 3u) {
        reads = false;
    } else if (cycleType == 1u) {
        const bool secondReads =
            forceBlend ? (second.p == 1u && second.a != 3u) || (second.m == 1u && second.b != 3u) : second.p == 1u;
        reads = reads || secondReads;
    } else if (!forceBlend) {
        reads = first.p == 1u;
    }
    return reads;
}

struct RasterBlenderInputs {
    // The combined colour and alpha, wrapped and clamped.
    float4 combined;
    float shadeAlpha;
    float4 blendColor;
    float4 fogColor;
};

struct RasterBlended {
    float3 color;
    float factor;
};

RasterBlended rasterBlended(float3 color, float factor) {
    RasterBlended result;
    result.color = color;
    result.factor = factor;
    return result;
}

// Colour operand: 0 the cycle's input, 1 the framebuffer (white where not handled apart),
// 2 the blend colour, 3 the fog colour.
float3 rasterBlendColor(uint selector, float3 x, RasterBlenderInputs inputs) {
    float3 value = x;
    if (selector == 1u) {
        value = float3(1.0, 1.0, 1.0);
    } else if (selector == 2u) {
        value = inputs.blendColor.rgb;
    } else if (selector == 3u) {
        value = inputs.fogColor.rgb;
    }
    return value;
}

float rasterBlendAlpha(uint selector, RasterBlenderInputs inputs) {
    float value = 0.0;
    if (selector == 0u) {
        value = inputs.combined.a;
    } else if (selector == 1u) {
        value = inputs.fogColor.a;
    } else if (selector == 2u) {
        value = inputs.shadeAlpha;
    }
    return value;
}

float rasterBlendB(uint selector, float alpha) {
    float value = 0.0;
    if (selector == 0u) {
        value = 1.0 - alpha;
    } else if (selector != 3u) {
        value = 1.0;
    }
    return value;
}

// (P × A + M × B) / (A + B), where the sum wraps past 263 / 255 as the RDP's adder does.
float3 rasterComputedBlend(RasterBlenderCycle cycle, float3 x, RasterBlenderInputs inputs) {
    const float alpha = rasterBlendAlpha(cycle.a, inputs);
    const float b = rasterBlendB(cycle.b, alpha);
    const float3 sum = rasterBlendColor(cycle.p, x, inputs) * alpha + rasterBlendColor(cycle.m, x, inputs) * b;
    const float span = 263.0 / 255.0;
    const float3 wrapped = sum - span * floor(sum / span);
    return wrapped / max(alpha + b, 1.0 / 255.0);
}

// A cycle passes one operand through unblended when its weights are constant.
bool rasterBlendPassesThrough(RasterBlenderCycle cycle) {
    return cycle.a == 3u || cycle.b == 3u || (cycle.p == cycle.m && cycle.b == 0u);
}

// The blender's colour and factor; `cycleType` 0 one-cycle, 1 two-cycle, 2 copy, 3 fill, and
// `fixedOutput` the renderer's override (0 none).
RasterBlended rasterBlend(uint omL, uint cycleType, uint fixedOutput, RasterBlenderInputs inputs) {
    const float3 c = inputs.combined.rgb;
    const bool forceBlend = (omL & RasterOtherModeForceBlend) != 0u;
    const RasterBlenderCycle first = rasterBlenderCycle(omL, 0u);
    const RasterBlenderCycle second = rasterBlenderCycle(omL, 1u);
    const float3 black = float3(0.0, 0.0, 0.0);
    if (cycleType == 2u) {
        return rasterBlended(c, 1.0);
    }
    if (fixedOutput == 1u) {
        return rasterBlended(c, inputs.combined.a * inputs.combined.a);
    } else if (fixedOutput == 2u) {
        return rasterBlended(rasterBlendColor(first.p, c, inputs),
                             rasterBlendAlpha(first.a, inputs) * rasterBlendAlpha(second.a, inputs));
    } else if (fixedOutput == 3u) {
        return rasterBlended(black, 0.0);
    }
    if (cycleType == 3u) {
        return rasterBlended(c, 1.0);
    }

    // First cycle.
    const bool twoCycle = cycleType == 1u;
    RasterBlended firstResult;
    bool passed = false;
    uint passedSelector = 0u;
    if (!twoCycle && !forceBlend) {
        firstResult = first.p == 1u ? rasterBlended(black, 0.0) : rasterBlended(rasterBlendColor(first.p, c, inputs), 1.0);
    } else if (rasterBlendPassesThrough(first)) {
        passed = true;
        passedSelector = first.a == 3u ? first.m : first.p;
        const bool readsMemory = first.p == 1u || first.m == 1u;
        firstResult = twoCycle || readsMemory ? rasterBlended(black, 0.0)
                                              : rasterBlended(rasterBlendColor(passedSelector, c, inputs), 1.0);
    } else if (first.p == 1u) {
        firstResult = rasterBlended(rasterBlendColor(first.m, c, inputs), 1.0 - rasterBlendAlpha(first.a, inputs));
    } else if (first.m == 1u) {
        firstResult = rasterBlended(rasterBlendColor(first.p, c, inputs), rasterBlendAlpha(first.a, inputs));
    } else {
        firstResult = rasterBlended(rasterComputedBlend(first, c, inputs), 1.0);
    }
    if (!twoCycle) {
        return firstResult;
    }

    // Second cycle.
    const float3 x = passed ? c : firstResult.color;
    if (!forceBlend) {
        return second.p == 1u ? rasterBlended(firstResult.color, 0.0)
                              : rasterBlended(rasterBlendColor(second.p, x, inputs), 1.0);
    }
    RasterBlenderCycle cycle = second;
    if (passed) {
        if (second.p == 0u) {
            cycle.p = passedSelector;
        } else if (second.m == 0u) {
            cycle.m = passedSelector;
        }
    }
    const bool readsMemory = cycle.p == 1u || cycle.m == 1u || (passed && passedSelector == 1u);
    RasterBlended result;
    if (rasterBlendPassesThrough(second)) {
        result = readsMemory ? rasterBlended(firstResult.color, 0.0)
                             : rasterBlended(rasterBlendColor(second.a == 3u ? cycle.m : cycle.p, x, inputs), 1.0);
    } else if (readsMemory && cycle.p == 1u) {
        result = rasterBlended(rasterBlendColor(cycle.m, x, inputs), 1.0 - rasterBlendAlpha(cycle.a, inputs));
    } else if (readsMemory && cycle.m == 1u) {
        result = rasterBlended(rasterBlendColor(cycle.p, x, inputs), rasterBlendAlpha(cycle.a, inputs));
    } else {
        result = rasterBlended(rasterComputedBlend(cycle, x, inputs), 1.0);
    }
    return result;
}

#endif
