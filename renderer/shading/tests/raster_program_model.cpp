/*
 * Computes on the CPU what the raster pipeline should leave in a target. modelRasterDraw sends
 * triangle vertices through modelRasterVertexPosition, finds the covered pixels, derives a
 * fragment with its derivatives for each and calls modelRasterPixel. That function rejects,
 * textures, combines and blends the fragment, and returns a colour with a separate blend factor.
 * The draw then applies depth test, blending and quantization to the RasterModelTarget, which
 * carries results from one triangle to the next, so the order of draws matters.
 */
#include "raster_program_model.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Vaelo::testing {

namespace {

using reference::Color;

constexpr std::uint32_t FlagClipSpacePosition = 1u << 0;
constexpr std::uint32_t FlagNoNearClipping = 1u << 1;
constexpr std::uint32_t FlagCulling = 1u << 2;
constexpr std::uint32_t FlagSmoothShading = 1u << 3;
constexpr std::uint32_t FlagUnsnapped = 1u << 27;
constexpr std::uint32_t FlagHDR = 1u << 29;
constexpr std::uint32_t DepthSourcePrimitive = 1u << 2;
constexpr std::uint32_t CoverageTimesAlpha = 1u << 12;
constexpr std::uint32_t ForceBlend = 1u << 14;

// In steps of 1/255 the span is 512, the usual range runs from -128.5 to 383.5 and the
// multiplier's from -256 to 256. Both ranges are one span wide, so a single shift brings a value
// from just outside back in.
constexpr float WrapSpan = 2.0078433f;
constexpr float WrapLow = -0.5039216f;
constexpr float WrapHigh = 1.5039216f;
constexpr float WrapMultiplierLow = -1.0039216f;
constexpr float WrapMultiplierHigh = 1.0039216f;

Color splat(float v) {
    return {v, v, v, v};
}
Color fromArray(const float (&v)[4]) {
    return {v[0], v[1], v[2], v[3]};
}
Color rgb(const float (&v)[3]) {
    return {v[0], v[1], v[2], 0.0f};
}
float saturate(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// Two bits: 0 is one-cycle, 1 two-cycle, 2 copy and 3 fill mode.
std::uint32_t cycleTypeOf(const RenderParams& rp) {
    return (rp.omH >> 20) & 3u;
}

// Noise: a TEA seed of the frame, the call and the pixel, then a linear congruential step per draw.
struct Noise {
    std::uint32_t state;
    float draw() {
        // Unsigned arithmetic wraps at 32 bits by definition. The low 24 bits fit a float exactly,
        // so the result is at least 0 and below 1.
        state = 1664525u * state + 1013904223u;
        return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
    }
};

float wrap(float v, float low, float high) {
    float w = v <= low ? v + WrapSpan : v;
    return w >= high ? w - WrapSpan : w;
}

// The combiner's selectable values besides the combined one.
struct CombinerInputs {
    Color texel0;
    Color texel1;
    Color primitive;
    Color shade;
    Color environment;
    Color keyCenter;
    Color keyScale;
    float k4 = 0.0f;
    float k5 = 0.0f;
    float lodFraction = 0.0f;
    float primitiveLodFraction = 0.0f;
};

struct CombinerCycle {
    std::uint32_t colorA, colorB, colorC, colorD, alphaA, alphaB, alphaC, alphaD;
};

// Field positions of the SetCombine words.
CombinerCycle combinerCycle(std::uint32_t ccL, std::uint32_t ccH, bool first) {
    if (first) {
        return {(ccL >> 20) & 0xF, (ccH >> 28) & 0xF, (ccL >> 15) & 0x1F, (ccH >> 15) & 7,
                (ccL >> 12) & 7,   (ccH >> 12) & 7,   (ccL >> 9) & 7,     (ccH >> 9) & 7};
    }
    return {(ccL >> 5) & 0xF, (ccH >> 24) & 0xF, ccL & 0x1F,      (ccH >> 6) & 7,
            (ccH >> 21) & 7,  (ccH >> 3) & 7,    (ccH >> 18) & 7, ccH & 7};
}

// Colour selectors 0 to 5, alike for a, b, c and d; nothing otherwise.
bool commonColor(std::uint32_t selector, const CombinerInputs& in, const Color& combined, Color& value) {
    const Color* const sources[] = {&combined, &in.texel0, &in.texel1, &in.primitive, &in.shade, &in.environment};
    if (selector > 5) {
        return false;
    }
    value = *sources[selector];
    return true;
}

// Alpha selectors of a, b and d.
float alphaABD(std::uint32_t selector, const CombinerInputs& in, const Color& combined) {
    const float values[] = {combined.a, in.texel0.a,      in.texel1.a, in.primitive.a,
                            in.shade.a, in.environment.a, 1.0f,        0.0f};
    return values[selector & 7];
}

// Evaluates (a - b) * c + d for colour and again for alpha with its own selectors. Colour
// selectors above 5 differ between a, b, c and d, hence the fallbacks. Noise is drawn only for a,
// so at most once per pass.
Color combinePass(const CombinerCycle& f, const CombinerInputs& in, const Color& combined, Noise& noise) {
    Color a = splat(0.0f);
    if (!commonColor(f.colorA, in, combined, a)) {
        a = f.colorA == 6 ? splat(1.0f) : f.colorA == 7 ? splat(noise.draw()) : splat(0.0f);
    }
    Color b = splat(0.0f);
    if (!commonColor(f.colorB, in, combined, b)) {
        b = f.colorB == 6 ? in.keyCenter : f.colorB == 7 ? splat(in.k4) : splat(0.0f);
    }
    Color c = splat(0.0f);
    if (!commonColor(f.colorC, in, combined, c)) {
        // Entry 0 is padding for selector 6, the key scale, so that colorC - 6 indexes directly: 7
        // gives the combined alpha, 13 the level-of-detail fraction and 15 k5.
        const float alphas[] = {0.0f,
                                combined.a,
                                in.texel0.a,
                                in.texel1.a,
                                in.primitive.a,
                                in.shade.a,
                                in.environment.a,
                                in.lodFraction,
                                in.primitiveLodFraction,
                                in.k5};
        c = f.colorC == 6 ? in.keyScale : (f.colorC >= 7 && f.colorC <= 15) ? splat(alphas[f.colorC - 6]) : splat(0.0f);
    }
    Color d = splat(0.0f);
    if (!commonColor(f.colorD, in, combined, d)) {
        d = f.colorD == 6 ? splat(1.0f) : splat(0.0f);
    }
    const float alphaC = f.alphaC == 0   ? in.lodFraction
                         : f.alphaC == 6 ? in.primitiveLodFraction
                                         : alphaABD(f.alphaC, in, combined);
    Color result = (a - b) * c + d;
    result.a = (alphaABD(f.alphaA, in, combined) - alphaABD(f.alphaB, in, combined)) * alphaC +
               alphaABD(f.alphaD, in, combined);
    return result;
}

// Prepares the first cycle's result for the second. When the receiver's colorC selects it as
// multiplier, a red of -0.7 stays -0.7; otherwise it wraps to about 1.31. Alpha takes the usual
// range in both cases.
Color wrapReceived(const Color& v, const CombinerCycle& receiver) {
    const bool multiplier = receiver.colorC == 0;
    const float low = multiplier ? WrapMultiplierLow : WrapLow;
    const float high = multiplier ? WrapMultiplierHigh : WrapHigh;
    return {wrap(v.r, low, high), wrap(v.g, low, high), wrap(v.b, low, high), wrap(v.a, WrapLow, WrapHigh)};
}

// Wrapping comes before clamping, so an overflow can turn dark: 1.6 wraps to about -0.41 and ends
// as 0, not 1.
Color wrapClamp(const Color& v) {
    return {saturate(wrap(v.r, WrapLow, WrapHigh)), saturate(wrap(v.g, WrapLow, WrapHigh)),
            saturate(wrap(v.b, WrapLow, WrapHigh)), saturate(wrap(v.a, WrapLow, WrapHigh))};
}

// The factor is the weight of the colour against what the target holds: 1 replaces it, 0 keeps it.
struct Blended {
    Color color;
    float factor = 1.0f;
};

struct BlenderCycle {
    std::uint32_t p, a, m, b;
};

BlenderCycle blenderCycle(std::uint32_t omL, bool first) {
    const std::uint32_t s = first ? 2 : 0;
    return {(omL >> (28 + s)) & 3, (omL >> (24 + s)) & 3, (omL >> (20 + s)) & 3, (omL >> (16 + s)) & 3};
}

struct BlenderInputs {
    Color combined;
    float shadeAlpha = 0.0f;
    Color blendColor;
    Color fogColor;

    // Selector 0 is the caller's x, since the second cycle may see the first's result there.
    // Selector 1 is the framebuffer colour, which has no value here; blend expresses it through
    // the factor, and white fills the table slot.
    Color color(std::uint32_t selector, const Color& x) const {
        const Color values[] = {x, splat(1.0f), blendColor, fogColor};
        return values[selector & 3];
    }
    float alpha(std::uint32_t selector) const {
        const float values[] = {combined.a, fogColor.a, shadeAlpha, 0.0f};
        return values[selector & 3];
    }
    static float b(std::uint32_t selector, float alpha) {
        return selector == 0 ? 1.0f - alpha : selector == 3 ? 0.0f : 1.0f;
    }

    // Blends two colours known to the program. The sum wraps at 263/255 before the division by the
    // weights: two colours of 0.8 with both weights 1 sum to 1.6, wrap to about 0.569 and give
    // about 0.284. The floor of 1/255 keeps the division defined if both weights are zero.
    Color computed(const BlenderCycle& cycle, const Color& x) const {
        const float a = alpha(cycle.a);
        const float bw = b(cycle.b, a);
        const Color sum = color(cycle.p, x) * a + color(cycle.m, x) * bw;
        const float span = 263.0f / 255.0f;
        const float divisor = std::max(a + bw, 1.0f / 255.0f);
        const auto channel = [&](float v) { return (v - span * std::floor(v / span)) / divisor; };
        return {channel(sum.r), channel(sum.g), channel(sum.b), 0.0f};
    }
};

// True when the cycle reduces to one of its inputs: p has no weight, m has no weight, or both are
// the same colour with weights that add up to 1.
bool passesThrough(const BlenderCycle& c) {
    return c.a == 3 || c.b == 3 || (c.p == c.m && c.b == 0);
}

// Splits the blender into a colour and a factor, since the framebuffer colour is not at hand. Copy
// mode returns before the fixed outputs are looked at, fill mode only after them.
Blended blend(std::uint32_t omL, std::uint32_t cycleType, std::uint32_t fixedOutput, const BlenderInputs& in) {
    const Color c = in.combined;
    const Color black = splat(0.0f);
    const bool forceBlend = (omL & ForceBlend) != 0;
    const BlenderCycle first = blenderCycle(omL, true);
    const BlenderCycle second = blenderCycle(omL, false);
    if (cycleType == 2) {
        return {c, 1.0f};
    }
    // For 1 the factor is alpha squared, so 0.5 gives 0.25. For 2 it is the product of both
    // cycles' alphas. For 3 the zero factor leaves the target's colour as it is.
    switch (fixedOutput) {
    case 1:
        return {c, c.a * c.a};
    case 2:
        return {in.color(first.p, c), in.alpha(first.a) * in.alpha(second.a)};
    case 3:
        return {black, 0.0f};
    default:
        break;
    }
    if (cycleType == 3) {
        return {c, 1.0f};
    }
    const bool twoCycle = cycleType == 1;
    Blended firstResult;
    bool passed = false;
    std::uint32_t q = 0;
    if (!twoCycle && !forceBlend) {
        firstResult = first.p == 1 ? Blended{black, 0.0f} : Blended{in.color(first.p, c), 1.0f};
    } else if (passesThrough(first)) {
        passed = true;
        // q remembers which input the first cycle hands on, so that the second cycle can name it
        // directly. An a of 3 gives p no weight, so m is the one passed. In two-cycle mode
        // firstResult is then a neutral value with factor 0.
        q = first.a == 3 ? first.m : first.p;
        const bool readsMemory = first.p == 1 || first.m == 1;
        firstResult = twoCycle || readsMemory ? Blended{black, 0.0f} : Blended{in.color(q, c), 1.0f};
    } else if (first.p == 1) {
        // The a weight belongs to p. With the framebuffer as p, an a of 0.25 gives the m colour a
        // factor of 0.75; with the framebuffer as m, the p colour gets 0.25 itself.
        firstResult = {in.color(first.m, c), 1.0f - in.alpha(first.a)};
    } else if (first.m == 1) {
        firstResult = {in.color(first.p, c), in.alpha(first.a)};
    } else {
        firstResult = {in.computed(first, c), 1.0f};
    }
    if (!twoCycle) {
        return firstResult;
    }
    const Color x = passed ? c : firstResult.color;
    if (!forceBlend) {
        return second.p == 1 ? Blended{firstResult.color, 0.0f} : Blended{in.color(second.p, x), 1.0f};
    }
    // If the first cycle handed on fog, q is 3, and a second-cycle p of 0 becomes 3, so fog is
    // read straight from the inputs.
    BlenderCycle cycle = second;
    if (passed) {
        if (second.p == 0) {
            cycle.p = q;
        } else if (second.m == 0) {
            cycle.m = q;
        }
    }
    const bool readsMemory = cycle.p == 1 || cycle.m == 1 || (passed && q == 1);
    if (passesThrough(second)) {
        return readsMemory ? Blended{firstResult.color, 0.0f}
                           : Blended{in.color(second.a == 3 ? cycle.m : cycle.p, x), 1.0f};
    }
    if (readsMemory && cycle.p == 1) {
        return {in.color(cycle.m, x), 1.0f - in.alpha(cycle.a)};
    }
    if (readsMemory && cycle.m == 1) {
        return {in.color(cycle.p, x), in.alpha(cycle.a)};
    }
    // Neither p nor m is the framebuffer at this point, so the blend is finished here and its
    // result replaces the target.
    return {in.computed(cycle, x), 1.0f};
}

// The base tolerance of 0.0005 is halved for each leading one bit of the 18-bit background depth,
// three times at most; a larger slope overrides it. The shift by 14 puts those bits at the top of
// the word, where the highest zero tells how many ones lead. A background of 0.8 gives 209714,
// which starts with binary 110, so two halvings leave 0.000125.
float decalTolerance(float background, float slope) {
    const std::uint32_t z = std::uint32_t(reference::rne(background * 262143.0f));
    const std::uint32_t inverted = ~(z << 14);
    const int highest = inverted == 0 ? -1 : 31 - std::countl_zero(inverted);
    const int exponent = std::min(std::clamp(31 - highest, 0, 7), 3);
    return std::max(0.0005f / float(1u << exponent), slope);
}

// Clamps first, then rounds to a step of the target format: 0.25 becomes 64/255 without HDR.
float quantize(float v, bool usesHDR) {
    const float units = usesHDR ? 65535.0f : 255.0f;
    return reference::rne(saturate(v) * units) / units;
}

} // namespace

const RenderParams& modelRenderParams(const RasterInputs& inputs, std::uint32_t renderIndex) {
    return inputs.renderParams.at(inputs.renderIndices.at(renderIndex).instanceIndex);
}

std::array<float, 4> modelRasterVertexPosition(const RasterInputs& inputs, std::uint32_t renderIndex,
                                               const std::array<float, 4>& position, float halfPixelOffsetX,
                                               float halfPixelOffsetY) {
    const RenderParams& rp = modelRenderParams(inputs, renderIndex);
    std::array<float, 4> p = position;
    // Without the flag, positions are in pixels and map to -1..1 with y flipped: on a framebuffer
    // 320 wide, x 240 gives 0.5. The factor w cancels the perspective division that follows, and
    // the offset below is scaled for the same reason.
    if ((rp.flags & FlagClipSpacePosition) == 0) {
        const float halfWidth = inputs.framebuffer.resolution[0] * 0.5f;
        const float halfHeight = inputs.framebuffer.resolution[1] * 0.5f;
        const float x = (p[0] - halfWidth) / halfWidth;
        const float y = (p[1] - halfHeight) / -halfHeight;
        p = {x * p[3], y * p[3], p[2] * p[3], p[3]};
    }
    p[0] += halfPixelOffsetX * p[3];
    p[1] += halfPixelOffsetY * p[3];
    // Primitive depth replaces the vertex z, so the whole triangle lies at one depth after the
    // division by w.
    if (cycleTypeOf(rp) != 2 && (rp.omL & DepthSourcePrimitive) != 0) {
        const RDPParams& rdp = inputs.rdpParams.at(inputs.renderIndices.at(renderIndex).instanceIndex);
        p[2] = rdp.primDepth[0] * p[3];
    }
    return p;
}

// A rejection returns the pixel before written is set, which tells modelRasterDraw to touch
// neither depth nor colour.
RasterModelPixel modelRasterPixel(const RasterInputs& inputs, std::uint32_t renderIndex,
                                  const RasterModelFragment& fragment) {
    const RenderIndices& indices = inputs.renderIndices.at(renderIndex);
    const RenderParams& rp = inputs.renderParams.at(indices.instanceIndex);
    const RDPParams& rdp = inputs.rdpParams.at(indices.instanceIndex);
    const FramebufferParams& fb = inputs.framebuffer;
    const std::uint32_t cycleType = cycleTypeOf(rp);
    const bool copyCycle = cycleType == 2;
    const float units = (rp.flags & FlagHDR) != 0 ? 65535.0f : 255.0f;
    RasterModelPixel pixel;

    // Culling is decided here because modelUberOptions does not set the pipeline's culling option.
    if (!copyCycle && (rp.flags & FlagCulling) != 0 && fragment.frontFacing) {
        return pixel;
    }
    Color shade = fragment.smoothColor;
    // Flat shading replaces only red, green and blue; alpha stays interpolated.
    if ((rp.flags & FlagSmoothShading) == 0) {
        shade = {fragment.flatColor.r, fragment.flatColor.g, fragment.flatColor.b, fragment.smoothColor.a};
    }
    // Seeded once per fragment and shared by both combiner passes and the alpha compare, so a draw
    // in an earlier step shifts the later ones.
    Noise noise{reference::teaEncrypt(inputs.frame.frameCount, indices.instanceIndex * fragment.y * fragment.x, 16)[1]};

    const float z = fragment.z;
    const bool noNearClipping = (rp.flags & FlagNoNearClipping) != 0;
    // The uber options set NoN, which turns the pipeline's depth clipping off, so the far and near
    // limits are applied here.
    if (z > 1.0f || (!noNearClipping && z < 0.0f)) {
        return pixel;
    }
    // Mode 3 is decal: the fragment survives only near the background depth. The slope is the
    // primitive's own delta when depth comes from the primitive, otherwise the measured one times
    // the resolution scale.
    if (((rp.omL >> 10) & 3) == 3) {
        const float background = inputs.backgroundDepth;
        const float slope =
            (rp.omL & DepthSourcePrimitive) != 0 ? rdp.primDepth[1] : fragment.depthSlope * fb.resolutionScale[1];
        const float tested = noNearClipping ? std::max(z, 0.0f) : z;
        if (std::abs(tested - background) > decalTolerance(background, slope)) {
            return pixel;
        }
    }

    std::array<float, 2> uvSnapped = fragment.uv;
    if ((rp.flags & FlagUnsnapped) == 0) {
        // Moves the coordinate back to the start of its block of target pixels. With a scale of 4
        // and no misalignment, x 10 lies 2 pixels into its block, so u loses twice its x
        // derivative.
        const float scale = fb.resolutionScale[1];
        const float shifted[2] = {float(fragment.x) + fb.horizontalMisalignment, float(fragment.y)};
        const float derivative[2] = {fragment.uvDdx[0], fragment.uvDdy[1]};
        for (int i = 0; i < 2; ++i) {
            const float within = shifted[i] - scale * std::floor(shifted[i] / scale);
            uvSnapped[i] = fragment.uv[i] - within * derivative[i];
        }
    }

    RasterModelTexelInputs texelInputs;
    texelInputs.rp = rp;
    texelInputs.rdp = rdp;
    texelInputs.rdpTileIndex = indices.rdpTileIndex;
    texelInputs.rdpTileCount = indices.rdpTileCount;
    texelInputs.uv = fragment.uv;
    texelInputs.uvSnapped = uvSnapped;
    texelInputs.uvDdx = fragment.uvDdx;
    texelInputs.uvDdy = fragment.uvDdy;
    texelInputs.resolutionScale = fb.resolutionScale[1];
    const RasterModelTexels texels = modelFetchTexels(texelInputs, inputs);

    CombinerInputs in;
    in.texel0 = texels.texel0;
    in.texel1 = texels.texel1;
    in.primitive = fromArray(rdp.primColor);
    in.shade = shade;
    in.environment = fromArray(rdp.envColor);
    in.keyCenter = rgb(rdp.keyCenter);
    in.keyScale = rgb(rdp.keyScale);
    in.k4 = float(rdp.convertK[4]) / 255.0f;
    in.k5 = float(rdp.convertK[5]) / 255.0f;
    in.lodFraction = texels.lodFraction;
    in.primitiveLodFraction = rdp.primLOD[0];

    Color combined;
    float compareAlpha = 0.0f;
    if (copyCycle) {
        combined = {saturate(in.texel0.r), saturate(in.texel0.g), saturate(in.texel0.b), saturate(in.texel0.a)};
        compareAlpha = combined.a;
    } else {
        // One-cycle mode runs on the second cycle's fields, so they are decoded for both modes.
        const CombinerCycle second = combinerCycle(rp.ccL, rp.ccH, false);
        if (cycleType == 1) {
            const Color first = combinePass(combinerCycle(rp.ccL, rp.ccH, true), in, splat(0.0f), noise);
            CombinerInputs swapped = in;
            // In the second cycle the selectors for texel 0 and texel 1 trade meanings.
            std::swap(swapped.texel0, swapped.texel1);
            combined = wrapClamp(combinePass(second, swapped, wrapReceived(first, second), noise));
            // In two-cycle mode the alpha compare looks at the first cycle's alpha, not at the
            // final one.
            compareAlpha = wrapClamp(first).a;
        } else {
            combined = wrapClamp(combinePass(second, in, splat(0.0f), noise));
            compareAlpha = combined.a;
        }
    }

    const std::uint32_t alphaCompare = rp.omL & 3;
    // Mode 1 has a fixed threshold, and an equal alpha passes. Mode 3 below draws a random one,
    // which takes noise after the combiner has.
    if (alphaCompare == 1 && compareAlpha < rdp.blendColor[3]) {
        return pixel;
    }
    if (alphaCompare == 3 && compareAlpha < noise.draw()) {
        return pixel;
    }
    // Coverage counts in steps of the target format, 8 when full. Scaled by alpha, less than one
    // step drops the fragment: alpha 0.1 gives 0.8 steps and is dropped, 0.2 gives 1.6 and stays.
    const float coverage = 8.0f / units * ((rp.omL & CoverageTimesAlpha) != 0 ? combined.a : 1.0f);
    if (coverage < 1.0f / units) {
        return pixel;
    }

    BlenderInputs blenderInputs{combined, shade.a, fromArray(rdp.blendColor), fromArray(rdp.fogColor)};
    const Blended blended = blend(rp.omL, cycleType, (rp.flags >> 5) & 3, blenderInputs);

    const float full = 7.0f / units;
    // The output alpha carries coverage, not the combiner's alpha. Selector 0 caps it at 7 steps,
    // 1 leaves up to 8, 2 writes 7 and 3 writes 0.
    const float alphas[] = {std::min(coverage, full), coverage, full, 0.0f};
    Color color = blended.color;
    color.a = alphas[(rp.omL >> 8) & 3];
    // Zero means no highlight. Red sits in the top byte and the low byte is the mix weight; the
    // coverage in alpha is kept.
    if (indices.highlightColor != 0) {
        const std::uint32_t h = indices.highlightColor;
        const float hr = float((h >> 24) & 0xFF) / 255.0f;
        const float hg = float((h >> 16) & 0xFF) / 255.0f;
        const float hb = float((h >> 8) & 0xFF) / 255.0f;
        const float ha = float(h & 0xFF) / 255.0f;
        color = {lerp(color.r, hr, ha), lerp(color.g, hg, ha), lerp(color.b, hb, ha), color.a};
    }
    if (inputs.frame.viewUbershaders != 0) {
        color = {lerp(color.r, 1.0f, 0.5f), lerp(color.g, 0.0f, 0.5f), lerp(color.b, 0.0f, 0.5f), color.a};
    }
    pixel.written = true;
    pixel.color = color;
    // Only a blender that reads the framebuffer hands out its factor; otherwise pixel.blend keeps
    // its default.
    if (!copyCycle && blenderReadsMemory(rp.omL, rp.omH)) {
        pixel.blend.a = blended.factor;
    }
    return pixel;
}

// The prefill is quantized like a written pixel, so blending starts from values the target format
// can hold.
RasterModelTarget::RasterModelTarget(const RasterTargetDesc& desc)
    : width(desc.width), height(desc.height), usesHDR(desc.usesHDR) {
    const RenderColor& c = desc.prefillColor;
    const Color prefill = {quantize(c.r, usesHDR), quantize(c.g, usesHDR), quantize(c.b, usesHDR),
                           quantize(c.a, usesHDR)};
    colors.assign(std::size_t(width) * height, prefill);
    depths.assign(std::size_t(width) * height, desc.prefillDepth);
}

// Alpha blending stays on because a factor of 1 makes it a plain replacement, and NoN because
// modelRasterPixel applies the depth limits itself. Only the depth and coverage options depend on
// the draw.
RasterPipelineOptions modelUberOptions(const RenderParams& rp) {
    RasterPipelineOptions options;
    options.alphaBlend = true;
    options.NoN = true;
    options.zCmp = rasterDepthCompare(rp.omL, rp.omH);
    options.zUpd = rasterDepthUpdate(rp.omL, rp.omH);
    options.cvgAdd = rasterCoverageAdd(rp.omL);
    return options;
}

namespace {

// A triangle in window coordinates (y down) with what it interpolates.
struct WindowVertex {
    float x, y, z, invW;
    std::array<float, 2> uv;
    Color color;
};

struct Varyings {
    float z;
    std::array<float, 2> uv;
    Color color;
};

// The triangle's plane through screen-space barycentrics, perspective-correct but for depth.
Varyings interpolate(const WindowVertex (&v)[3], float px, float py) {
    // Dividing by the signed double area makes the weights add up to 1 for either winding. covers
    // has to reject a zero area first. Points outside the triangle extrapolate, which the
    // derivative samples rely on.
    const float area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    const auto edge = [&](const WindowVertex& a, const WindowVertex& b) {
        return ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / area;
    };
    const float b0 = edge(v[1], v[2]);
    const float b1 = edge(v[2], v[0]);
    const float b2 = edge(v[0], v[1]);
    // Weighting by 1/w and dividing by the sum corrects uv and colour for perspective. z is
    // already divided by w and linear on screen, so it takes the plain weights.
    const float w[3] = {b0 * v[0].invW, b1 * v[1].invW, b2 * v[2].invW};
    const float sum = w[0] + w[1] + w[2];
    Varyings out;
    out.z = b0 * v[0].z + b1 * v[1].z + b2 * v[2].z;
    for (int i = 0; i < 2; ++i) {
        out.uv[i] = (w[0] * v[0].uv[i] + w[1] * v[1].uv[i] + w[2] * v[2].uv[i]) / sum;
    }
    out.color = (v[0].color * w[0] + v[1].color * w[1] + v[2].color * w[2]) * (1.0f / sum);
    return out;
}

// Whether the pixel centre lies inside, edges shared with a neighbour going to the triangle whose
// edge is a top or left edge.
bool covers(const WindowVertex (&v)[3], float px, float py) {
    const float area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    if (area == 0.0f) {
        return false;
    }
    // Swapping the last two vertices gives either winding a positive area, so inside means e >= 0
    // on all three edges.
    const int order[3] = {0, area > 0.0f ? 1 : 2, area > 0.0f ? 2 : 1};
    for (int i = 0; i < 3; ++i) {
        const WindowVertex& a = v[order[i]];
        const WindowVertex& b = v[order[(i + 1) % 3]];
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float e = dx * (py - a.y) - dy * (px - a.x);
        // With y down and this order, a top edge is level and runs right, and a left edge runs up.
        // A centre exactly on a shared edge is thus drawn by one triangle, not twice or not at
        // all.
        if (e < 0.0f || (e == 0.0f && !((dy == 0.0f && dx > 0.0f) || dy < 0.0f))) {
            return false;
        }
    }
    return true;
}

} // namespace

void modelRasterDraw(RasterModelTarget& target, const RasterInputs& inputs, const std::vector<RasterDraw>& draws,
                     const RasterPipelineOptions& options) {
    const float width = float(target.width);
    const float height = float(target.height);
    for (const RasterDraw& call : draws) {
        // Vertices left over after the last full triple are ignored, and an empty list runs no
        // pass.
        for (std::size_t first = 0; first + 2 < call.vertices.size(); first += 3) {
            WindowVertex v[3];
            for (int i = 0; i < 3; ++i) {
                const RasterVertex& vertex = call.vertices[first + i];
                const std::array<float, 4> p = modelRasterVertexPosition(inputs, call.renderIndex, vertex.position);
                // Triangles are not clipped here, so the mapping needs a positive w at each
                // vertex.
                const float invW = 1.0f / p[3];
                v[i] = {(p[0] * invW + 1.0f) * 0.5f * width,
                        (1.0f - p[1] * invW) * 0.5f * height,
                        p[2] * invW,
                        invW,
                        vertex.uv,
                        {vertex.color[0], vertex.color[1], vertex.color[2], vertex.color[3]}};
            }
            // Clockwise on screen (y down) faces the viewer.
            const float area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
            const bool frontFacing = area > 0.0f;
            for (std::uint32_t y = 0; y < target.height; ++y) {
                for (std::uint32_t x = 0; x < target.width; ++x) {
                    const float px = float(x) + 0.5f;
                    const float py = float(y) + 0.5f;
                    if (!covers(v, px, py)) {
                        continue;
                    }
                    // Derivatives of the quad's top-left pixel, as coarse derivatives give them.
                    const float qx = float(x & ~1u) + 0.5f;
                    const float qy = float(y & ~1u) + 0.5f;
                    const Varyings here = interpolate(v, px, py);
                    const Varyings corner = interpolate(v, qx, qy);
                    const Varyings right = interpolate(v, qx + 1.0f, qy);
                    const Varyings below = interpolate(v, qx, qy + 1.0f);
                    RasterModelFragment fragment;
                    fragment.x = x;
                    fragment.y = y;
                    fragment.z = here.z;
                    fragment.depthSlope = std::abs(right.z - corner.z) + std::abs(below.z - corner.z);
                    fragment.uv = here.uv;
                    fragment.uvDdx = {right.uv[0] - corner.uv[0], right.uv[1] - corner.uv[1]};
                    fragment.uvDdy = {below.uv[0] - corner.uv[0], below.uv[1] - corner.uv[1]};
                    fragment.smoothColor = here.color;
                    fragment.flatColor = v[0].color;
                    fragment.frontFacing = frontFacing;
                    const RasterModelPixel pixel = modelRasterPixel(inputs, call.renderIndex, fragment);
                    // A rejected fragment leaves before the depth write, so it cannot hide later
                    // ones.
                    if (!pixel.written) {
                        continue;
                    }
                    // Depth clamping stands in for clipping, so depth is tested and stored clamped.
                    const float depth = saturate(here.z);
                    float& stored = target.depth(x, y);
                    if (options.zCmp && !(depth < stored)) {
                        continue;
                    }
                    if (options.zUpd) {
                        stored = depth;
                    }
                    Color& dst = target.color(x, y);
                    const float f = options.alphaBlend ? pixel.blend.a : 1.0f;
                    // Quantizing on each write makes the next triangle blend with a stored value,
                    // as on a real target. A source of 1 over 0 with factor 0.25 stores 64/255
                    // without HDR.
                    const auto mix = [&](float src, float old) {
                        return quantize(src * f + old * (1.0f - f), target.usesHDR);
                    };
                    // Alpha is not weighted by the factor. Under cvgAdd the coverage adds up, and
                    // quantize clamps the sum at 1.
                    const float alpha = options.cvgAdd ? pixel.color.a + dst.a : pixel.color.a;
                    dst = {mix(pixel.color.r, dst.r), mix(pixel.color.g, dst.g), mix(pixel.color.b, dst.b),
                           quantize(alpha, target.usesHDR)};
                }
            }
        }
    }
}

} // namespace Vaelo::testing
