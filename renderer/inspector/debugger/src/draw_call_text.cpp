/*
 * Turns the recorded state of a draw call into text for display: packed mode words, combiner and
 * blender settings, tiles, vertices and matrices. Packed words are cut into small fields, the
 * fields are looked up in name tables, and the result becomes a string or a list of lines with an
 * indent level. The colour combiner takes an extra step, mapping slot-specific selectors to one
 * shared numbering before naming them. The low mode word also runs through an analysis of the
 * blender, whose result is printed after the plain fields. Nothing is kept between calls, so the
 * functions can be called in any order.
 */
#include "vaelo/draw_call_text.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "vaelo/color_conversions.h"
#include "vaelo/draw_call.h"
#include "vaelo/draw_data.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/load_operation.h"
#include "vaelo/matrix_group.h"

namespace Vaelo {
namespace {

// printf into a string. Only this file's own format strings come here; recorded data is always
// an argument. Checked as the C library's C99 vsnprintf formats (gnu_printf: on Windows
// mingw-w64's own, not the system's, which knows no "%zu").
std::string formatText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// vsnprintf returns the length the complete text would have had, not what it stored. The length is
// therefore capped at 511, the most the buffer can hold beside its terminator: a 600 character
// result comes back as its first 511 characters. A negative length signals a formatting error and
// gives an empty string.
std::string formatText(const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    if (length < 0) {
        return {};
    }
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof(buffer) - 1));
}

// Takes the lowest bit and a width, not a first and last bit. fieldBits(0x00300000, 20, 2) is 3.
// The width must stay below 32, because a shift by 32 is undefined.
std::uint32_t fieldBits(std::uint32_t word, std::uint32_t first, std::uint32_t count) {
    return (word >> first) & ((1u << count) - 1);
}

std::uint32_t bit(std::uint32_t word, std::uint32_t index) {
    return (word >> index) & 1;
}

// The table's size is deduced from the array itself, so adding a name widens the accepted range
// without another edit. An index past the end gives "Unknown".
template <std::size_t N> std::string tableName(const char* const (&names)[N], std::uint32_t index) {
    return index < N ? names[index] : "Unknown";
}

// The number is shown as signed, so 0xFFFFFFFF reads "Unknown (-1)".
std::string unknown(std::uint32_t value) {
    return formatText("Unknown (%d)", static_cast<int>(value));
}

// A label and the name that follows it on the same line.
std::string named(const char* label, const std::string& name) {
    return std::string(label) + " " + name;
}

// Two of the value's bits are fraction, hence the factor 0.25: a raw 130 prints as "130 (32.50)".
std::string coordinateLine(const char* label, std::uint16_t value) {
    return formatText("%s %u (%0.2f)", label, value, value * 0.25f);
}

// The four tile coordinates in 10.2 fixed point, raw and in texels.
void appendCoordinates(TextLines& lines, std::uint32_t indent, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                       std::uint16_t lrt) {
    lines.push_back({indent, coordinateLine("Upper left S", uls)});
    lines.push_back({indent, coordinateLine("Upper left T", ult)});
    lines.push_back({indent, coordinateLine("Lower right S", lrs)});
    lines.push_back({indent, coordinateLine("Lower right T", lrt)});
}

// The tile state both a load operation and a texture tile print.
void appendTileState(TextLines& lines, std::uint32_t indent, const TileDescriptor& tile) {
    // The caller chooses the indent: loadOperationLines nests these lines at 1 under its "Tile"
    // heading, while textureTileLines puts them at 0.
    lines.push_back({indent, named("Addressing S", addressingName(tile.cms))});
    lines.push_back({indent, named("Addressing T", addressingName(tile.cmt))});
    lines.push_back({indent, formatText("Mask S %u", tile.masks)});
    lines.push_back({indent, formatText("Mask T %u", tile.maskt)});
    lines.push_back({indent, formatText("Shift S %u", tile.shifts)});
    lines.push_back({indent, formatText("Shift T %u", tile.shiftt)});
    appendCoordinates(lines, indent, tile.uls, tile.ult, tile.lrs, tile.lrt);
    lines.push_back({indent, named("Color format:", imageFormatName(tile.fmt))});
    lines.push_back({indent, named("Pixel size:", pixelSizeName(tile.siz))});
    lines.push_back({indent, formatText("Line %u", tile.line)});
    lines.push_back({indent, formatText("TMEM %u", tile.tmem)});
    lines.push_back({indent, formatText("Palette %u", tile.palette)});
}

// Taking the array by reference keeps its length in the type, so an array of another size does not
// compile. The overload below does the same for std::array, which lets constantLines pass either
// kind.
std::string color4(const char* label, const float (&color)[4]) {
    return formatText("%s %f %f %f %f", label, color[0], color[1], color[2], color[3]);
}

std::string color4(const char* label, const std::array<float, 4>& color) {
    return formatText("%s %f %f %f %f", label, color[0], color[1], color[2], color[3]);
}

// The four inputs of a combiner cycle with their names.
std::string combinerFormula(const std::string (&names)[4], const std::uint32_t (&raw)[4]) {
    // Writes (A - B) * C + D with the raw selector after each name, for example "(C_TEXEL0(1) -
    // C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)". The raw number stays visible because several
    // selectors can share one name, as the many values that mean zero do.
    return "(" + names[0] + formatText("(%u) - ", raw[0]) + names[1] + formatText("(%u)) * ", raw[1]) + names[2] +
           formatText("(%u) + ", raw[2]) + names[3] + formatText("(%u)", raw[3]);
}

} // namespace

// The argument is a bit position in the change word that changedAttributeNames walks. Positions
// without a case, such as 3 or 10, give "Unknown".
std::string drawAttributeName(std::uint32_t attribute) {
    switch (attribute) {
    case 0:
        return "Zero";
    case 1:
        return "UID";
    case 2:
        return "Tris";
    case 5:
        return "Scissor";
    case 7:
        return "Combine";
    case 8:
        return "Texture";
    case 9:
        return "OtherMode";
    case 11:
        return "GeometryMode";
    case 12:
        return "PrimColor";
    case 13:
        return "EnvColor";
    case 14:
        return "FogColor";
    case 15:
        return "FillColor";
    case 16:
        return "BlendColor";
    case 18:
        return "Lights";
    case 26:
        return "Extended";
    default:
        return "Unknown";
    }
}

// Names come out in ascending bit order: 0x180 has bits 7 and 8 set and gives "Combine", then
// "Texture". A set bit without a name still adds an "Unknown" entry, so that text can occur more
// than once. Bits 28 to 31 are not looked at.
std::vector<std::string> changedAttributeNames(std::uint32_t word) {
    std::vector<std::string> names;
    for (std::uint32_t attribute = 0; attribute <= 27; attribute++) {
        if (bit(word, attribute) != 0) {
            names.push_back(drawAttributeName(attribute));
        }
    }
    return names;
}

// Maps a selector to its position in the name table of colorCombinerInputName. Values 0 to 5 mean
// the same in each slot, but from 6 up the meaning depends on the slot: 7 becomes 16 (C_NOISE) in
// slot 0, 17 (C_K4) in slot 1, 8 (C_COMBINED_ALPHA) in slot 2 and 20 (C_ZERO) in the last.
std::uint32_t normalizeColorCombinerInput(std::uint32_t slot, std::uint32_t raw) {
    if (raw <= 5) {
        return raw;
    }
    switch (slot) {
    case 0:
        return raw == 6 ? 19 : raw == 7 ? 16 : 20;
    case 1:
        return raw == 6 ? 6 : raw == 7 ? 17 : 20;
    case 2: {
        // Holds the results for raw values 6 to 15, hence the subtraction below; smaller values
        // have already returned. Raw 13 reads entry 7 and gives 14, C_LOD_FRACTION. Larger values
        // stand for zero.
        static constexpr std::uint32_t inputs[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
        return raw <= 15 ? inputs[raw - 6] : 20;
    }
    default:
        return raw == 6 ? 19 : 20;
    }
}

std::string colorCombinerInputName(std::uint32_t normalized) {
    // A name's position is its normalized number, so entries must not be reordered without
    // changing the numbers returned by normalizeColorCombinerInput.
    static constexpr const char* names[] = {"C_COMBINED",
                                            "C_TEXEL0",
                                            "C_TEXEL1",
                                            "C_PRIMITIVE",
                                            "C_SHADE",
                                            "C_ENVIRONMENT",
                                            "C_KEY_CENTER",
                                            "C_KEY_SCALE",
                                            "C_COMBINED_ALPHA",
                                            "C_TEXEL0_ALPHA",
                                            "C_TEXEL1_ALPHA",
                                            "C_PRIMITIVE_ALPHA",
                                            "C_SHADE_ALPHA",
                                            "C_ENV_ALPHA",
                                            "C_LOD_FRACTION",
                                            "C_PRIM_LOD_FRAC",
                                            "C_NOISE",
                                            "C_K4",
                                            "C_K5",
                                            "C_ONE",
                                            "C_ZERO"};
    return normalized < std::size(names) ? names[normalized] : "C_UNKNOWN";
}

// The slots share one table except for slot 2, the multiplier, where 0 and 6 select LOD fractions
// instead of the combined alpha and one. These two cases have to be caught before the table is
// read.
std::string alphaCombinerInputName(std::uint32_t slot, std::uint32_t raw) {
    static constexpr const char* names[] = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                            "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
    if (slot == 2) {
        if (raw == 0) {
            return "A_LOD_FRACTION";
        }
        if (raw == 6) {
            return "A_PRIM_LOD_FRAC";
        }
    }
    return raw < std::size(names) ? names[raw] : "A_UNKNOWN";
}

// Cycle 0 selects the first cycle's fields and any other value the second's. The four inputs are
// spread over both words and are 4, 4, 5 and 3 bits wide. With combineL 0x00121824 and combineH
// 0xFF33FFFF, the first cycle reads 1, 15, 4 and 7, which is texel 0 times shade.
std::string colorCombinerText(std::uint32_t combineL, std::uint32_t combineH, std::uint32_t cycle) {
    const bool first = cycle == 0;
    const std::uint32_t raw[4] = {first ? fieldBits(combineL, 20, 4) : fieldBits(combineL, 5, 4),
                                  first ? fieldBits(combineH, 28, 4) : fieldBits(combineH, 24, 4),
                                  first ? fieldBits(combineL, 15, 5) : fieldBits(combineL, 0, 5),
                                  first ? fieldBits(combineH, 15, 3) : fieldBits(combineH, 6, 3)};
    std::string names[4];
    for (std::uint32_t slot = 0; slot < 4; slot++) {
        // The name comes from the normalized number, while the raw one is kept for printing beside
        // it.
        names[slot] = colorCombinerInputName(normalizeColorCombinerInput(slot, raw[slot]));
    }
    return combinerFormula(names, raw);
}

// All alpha selectors are 3 bits wide. The first cycle takes them from both words, the second from
// combineH alone. With combineL 0x00121824 and combineH 0xFF33FFFF, the first cycle gives
// "(A_TEXEL0(1) - A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)".
std::string alphaCombinerText(std::uint32_t combineL, std::uint32_t combineH, std::uint32_t cycle) {
    const bool first = cycle == 0;
    const std::uint32_t raw[4] = {first ? fieldBits(combineL, 12, 3) : fieldBits(combineH, 21, 3),
                                  first ? fieldBits(combineH, 12, 3) : fieldBits(combineH, 3, 3),
                                  first ? fieldBits(combineL, 9, 3) : fieldBits(combineH, 18, 3),
                                  first ? fieldBits(combineH, 9, 3) : fieldBits(combineH, 0, 3)};
    std::string names[4];
    for (std::uint32_t slot = 0; slot < 4; slot++) {
        names[slot] = alphaCombinerInputName(slot, raw[slot]);
    }
    return combinerFormula(names, raw);
}

// P and M choose colours and share a table; A and B choose weights and each has its own. The same
// number can thus differ by input: 0 is CC_ALPHA for A but ONE_MINUS_A for B. The numeric tests in
// analyzeBlenderEmulation rely on these positions.
std::string blenderInputName(BlenderInput input, std::uint32_t raw) {
    static constexpr const char* colors[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    static constexpr const char* alphas[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    static constexpr const char* factors[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    switch (input) {
    case BlenderInput::P:
    case BlenderInput::M:
        return tableName(colors, raw);
    case BlenderInput::A:
        return tableName(alphas, raw);
    case BlenderInput::B:
        return tableName(factors, raw);
    }
    return "Unknown";
}

// Decodes both blender cycles and decides whether they count as simple or need one of two
// approximations. It first finds how many cycles run, then classifies each computed cycle, and
// last combines those flags. For example, 0x00504000 in two-cycle mode mixes with the framebuffer
// in both cycles and ends as not simple with approximation 1.
BlenderEmulation analyzeBlenderEmulation(std::uint32_t otherModeL, std::uint32_t otherModeH) {
    BlenderEmulation blender;
    for (std::uint32_t cycle = 0; cycle < 2; cycle++) {
        // Each input owns four bits of the upper half word: the first cycle has the upper two and
        // the second the lower two. P of the first cycle is therefore at bits 30 to 31 and P of
        // the second at bits 28 to 29.
        const std::uint32_t shift = cycle == 0 ? 2 : 0;
        blender.p[cycle] = fieldBits(otherModeL, 28 + shift, 2);
        blender.a[cycle] = fieldBits(otherModeL, 24 + shift, 2);
        blender.m[cycle] = fieldBits(otherModeL, 20 + shift, 2);
        blender.b[cycle] = fieldBits(otherModeL, 16 + shift, 2);
    }
    const std::uint32_t cycleType = fieldBits(otherModeH, 20, 2);
    // Cycle types other than one-cycle and two-cycle use no blender cycles at all.
    blender.used = cycleType == DrawCall::cycleTwo ? 2 : cycleType == DrawCall::cycleOne ? 1 : 0;
    const bool forceBlend = bit(otherModeL, 14) != 0;
    // Without the force bit the last used cycle is not computed, so 2 becomes 1 and 1 becomes 0.
    // The max keeps an unused blender at 0 instead of -1.
    blender.computed = forceBlend ? blender.used : std::max(blender.used - 1, 0);
    // With nothing to compute, the per-cycle flags keep their initial values; the selectors are
    // already filled in and can still be printed.
    if (blender.computed == 0) {
        blender.simple = true;
        return blender;
    }

    // A cycle passes its first input through when its second input has no weight, or when it
    // mixes one colour with itself; any other B lets the weighted sum exceed 1.
    for (std::uint32_t cycle = 0; cycle < static_cast<std::uint32_t>(blender.computed); cycle++) {
        const std::uint32_t p = blender.p[cycle];
        const std::uint32_t a = blender.a[cycle];
        const std::uint32_t m = blender.m[cycle];
        const std::uint32_t b = blender.b[cycle];
        // Selector 3 is ZERO in both weight tables.
        if (a == 3 || b == 3) {
            blender.passthrough[cycle] = true;
        } else if (b == 0) {
            // With B as one minus A the weights add up to 1, so mixing a colour with itself
            // returns it: 0.25 * c + 0.75 * c = c.
            blender.passthrough[cycle] = p == m;
        } else {
            blender.overflow[cycle] = true;
        }
        // Selector 1 is FRAMEBUFFER_COLOR for both P and M.
        blender.usesFramebuffer[cycle] = p == 1 || m == 1;
    }

    // A single computed cycle stops being simple only when it can overflow and also reads the
    // framebuffer; either one alone is accepted.
    if (blender.computed == 1) {
        blender.simple = !(blender.overflow[0] && blender.usesFramebuffer[0]);
        return blender;
    }
    // With two cycles, the first may read the framebuffer only if it passes its input through. The
    // second is held to the same rule as a single cycle.
    blender.simple = !((blender.usesFramebuffer[0] && !blender.passthrough[0]) ||
                       (blender.overflow[1] && blender.usesFramebuffer[1]));
    if (!blender.simple) {
        const bool memoryBoth = blender.m[0] == 1 && blender.m[1] == 1;
        const bool oneMinusBoth = blender.b[0] == 0 && blender.b[1] == 0;
        // The narrow pattern has to be tested first, since whatever matches it also matches the
        // wider one below. The first needs CC_OR_BLENDER weighted by CC_ALPHA in both cycles; the
        // second leaves the A inputs open and lets the first cycle's P be anything but the
        // framebuffer. If neither fits, approximation keeps its initial value.
        if (memoryBoth && oneMinusBoth && blender.p[0] == 0 && blender.p[1] == 0 && blender.a[0] == 0 &&
            blender.a[1] == 0) {
            blender.approximation = 1;
        } else if (memoryBoth && oneMinusBoth && blender.p[1] == 0 && blender.p[0] != 1) {
            blender.approximation = 2;
        }
    }
    return blender;
}

// Both cycles are listed even when fewer are used or computed; the two counts at the top tell
// which of them matter. The approximation and the per-cycle flags appear only for a blender that
// is not simple.
TextLines blenderEmulationLines(const BlenderEmulation& blender) {
    TextLines lines;
    lines.push_back({0, formatText("Blender cycles used: %d", blender.used)});
    lines.push_back({0, formatText("Blender cycles computed: %d", blender.computed)});
    lines.push_back({0, formatText("Blender simple emulation: %d", blender.simple ? 1 : 0)});
    if (!blender.simple) {
        lines.push_back({0, formatText("Blender approximation: %d", blender.approximation)});
    }
    for (std::uint32_t cycle = 0; cycle < 2; cycle++) {
        const std::string p = blenderInputName(BlenderInput::P, blender.p[cycle]);
        const std::string m = blenderInputName(BlenderInput::M, blender.m[cycle]);
        const std::string a = blenderInputName(BlenderInput::A, blender.a[cycle]);
        const std::string b = blenderInputName(BlenderInput::B, blender.b[cycle]);
        lines.push_back({0, formatText("Cycle #%d:", static_cast<int>(cycle))});
        lines.push_back({1, "P: " + p});
        lines.push_back({1, "M: " + m});
        lines.push_back({1, "A: " + a});
        lines.push_back({1, "B: " + b});
        std::string formula = "Color = (" + p + " * " + a + " + " + m + " * " + b + ")";
        // Only the last computed cycle is shown with the division by the sum of the weights. With
        // two computed cycles that is cycle 1; with none the right side is -1 and neither cycle
        // matches.
        if (static_cast<std::int32_t>(cycle) == blender.computed - 1) {
            formula += " / (" + a + " + " + b + ")";
        }
        lines.push_back({1, formula});
        if (!blender.simple) {
            lines.push_back({1, formatText("Passthrough: %d", blender.passthrough[cycle] ? 1 : 0)});
            lines.push_back({1, formatText("Numerator can overflow: %d", blender.overflow[cycle] ? 1 : 0)});
            lines.push_back({1, formatText("Uses framebuffer color: %d", blender.usesFramebuffer[cycle] ? 1 : 0)});
        }
    }
    return lines;
}

// The high word is needed too, because the blender analysis reads the cycle type from it. A low
// word of 0x00504A50 gives G_AC_NONE, CVG_DST_FULL and ZMODE_XLU, with Z compare on, Z update off
// and the blender forced.
TextLines otherModeLowLines(std::uint32_t otherModeL, std::uint32_t otherModeH) {
    // These tables are indexed directly by two-bit fields, so each must keep four entries,
    // including the placeholder for the value without a mode name.
    static constexpr const char* alphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
    static constexpr const char* coverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
    static constexpr const char* zModes[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
    TextLines lines;
    lines.push_back({0, std::string("Alpha compare: ") + alphaCompare[fieldBits(otherModeL, 0, 2)]});
    lines.push_back({0, std::string("Coverage destination: ") + coverage[fieldBits(otherModeL, 8, 2)]});
    lines.push_back({0, formatText("Coverage multiply alpha: %d", bit(otherModeL, 12))});
    lines.push_back({0, formatText("Alpha coverage select: %d", bit(otherModeL, 13))});
    lines.push_back({0, formatText("Color on coverage: %d", bit(otherModeL, 7))});
    lines.push_back({0, formatText("Anti-aliasing enabled: %d", bit(otherModeL, 3))});
    lines.push_back({0, bit(otherModeL, 2) != 0 ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL"});
    lines.push_back({0, formatText("Z compare: %d", bit(otherModeL, 4))});
    lines.push_back({0, formatText("Z update: %d", bit(otherModeL, 5))});
    lines.push_back({0, std::string("Z mode: ") + zModes[fieldBits(otherModeL, 10, 2)]});
    lines.push_back({0, formatText("Force blender: %d", bit(otherModeL, 14))});
    // The blender lines are built as a list of their own and appended at the same indent, so they
    // follow on from the fields above.
    const TextLines blender = blenderEmulationLines(analyzeBlenderEmulation(otherModeL, otherModeH));
    lines.insert(lines.end(), blender.begin(), blender.end());
    return lines;
}

// For example, 0x00082C00 reads as G_CYC_1CYCLE, G_TF_BILERP, G_TT_NONE and G_TP_PERSP. The
// four-entry tables match the two-bit fields that index them, so no range check is needed; a table
// with fewer entries would be read past its end.
TextLines otherModeHighLines(std::uint32_t otherModeH) {
    static constexpr const char* cycles[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static constexpr const char* filters[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static constexpr const char* details[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL",
                                              "G_TD_SHARPEN | G_TD_DETAIL"};
    static constexpr const char* luts[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static constexpr const char* alphaDithers[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static constexpr const char* rgbDithers[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    TextLines lines;
    lines.push_back({0, named("Cycle type:", cycles[fieldBits(otherModeH, 20, 2)])});
    lines.push_back({0, named("Texture filtering:", filters[fieldBits(otherModeH, 12, 2)])});
    lines.push_back({0, named("Texture detail:", details[fieldBits(otherModeH, 17, 2)])});
    lines.push_back({0, named("Texture LUT:", luts[fieldBits(otherModeH, 14, 2)])});
    lines.push_back({0, named("Alpha Dither:", alphaDithers[fieldBits(otherModeH, 4, 2)])});
    lines.push_back({0, named("RGB Dither:", rgbDithers[fieldBits(otherModeH, 6, 2)])});
    lines.push_back({0, bit(otherModeH, 8) != 0 ? "Combiner key: G_CK_KEY" : "Combiner key: G_CK_NONE"});
    lines.push_back({0, bit(otherModeH, 16) != 0 ? "Texture LOD: G_TL_LOD" : "Texture LOD: G_TL_TILE"});
    lines.push_back(
        {0, bit(otherModeH, 19) != 0 ? "Texture perspective: G_TP_PERSP" : "Texture perspective: G_TP_NONE"});
    return lines;
}

// The caller supplies the masks for culling and smooth shading, while the other flags are read at
// fixed bit positions.
TextLines geometryModeLines(std::uint32_t geometryMode, std::uint32_t cullMask, std::uint32_t smoothShadingMask) {
    TextLines lines;
    lines.push_back({0, formatText("Lighting: %d", bit(geometryMode, 17))});
    lines.push_back({0, formatText("Point lighting: %d", bit(geometryMode, 22))});
    lines.push_back({0, formatText("Texture gen: %d", bit(geometryMode, 18))});
    lines.push_back({0, formatText("Texture gen linear: %d", bit(geometryMode, 19))});
    lines.push_back({0, formatText("Fog: %d", bit(geometryMode, 16))});
    // The masked bits are printed where they stand, without shifting them down: a mode of 0x2000
    // under a mask of 0x3000 shows 8192. Smooth shading below is reduced to 0 or 1 instead.
    lines.push_back({0, formatText("Cull flags: %u", geometryMode & cullMask)});
    lines.push_back({0, formatText("Shading: %u", bit(geometryMode, 2))});
    lines.push_back({0, formatText("Shading smooth: %u", (geometryMode & smoothShadingMask) != 0 ? 1u : 0u)});
    return lines;
}

// Format 1 has no case here, so it prints as "Unknown (1)", as do values above 4 with their own
// number.
std::string imageFormatName(std::uint32_t format) {
    switch (format) {
    case 0:
        return "G_IM_FMT_RGBA";
    case 2:
        return "G_IM_FMT_CI";
    case 3:
        return "G_IM_FMT_IA";
    case 4:
        return "G_IM_FMT_I";
    default:
        return unknown(format);
    }
}

std::string pixelSizeName(std::uint32_t size) {
    static constexpr const char* names[] = {"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
    return size < std::size(names) ? names[size] : unknown(size);
}

// The mode combines two flags, mirror as 1 and clamp as 2, which is why 3 names both and 0 is
// plain wrapping. Values from 4 up print as unknown with their number.
std::string addressingName(std::uint32_t mode) {
    static constexpr const char* names[] = {"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP"};
    return mode < std::size(names) ? names[mode] : unknown(mode);
}

TextLines rectangleLines(const DrawCall& call) {
    // Corners carry two fraction bits and the texture steps ten. A corner of 130 is therefore
    // 32.50, and a step of 512 is 0.500000.
    const FixedRect& rect = call.rect;
    // The steps are printed as their 32-bit sign extension read unsigned, so -1.0 shows as
    // 4294966272.
    const auto step = [](const char* label, std::int16_t value) {
        return formatText("%s %u (%0.6f)", label, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)),
                          value / 1024.0f);
    };
    return {{0, formatText("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", rect.ulx, rect.uly, rect.lrx, rect.lry,
                           rect.ulx * 0.25f, rect.uly * 0.25f, rect.lrx * 0.25f, rect.lry * 0.25f)},
            {0, step("Dsdx:", call.rectDsdx)},
            {0, step("Dtdy:", call.rectDtdy)}};
}

TextLines constantLines(const DrawCall& call, std::uint32_t colorImageSize) {
    // Size 3 is the 32-bit pixel size, where the fill colour is one RGBA8 value. For any other
    // size only the low 16 bits are read, as RGBA5551: 0xF801F801 is unpacked from 0xF801.
    const std::array<float, 4> fill = colorImageSize == 3
                                          ? unpackRGBA8(call.fillColor)
                                          : unpackRGBA5551(static_cast<std::uint16_t>(call.fillColor & 0xFFFF));
    const FixedRect& scissor = call.scissor;
    // The scissor corners are printed as stored, without the scaling to pixels that rectangleLines
    // adds for the rectangle.
    return {{0, color4("Prim color:", call.primColor)},
            {0, formatText("Prim LOD (Frac/Min): %f %f", call.primLOD[0], call.primLOD[1])},
            {0, formatText("Prim depth (Z/DZ): %f %f", call.primDepth, call.primDepthDelta)},
            {0, color4("Env color:", call.envColor)},
            {0, color4("Fog color:", call.fogColor)},
            {0, color4("Fill color:", fill)},
            {0, color4("Blend color:", call.blendColor)},
            {0, formatText("Convert K: %d %d %d %d %d %d", call.convertK[0], call.convertK[1], call.convertK[2],
                           call.convertK[3], call.convertK[4], call.convertK[5])},
            {0, formatText("Key center: %f %f %f", call.keyCenter[0], call.keyCenter[1], call.keyCenter[2])},
            {0, formatText("Key scale: %f %f %f", call.keyScale[0], call.keyScale[1], call.keyScale[2])},
            {0, formatText("Scissor: %d %d %d %d", scissor.ulx, scissor.uly, scissor.lrx, scissor.lry)},
            {0, formatText("Scissor Mode: %u", call.scissorMode)}};
}

// Describes one corner of an indexed triangle. The position selects an entry of faceIndices, and
// that entry is the vertex index into the parallel per-vertex arrays. If faceIndices[7] is 42, the
// line starts with "#7: INDEX 42".
std::string vertexLine(const DrawData& data, std::uint64_t facePosition) {
    if (facePosition >= data.faceIndices.size()) {
        return formatText("#%llu: out of range", static_cast<unsigned long long>(facePosition));
    }
    const std::uint32_t v = data.faceIndices[facePosition];
    // Each array read below is checked here, because their sizes are not assumed to agree. An
    // array added to the output needs its own test in this condition.
    const bool inside = v < data.positions.size() && v < data.texcoords.size() && v < data.colors.size() &&
                        v < data.viewProjIndices.size() && v < data.worldIndices.size() && v < data.fogIndices.size() &&
                        v < data.lightIndices.size() && v < data.lightCounts.size() && v < data.lookAtIndices.size() &&
                        v < data.clipPositions.size() && v < data.screenPositions.size();
    if (!inside) {
        return formatText("#%u: INDEX %u out of range", static_cast<std::uint32_t>(facePosition), v);
    }
    const DrawData::Short3& position = data.positions[v];
    const float2& texcoord = data.texcoords[v];
    const DrawData::Byte4& color = data.colors[v];
    const float4& transformed = data.clipPositions[v];
    const float4& screen = data.screenPositions[v];
    // The arguments must follow the format's order exactly, as the call is variadic. LIGHT shows
    // the light index, then the light count. The screen position prints x, y and a finer z,
    // without w.
    return formatText(
        "#%u: INDEX %u POS %d %d %d TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u LIGHT "
        "%u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
        static_cast<std::uint32_t>(facePosition), v, position[0], position[1], position[2], texcoord.x, texcoord.y,
        color[0], color[1], color[2], color[3], data.viewProjIndices[v], data.worldIndices[v], data.fogIndices[v],
        data.lightIndices[v], data.lightCounts[v], data.lookAtIndices[v], transformed.x, transformed.y, transformed.z,
        transformed.w, screen.x, screen.y, screen.z);
}

// Here the vertex number addresses the raw arrays directly, with no face index in between.
// Positions already have four components and colours are floats, unlike the integer data that
// vertexLine prints.
std::string triangleVertexLine(const DrawData& data, std::uint64_t vertex) {
    if (vertex >= data.rawPositions.size() || vertex >= data.rawTexcoords.size() || vertex >= data.rawColors.size()) {
        return formatText("#%llu: out of range", static_cast<unsigned long long>(vertex));
    }
    const float4& position = data.rawPositions[vertex];
    const float2& texcoord = data.rawTexcoords[vertex];
    const float4& color = data.rawColors[vertex];
    return formatText("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f",
                      static_cast<std::uint32_t>(vertex), position.x, position.y, position.z, position.w, texcoord.x,
                      texcoord.y, color.x, color.y, color.z, color.w);
}

// Serves both ends of a call's matrix range; the flag changes only the "Max" or "Min" label. The
// index is checked against all four transform arrays first, and a bad one gives a single line
// instead of a partial dump.
TextLines modelMatrixLines(const DrawData& data, std::uint32_t matrixIndex, bool maximum) {
    const char* which = maximum ? "Max" : "Min";
    const std::uint32_t i = matrixIndex;
    if (i >= data.worldTransforms.size() || i >= data.worldTransformSegmentedAddresses.size() ||
        i >= data.worldTransformPhysicalAddresses.size() || i >= data.worldTransformGroups.size()) {
        return {{0, formatText("%s matrix %u: out of range", which, i)}};
    }
    TextLines lines;
    lines.push_back(
        {0, formatText("%s matrix segmented address: 0x%08X", which, data.worldTransformSegmentedAddresses[i])});
    lines.push_back(
        {0, formatText("%s matrix physical address: 0x%08X", which, data.worldTransformPhysicalAddresses[i])});
    lines.push_back({0, formatText("%s matrix group:", which)});
    const std::uint32_t group = data.worldTransformGroups[i];
    // The group index is recorded data as well, so it gets its own check. A bad one replaces only
    // the group line, and the matrix is still printed after it.
    if (group < data.matrixGroups.size()) {
        const MatrixGroup& record = data.matrixGroups[group];
        lines.push_back({1, formatText("%u (POS %u ROT %u SCA %u ORDER %u)", record.id, record.position,
                                       record.rotation, record.scale, record.order)});
    } else {
        lines.push_back({1, formatText("%u out of range", group)});
    }
    lines.push_back({0, formatText("%s matrix:", which)});
    const float4x4& matrix = data.worldTransforms[i];
    for (int row = 0; row < 4; row++) {
        lines.push_back({1, formatText("%f %f %f %f", matrix(row, 0), matrix(row, 1), matrix(row, 2), matrix(row, 3))});
    }
    return lines;
}

// Prints three sections: the source image, the tile descriptor, and the load with its own
// coordinates. The coordinates under "Tile" belong to the descriptor and can differ from those
// under "Operation".
TextLines loadOperationLines(const LoadOperation& operation) {
    TextLines lines;
    lines.push_back({0, "Texture"});
    lines.push_back({1, formatText("Address: 0x%08X", operation.texture.address)});
    lines.push_back({1, named("Color format:", imageFormatName(operation.texture.fmt))});
    lines.push_back({1, named("Pixel size:", pixelSizeName(operation.texture.siz))});
    lines.push_back({1, formatText("Width: %u", operation.texture.width)});
    lines.push_back({0, "Tile"});
    appendTileState(lines, 1, operation.tile);
    lines.push_back({0, "Operation"});
    switch (operation.type) {
    case LoadOperation::Type::Tile:
    case LoadOperation::Type::TLUT:
        lines.push_back({1, operation.type == LoadOperation::Type::Tile ? "Type: Tile" : "Type: TLUT"});
        lines.push_back({1, formatText("Tile #%u", operation.operationTile)});
        appendCoordinates(lines, 1, operation.uls, operation.ult, operation.lrs, operation.lrt);
        break;
    // A block load keeps its DXT value in the field that holds the lower right T for the other
    // types. It is therefore printed as a plain number, and appendCoordinates cannot be used here.
    case LoadOperation::Type::Block:
        lines.push_back({1, "Type: Block"});
        lines.push_back({1, formatText("Tile #%u", operation.operationTile)});
        lines.push_back({1, coordinateLine("Upper left S", operation.uls)});
        lines.push_back({1, coordinateLine("Upper left T", operation.ult)});
        lines.push_back({1, coordinateLine("Lower right S", operation.lrs)});
        lines.push_back({1, formatText("DXT %u", operation.lrt)});
        break;
    default:
        // An unrecognised type leaves the label without a name and prints no coordinates, since
        // their meaning depends on the type.
        lines.push_back({1, "Type:"});
        break;
    }
    return lines;
}

TextLines textureTileLines(const TileRequest& tile) {
    TextLines lines;
    appendTileState(lines, 0, tile.descriptor);
    lines.push_back({0, formatText("Sample Width %u", tile.sampleWidth)});
    lines.push_back({0, formatText("Sample Height %u", tile.sampleHeight)});
    // The range is printed only if the minimum does not exceed the maximum on both axes. A range
    // of 0 to 31 is shown, while an inverted one on either axis drops both lines.
    if (tile.minTexcoord[0] <= tile.maxTexcoord[0] && tile.minTexcoord[1] <= tile.maxTexcoord[1]) {
        lines.push_back({0, formatText("Min Texcoord: %d %d", tile.minTexcoord[0], tile.minTexcoord[1])});
        lines.push_back({0, formatText("Max Texcoord: %d %d", tile.maxTexcoord[0], tile.maxTexcoord[1])});
    }
    return lines;
}

// The address is given in decimal and in hexadecimal. The target stores a position and a size, so
// unlike a tile copy in an operation it has no right or bottom edge to show.
TextLines tileCopyLines(const FramebufferCopyTarget& copy) {
    return {{0, formatText("Address %u / 0x%X", copy.address, copy.address)},
            {0, formatText("Left %u", copy.x)},
            {0, formatText("Top %u", copy.y)},
            {0, formatText("Width %u", copy.width)},
            {0, formatText("Height %u", copy.height)}};
}

} // namespace Vaelo
