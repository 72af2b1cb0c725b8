// The draw-call view's texts without a UI: GBI names, combiner formulas, the blender analysis,
// other-mode and geometry decoding, the constant lines and the checked list lines.

#include "vaelo/draw_call_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "vaelo/draw_attribute.h"
#include "vaelo/draw_call.h"
#include "vaelo/draw_data.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/load_operation.h"
#include "vaelo/matrix_group.h"

namespace Vaelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drops each line's indent, so the list comparisons below check wording and order only. Tests that
// care about nesting read the indent from the TextLines directly.
std::vector<std::string> texts(const TextLines& lines) {
    std::vector<std::string> result;
    for (const TextLine& line : lines) {
        result.push_back(line.text);
    }
    return result;
}

// Matches a part anywhere inside a single line; a part that spans two lines is not found, and an
// empty list gives false.
bool anyLineContains(const TextLines& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const TextLine& line) { return line.text.find(part) != std::string::npos; });
}

// The same raw number means different inputs in different slots: raw 7 is noise in slot 0, K4 in
// slot 1, the combined alpha in slot 2 and zero in slot 3. Normalising by slot first gives each
// meaning its own index, so the naming function needs no slot.
TEST(DrawCallText, ColorInputsAreNormalisedPerSlotBeforeNaming) {
    struct Case {
        std::uint32_t slot;
        std::uint32_t raw;
        const char* name;
    };
    // Slots 0 to 3 are the A, B, C and D of (A - B) * C + D. Several raw values of one slot can
    // fold into zero, as 16 and 31 do in slot 2.
    const Case cases[] = {
        {0, 1, "C_TEXEL0"},
        {0, 6, "C_ONE"},
        {0, 7, "C_NOISE"},
        {0, 15, "C_ZERO"},
        {1, 6, "C_KEY_CENTER"},
        {1, 7, "C_K4"},
        {1, 8, "C_ZERO"},
        {2, 5, "C_ENVIRONMENT"},
        {2, 6, "C_KEY_SCALE"},
        {2, 7, "C_COMBINED_ALPHA"},
        {2, 14, "C_PRIM_LOD_FRAC"},
        {2, 15, "C_K5"},
        {2, 16, "C_ZERO"},
        {2, 31, "C_ZERO"},
        {3, 6, "C_ONE"},
        {3, 7, "C_ZERO"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorCombinerInputName(normalizeColorCombinerInput(c.slot, c.raw)), c.name)
            << "slot " << c.slot << " raw " << c.raw;
    }
    // This index goes to the naming function without being normalised, to reach the fallback name.
    EXPECT_EQ(colorCombinerInputName(21), "C_UNKNOWN");
}

// The number in parentheses is the raw field, not the normalised index. That is why the expected
// text has both C_ZERO(15) for B and C_ZERO(7) for D.
TEST(DrawCallText, CombinerFormulasOfBothCycles) {
    // Colour A 1, B 15, C 4, D 7 in cycle 0, then in cycle 1.
    const std::uint32_t color0L = (1u << 20) | (4u << 15);
    // In cycle 0 the low word holds A at bit 20 and C at bit 15, while this high word holds B at
    // bit 28 and D at bit 15.
    const std::uint32_t color0H = (15u << 28) | (7u << 15);
    // Cycle 1 moves every field: A to bit 5 and C to bit 0 of the low word, B to bit 24 and D to
    // bit 6 of the high word. The inputs are the same as in cycle 0, so one expected string serves
    // both.
    const std::uint32_t color1L = (1u << 5) | 4u;
    const std::uint32_t color1H = (15u << 24) | (7u << 6);
    const std::string expected = "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)";
    EXPECT_EQ(colorCombinerText(color0L, color0H, 0), expected);
    EXPECT_EQ(colorCombinerText(color1L, color1H, 1), expected);
    // Reads the cycle 0 words with the cycle 1 layout. None of the set bits falls into a cycle 1
    // field, so all four inputs read 0, which shows that the cycle argument picks the bit
    // positions.
    EXPECT_EQ(colorCombinerText(color0L, color0H, 1),
              "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)");

    // Alpha A 1, B 7, C 0, D 6 in cycle 0; A 4, B 3, C 6, D 7 in cycle 1, where C names the LOD
    // fractions.
    const std::uint32_t alpha0L = (1u << 12) | (0u << 9);
    // Cycle 0 splits the alpha fields like the colour ones: A at bit 12 and C at bit 9 of the low
    // word, B at bit 12 and D at bit 9 of the high word.
    const std::uint32_t alpha0H = (7u << 12) | (6u << 9);
    EXPECT_EQ(alphaCombinerText(alpha0L, alpha0H, 0), "(A_TEXEL0(1) - A_ZERO(7)) * A_LOD_FRACTION(0) + A_ONE(6)");
    // Cycle 1 keeps all four alpha fields in the high word: A at bit 21, C at 18, B at 3 and D at
    // 0. The call below can therefore pass 0 as the low word. Value 6 reads as the primitive LOD
    // fraction in C, but as one in D above.
    const std::uint32_t alpha1H = (4u << 21) | (3u << 3) | (6u << 18) | 7u;
    EXPECT_EQ(alphaCombinerText(0, alpha1H, 1), "(A_SHADE(4) - A_PRIMITIVE(3)) * A_PRIM_LOD_FRAC(6) + A_ZERO(7)");
}

// Covers the plain number-to-name tables, with known values and with values that have no name.
TEST(DrawCallText, BlenderAndAttributeNames) {
    // P and M choose a colour from the same four names, so the check alternates between them and
    // still expects one continuous table.
    EXPECT_THAT((std::vector<std::string>{blenderInputName(BlenderInput::P, 0), blenderInputName(BlenderInput::M, 1),
                                          blenderInputName(BlenderInput::P, 2), blenderInputName(BlenderInput::M, 3)}),
                ElementsAre("CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"));
    // A and B choose weights from separate tables: index 1 is the fog alpha for A but the
    // framebuffer alpha for B, and only index 3 means zero in both.
    EXPECT_THAT((std::vector<std::string>{blenderInputName(BlenderInput::A, 0), blenderInputName(BlenderInput::A, 1),
                                          blenderInputName(BlenderInput::A, 2), blenderInputName(BlenderInput::A, 3)}),
                ElementsAre("CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"));
    EXPECT_THAT((std::vector<std::string>{blenderInputName(BlenderInput::B, 0), blenderInputName(BlenderInput::B, 1),
                                          blenderInputName(BlenderInput::B, 2), blenderInputName(BlenderInput::B, 3)}),
                ElementsAre("ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"));

    // Bit 3 lies within the named range but has no name of its own, so it still yields an
    // "Unknown" entry.
    EXPECT_THAT(changedAttributeNames((1u << 3) | (1u << 26)), ElementsAre("Unknown", "Extended"));
    // Names come out in ascending bit order. Bit 28 is past the known attributes and adds no
    // entry, unlike bit 3 above.
    EXPECT_THAT(changedAttributeNames((1u << 0) | (1u << 7) | (1u << 18) | (1u << 28)),
                ElementsAre("Zero", "Combine", "Lights"));
    EXPECT_EQ(drawAttributeName(1), "UID");
    EXPECT_EQ(drawAttributeName(10), "Unknown");

    // The format, size and addressing fallbacks include the number, so a bad value can still be
    // read in the view.
    EXPECT_EQ(imageFormatName(3), "G_IM_FMT_IA");
    EXPECT_EQ(imageFormatName(1), "Unknown (1)");
    EXPECT_EQ(pixelSizeName(3), "G_IM_SIZ_32b");
    EXPECT_EQ(pixelSizeName(4), "Unknown (4)");
    // Addressing is a set of two flags, mirror 1 and clamp 2, so 3 gives both names joined and 4
    // is outside the field.
    EXPECT_EQ(addressingName(3), "G_TX_MIRROR | G_TX_CLAMP");
    EXPECT_EQ(addressingName(4), "Unknown (4)");
}

// Each row feeds one pair of other-mode words to the analysis, then checks that the printed lines
// agree with the flags. The cycle type decides how many cycles are used; the force bit decides
// whether those cycles are computed.
TEST(DrawCallText, BlenderAnalysis) {
    // Force-blend flag in the low word. Without it a used cycle is not computed, as the first row
    // shows with 1 used and 0 computed.
    constexpr std::uint32_t force = 1u << 14;
    constexpr std::uint32_t oneCycle = 0;
    // The cycle type sits at bits 20 and 21 of the high word: 0 is one cycle, 1 is two cycles and
    // 2 is copy. Copy uses no blender cycle, even with the force bit set.
    constexpr std::uint32_t twoCycle = 1u << 20;
    constexpr std::uint32_t copy = 2u << 20;
    struct Case {
        const char* what;
        std::uint32_t otherModeL;
        std::uint32_t otherModeH;
        int used, computed;
        bool simple;
        int approximation;
        // One entry per cycle. An empty initialiser in a row makes both entries false.
        bool passthrough[2], overflow[2], usesFramebuffer[2];
    };
    // Cycle 0 keeps P, A, M and B at bits 30, 26, 22 and 18 of the low word, and cycle 1 keeps
    // them two bits lower, at 28, 24, 20 and 16. For example, 1 << 22 sets M to 1 in cycle 0, the
    // framebuffer colour, and 1 << 20 does the same for cycle 1. Fields left at 0 select
    // CC_OR_BLENDER for P and M, CC_ALPHA for A and ONE_MINUS_A for B.
    const Case cases[] = {
        {"1-cycle without force", 0, oneCycle, 1, 0, true, 0, {}, {}, {}},
        {"copy with force", force, copy, 0, 0, true, 0, {}, {}, {}},
        // P CC_OR_BLENDER, A CC_ALPHA, M FRAMEBUFFER_COLOR, B ONE_MINUS_A in both cycles.
        {"2-cycle memory blend", force | (1u << 22) | (1u << 20), twoCycle, 2, 2, false, 1, {}, {}, {true, true}},
        // Cycle 0 adds the framebuffer colour with weight ONE; cycle 1 weighs its second input 0.
        {"2-cycle overflow",
         force | (1u << 30) | (2u << 18) | (3u << 24) | (2u << 20) | (1u << 16),
         twoCycle,
         2,
         2,
         false,
         0,
         {false, true},
         {true, false},
         {true, false}},
        {"1-cycle forced overflow",
         force | (1u << 30) | (2u << 18),
         oneCycle,
         1,
         1,
         false,
         0,
         {},
         {true, false},
         {true, false}},
        // P0 BLEND_COLOR, A0 FOG_ALPHA over memory in both cycles.
        {"2-cycle second approximation",
         force | (2u << 30) | (1u << 26) | (1u << 22) | (1u << 20),
         twoCycle,
         2,
         2,
         false,
         2,
         {},
         {},
         {true, true}},
        {"2-cycle passthrough", force | (3u << 26) | (3u << 24), twoCycle, 2, 2, true, 0, {true, true}, {}, {}},
    };
    for (const Case& c : cases) {
        // Adds the row's description to a failure message, since the values alone do not tell
        // which row failed.
        SCOPED_TRACE(c.what);
        const BlenderEmulation blender = analyzeBlenderEmulation(c.otherModeL, c.otherModeH);
        EXPECT_EQ(blender.used, c.used);
        EXPECT_EQ(blender.computed, c.computed);
        EXPECT_EQ(blender.simple, c.simple);
        EXPECT_EQ(blender.approximation, c.approximation);
        for (int cycle = 0; cycle < 2; cycle++) {
            EXPECT_EQ(blender.passthrough[cycle], c.passthrough[cycle]) << cycle;
            EXPECT_EQ(blender.overflow[cycle], c.overflow[cycle]) << cycle;
            EXPECT_EQ(blender.usesFramebuffer[cycle], c.usesFramebuffer[cycle]) << cycle;
        }
        const TextLines lines = blenderEmulationLines(blender);
        // The approximation and passthrough lines appear only for a blender that is not simple.
        EXPECT_EQ(anyLineContains(lines, "Blender approximation:"), !c.simple);
        // The division by the sum of the weights follows the computed count, not the simple flag.
        // The passthrough row is simple yet computes two cycles, so it still prints a divisor.
        EXPECT_EQ(anyLineContains(lines, " / ("), c.computed > 0);
        EXPECT_EQ(anyLineContains(lines, "Passthrough:"), !c.simple);
    }

    // With both words 0, every selector is 0 and nothing is computed. Both cycles are listed
    // although only one is used, and their formulas have no divisor.
    const TextLines simple = blenderEmulationLines(analyzeBlenderEmulation(0, oneCycle));
    EXPECT_THAT(texts(simple),
                ElementsAre("Blender cycles used: 1", "Blender cycles computed: 0", "Blender simple emulation: 1",
                            "Cycle #0:", "P: CC_OR_BLENDER", "M: CC_OR_BLENDER", "A: CC_ALPHA", "B: ONE_MINUS_A",
                            "Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A)",
                            "Cycle #1:", "P: CC_OR_BLENDER", "M: CC_OR_BLENDER", "A: CC_ALPHA", "B: ONE_MINUS_A",
                            "Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A)"));
    // Entry 4 is the P line, the first one below the "Cycle #0:" heading, so it is nested one
    // level.
    EXPECT_EQ(simple[4].indent, 1u);
    // With the force bit set the same default weights are computed, so the formula now ends in the
    // division by their sum.
    const TextLines memory = blenderEmulationLines(analyzeBlenderEmulation(force | (1u << 22) | (1u << 20), twoCycle));
    EXPECT_THAT(texts(memory), ::testing::Contains("Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * "
                                                   "ONE_MINUS_A) / (CC_ALPHA + ONE_MINUS_A)"));
}

// Decodes one low word, two high words and one geometry word, choosing bits so that neighbouring
// fields hold different values and a misplaced shift shows up.
TEST(DrawCallText, OtherModesAndGeometryMode) {
    // Alpha compare dither, Z source primitive, anti-aliasing, Z compare, colour on coverage,
    // coverage full, Z mode decal, alpha coverage select, force blend.
    const std::uint32_t low =
        3u | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 7) | (2u << 8) | (3u << 10) | (1u << 13) | (1u << 14);
    // The second argument is the high word, needed because the blender lines depend on the cycle
    // type. Here 0 means one cycle, hence "Blender cycles used: 1".
    const TextLines lowLines = otherModeLowLines(low, 0);
    const std::vector<std::string> lowTexts = texts(lowLines);
    // Compares only the first twelve lines. The rest is the blender listing that BlenderAnalysis
    // covers.
    EXPECT_THAT(std::vector<std::string>(lowTexts.begin(), lowTexts.begin() + 12),
                ElementsAre("Alpha compare: G_AC_DITHER", "Coverage destination: CVG_DST_FULL",
                            "Coverage multiply alpha: 0", "Alpha coverage select: 1", "Color on coverage: 1",
                            "Anti-aliasing enabled: 1", "Z source: G_ZS_PRIM", "Z compare: 1", "Z update: 0",
                            "Z mode: ZMODE_DEC", "Force blender: 1", "Blender cycles used: 1"));
    // Alpha compare takes the lowest two bits; 2 is the combination without a name.
    EXPECT_EQ(texts(otherModeLowLines(2, 0))[0], "Alpha compare: UNKNOWN");

    // Sets every field to something other than its zero value: for instance 2 << 12 selects
    // bilinear filtering and 3 << 17 sets both the sharpen and the detail flag.
    const std::uint32_t high =
        (1u << 20) | (2u << 12) | (3u << 17) | (2u << 14) | (1u << 4) | (2u << 6) | (1u << 8) | (1u << 16) | (1u << 19);
    EXPECT_THAT(texts(otherModeHighLines(high)),
                ElementsAre("Cycle type: G_CYC_2CYCLE", "Texture filtering: G_TF_BILERP",
                            "Texture detail: G_TD_SHARPEN | G_TD_DETAIL", "Texture LUT: G_TT_RGBA16",
                            "Alpha Dither: G_AD_NOTPATTERN", "RGB Dither: G_CD_NOISE", "Combiner key: G_CK_KEY",
                            "Texture LOD: G_TL_LOD", "Texture perspective: G_TP_PERSP"));
    // Value 1 has no name in the filter field at bit 12 or in the LUT field at bit 14. All other
    // fields except the cycle type are 0 and show what each prints for zero.
    EXPECT_THAT(texts(otherModeHighLines((3u << 20) | (1u << 12) | (1u << 14))),
                ElementsAre("Cycle type: G_CYC_FILL", "Texture filtering: Unknown", "Texture detail: G_TD_CLAMP",
                            "Texture LUT: Unknown", "Alpha Dither: G_AD_PATTERN", "RGB Dither: G_CD_MAGICSQ",
                            "Combiner key: G_CK_NONE", "Texture LOD: G_TL_TILE", "Texture perspective: G_TP_NONE"));

    // The last two terms are the cull and smooth-shading bits, whose positions are not fixed: the
    // caller passes their masks. Cull flags are printed as the masked number, so 0x1000 under mask
    // 0x3000 gives 4096.
    const std::uint32_t geometry = (1u << 17) | (1u << 16) | (1u << 2) | 0x1000 | 0x200;
    EXPECT_THAT(texts(geometryModeLines(geometry, 0x3000, 0x200)),
                ElementsAre("Lighting: 1", "Point lighting: 0", "Texture gen: 0", "Texture gen linear: 0", "Fog: 1",
                            "Cull flags: 4096", "Shading: 1", "Shading smooth: 1"));
    // The same geometry word with another smooth mask, 0x80000, reads as not smooth.
    EXPECT_EQ(texts(geometryModeLines(geometry, 0x3000, 0x80000))[7], "Shading smooth: 0");
}

TEST(DrawCallText, RectangleStepsAndUnitTexelStep) {
    DrawCall call;
    // Rectangle coordinates count quarter pixels, so 962 is shown as 962 / 4 = 240.50.
    call.rect = FixedRect(4, 8, 1280, 962);
    // As a signed 16-bit value this is -1024. Steps have ten fraction bits, so it means -1.0. The
    // raw number is printed after sign extension to 32 bits, as 4294967296 - 1024 = 4294966272.
    call.rectDsdx = static_cast<std::int16_t>(0xFC00);
    call.rectDtdy = 512;
    EXPECT_THAT(texts(rectangleLines(call)), ElementsAre("Rect: 4 8 1280 962 (1.00 2.00 320.00 240.50)",
                                                         "Dsdx: 4294966272 (-1.000000)", "Dtdy: 512 (0.500000)"));

    struct Step {
        std::int16_t dsdx, dtdy;
        bool unit;
    };
    // A unit step has a magnitude of exactly 1024 on both axes, whatever the signs. The false rows
    // show that one matching axis is not enough and that -1023 does not count as close.
    const Step steps[] = {{1024, 1024, true}, {-1024, 1024, true}, {1024, -1024, true}, {-1024, -1024, true},
                          {512, 1024, false}, {1024, 0, false},    {2048, 1024, false}, {-1023, 1024, false}};
    for (const Step& step : steps) {
        call.rectDsdx = step.dsdx;
        call.rectDtdy = step.dtdy;
        EXPECT_EQ(call.hasUnitTexelStep(), step.unit) << step.dsdx << " " << step.dtdy;
    }
}

TEST(DrawCallText, FillColourFollowsTheColourImageSize) {
    DrawCall call;
    // Two identical 16-bit halves, so the value is valid both as one 32-bit colour and as a pair
    // of 16-bit colours.
    call.fillColor = 0xF801F801;
    call.convertK[5] = -3;
    call.scissorMode = 2;
    call.scissor = FixedRect(0, 0, 1280, 960);
    // Size 3 is 32 bits per pixel: the bytes F8 01 F8 01 are divided by 255, giving 248 / 255 =
    // 0.972549 and 1 / 255 = 0.003922.
    const std::vector<std::string> wide = texts(constantLines(call, 3));
    EXPECT_EQ(wide[5], "Fill color: 0.972549 0.003922 0.972549 0.003922");
    // Size 2 is 16 bits per pixel: F801 splits into 5, 5, 5 and 1 bits, so red is 31 / 31, green
    // and blue are 0 and alpha is 1.
    const std::vector<std::string> narrow = texts(constantLines(call, 2));
    EXPECT_EQ(narrow[5], "Fill color: 1.000000 0.000000 0.000000 1.000000");
    EXPECT_EQ(narrow[7], "Convert K: 0 0 0 0 0 -3");
    // The scissor line prints the stored quarter-pixel numbers without converting them, unlike the
    // rectangle line.
    EXPECT_EQ(narrow[10], "Scissor: 0 0 1280 960");
    EXPECT_EQ(narrow[11], "Scissor Mode: 2");
}

// Members that set, test or reset take a bit index, while the constructor and word() use the whole
// mask.
TEST(DrawCallText, DrawAttributeSet) {
    DrawAttributeSet set;
    EXPECT_FALSE(set.any());
    set.set(VertexTestBit);
    set.set(CombineBit);
    EXPECT_TRUE(set.test(26));
    EXPECT_TRUE(set.test(CombineBit));
    EXPECT_FALSE(set.test(ScissorBit));
    // Equality compares the bits themselves, so a set built index by index equals one built from
    // the mask.
    EXPECT_EQ(set, DrawAttributeSet((1u << 26) | (1u << 7)));
    // Clears one attribute and must leave the other one set; reset() below clears them all.
    set.resetAttribute(26);
    EXPECT_EQ(set.word(), 1u << 7);
    set.reset();
    EXPECT_FALSE(set.any());
    EXPECT_TRUE(DrawAttributeSet(0x0FFFFFFF).test(ExtendedFlagsBit));
}

// A workload's lists with one vertex, one screen vertex and one model matrix past the defaults.
DrawData listData() {
    DrawData data;
    // The lists may already hold default entries after this, so indexes of the entries added below
    // are computed from the list sizes instead of being assumed to be 0.
    data.reset();
    data.positions.push_back({-1, 2, -3});
    data.texcoords.push_back({0.5f, 1.25f});
    data.colors.push_back({1, 2, 3, 255});
    data.viewProjIndices.push_back(4);
    data.worldIndices.push_back(5);
    data.fogIndices.push_back(6);
    data.lightIndices.push_back(7);
    data.lightCounts.push_back(2);
    data.lookAtIndices.push_back(8);
    data.clipPositions.push_back({1.0f, 2.0f, 3.0f, 4.0f});
    data.screenPositions.push_back({10.0f, 20.0f, 0.5f, 1.0f});
    // Every per-vertex list has received its entry by now, so the last index refers to the vertex
    // just added.
    const std::uint32_t vertex = data.vertexCount() - 1;
    // The first entry points at the real vertex. The second points past the vertex lists, to test
    // an index that can be read but not followed.
    data.faceIndices = {vertex, 99};
    data.rawPositions.push_back({1.0f, 2.0f, 0.25f, 1.0f});
    data.rawTexcoords.push_back({3.0f, 4.0f});
    data.rawColors.push_back({0.0f, 0.5f, 1.0f, 1.0f});
    MatrixGroup group;
    group.id = 42;
    group.position = 1;
    group.rotation = 0;
    group.scale = 2;
    group.order = 1;
    data.matrixGroups.push_back(group);
    float4x4 matrix = float4x4::identity();
    // The translation goes in the last row, so it shows up as the first number of the fourth
    // printed row.
    matrix(3, 0) = 5.0f;
    data.worldTransforms.push_back(matrix);
    data.worldTransformSegmentedAddresses.push_back(0x06001230);
    data.worldTransformPhysicalAddresses.push_back(0x00201230);
    // The transform refers to its group by index into matrixGroups, not by the group's id of 42.
    data.worldTransformGroups.push_back(static_cast<std::uint32_t>(data.matrixGroups.size() - 1));
    return data;
}

// Each line function has to check its index before reading and print a message instead when it is
// outside the list.
TEST(DrawCallText, ListLinesReadOnlyInsideTheirLists) {
    const DrawData data = listData();
    const std::uint32_t vertex = data.vertexCount() - 1;
    // The argument is a position in faceIndices, which leads to the vertex itself. "LIGHT 7/2" is
    // the light index followed by the light count.
    EXPECT_EQ(vertexLine(data, 0),
              "#0: INDEX " + std::to_string(vertex) +
                  " POS -1 2 -3 TC 0.50 1.25 NORM/COL 1 2 3 255 VIEWPROJ 4 WORLD 5 FOG 6 LIGHT 7/2 LOOKAT 8 POS_TF "
                  "1.00 2.00 3.00 4.00 POS_SCR 10.00 20.00 0.5000");
    // Two different failures: here the face entry exists but names a missing vertex, while
    // position 2 below is past the end of faceIndices itself.
    EXPECT_EQ(vertexLine(data, 1), "#1: INDEX 99 out of range");
    EXPECT_EQ(vertexLine(data, 2), "#2: out of range");

    const std::uint32_t raw = static_cast<std::uint32_t>(data.rawPositions.size() - 1);
    // Raw vertices are read directly by position, without going through faceIndices.
    EXPECT_EQ(triangleVertexLine(data, raw), "#" + std::to_string(raw) +
                                                 ": POS 1.000 2.000 0.250 1.000 TC 3.000 4.000 COL 0.000 0.500 "
                                                 "1.000 1.000");
    EXPECT_EQ(triangleVertexLine(data, raw + 1), "#" + std::to_string(raw + 1) + ": out of range");

    const std::uint32_t matrix = static_cast<std::uint32_t>(data.worldTransforms.size() - 1);
    // The flag only selects the "Max" or "Min" label. The group line is resolved through
    // worldTransformGroups to the id 42.
    EXPECT_THAT(texts(modelMatrixLines(data, matrix, true)),
                ElementsAre("Max matrix segmented address: 0x06001230", "Max matrix physical address: 0x00201230",
                            "Max matrix group:", "42 (POS 1 ROT 0 SCA 2 ORDER 1)",
                            "Max matrix:", "1.000000 0.000000 0.000000 0.000000", "0.000000 1.000000 0.000000 0.000000",
                            "0.000000 0.000000 1.000000 0.000000", "5.000000 0.000000 0.000000 1.000000"));
    // An index past the transforms gives a single line, with no addresses, group or matrix.
    EXPECT_THAT(texts(modelMatrixLines(data, matrix + 1, false)),
                ElementsAre("Min matrix " + std::to_string(matrix + 1) + ": out of range"));
    DrawData badGroup = listData();
    // The matrix stays valid and only its group index is broken, so the message must take the
    // place of the group line.
    badGroup.worldTransformGroups.back() = 1000;
    EXPECT_THAT(texts(modelMatrixLines(badGroup, matrix, false)), ::testing::Contains("1000 out of range"));
}

TEST(DrawCallText, LoadOperationTileAndTileCopyLines) {
    LoadOperation block;
    block.type = LoadOperation::Type::Block;
    // Address, format 2, size 1 and width 64, printed as a CI texture with 8 bits per pixel.
    block.texture = {0x00123450, 2, 1, 64};
    block.tile.cms = 2;
    block.tile.masks = 5;
    block.tile.lrs = 6;
    block.operationTile = 7;
    block.uls = 4;
    block.lrs = 2047;
    // A block load reads this field as DXT and prints it plain; the TLUT load below reads the same
    // 42 as a coordinate, 42 / 4 = 10.50.
    block.lrt = 42;
    const TextLines blockLines = loadOperationLines(block);
    EXPECT_THAT(texts(blockLines),
                ElementsAre("Texture", "Address: 0x00123450", "Color format: G_IM_FMT_CI", "Pixel size: G_IM_SIZ_8b",
                            "Width: 64", "Tile", "Addressing S G_TX_CLAMP", "Addressing T G_TX_WRAP", "Mask S 5",
                            "Mask T 0", "Shift S 0", "Shift T 0", "Upper left S 0 (0.00)", "Upper left T 0 (0.00)",
                            "Lower right S 6 (1.50)", "Lower right T 0 (0.00)", "Color format: G_IM_FMT_RGBA",
                            "Pixel size: G_IM_SIZ_4b", "Line 0", "TMEM 0", "Palette 0", "Operation", "Type: Block",
                            "Tile #7", "Upper left S 4 (1.00)", "Upper left T 0 (0.00)", "Lower right S 2047 (511.75)",
                            "DXT 42"));
    EXPECT_EQ(blockLines[1].indent, 1u);
    // Entry 21 is the "Operation" heading, back at the outer level after the nested tile lines.
    EXPECT_EQ(blockLines[21].indent, 0u);
    LoadOperation tlut = block;
    tlut.type = LoadOperation::Type::TLUT;
    EXPECT_THAT(texts(loadOperationLines(tlut)), ::testing::Contains("Lower right T 42 (10.50)"));
    EXPECT_THAT(texts(loadOperationLines(tlut)), ::testing::Contains("Type: TLUT"));
    LoadOperation strange = block;
    // A type outside the enum gets an empty name, and the listing stops there because the fields
    // that follow depend on the type.
    strange.type = static_cast<LoadOperation::Type>(9);
    EXPECT_EQ(texts(loadOperationLines(strange)).back(), "Type:");

    TileRequest tile;
    tile.sampleWidth = 32;
    tile.sampleHeight = 16;
    std::vector<std::string> tileTexts = texts(textureTileLines(tile));
    // A tile whose texcoord bounds have not been filled in shows no bounds, so the sample height
    // comes last.
    EXPECT_EQ(tileTexts.back(), "Sample Height 16");
    tile.minTexcoord[0] = -2;
    tile.minTexcoord[1] = 0;
    tile.maxTexcoord[0] = 31;
    tile.maxTexcoord[1] = 15;
    tileTexts = texts(textureTileLines(tile));
    EXPECT_THAT(std::vector<std::string>(tileTexts.end() - 2, tileTexts.end()),
                ElementsAre("Min Texcoord: -2 0", "Max Texcoord: 31 15"));

    FramebufferCopyTarget copy;
    // The address is printed in decimal and in hexadecimal: 0x100 is 256.
    copy.address = 0x100;
    copy.x = 1;
    copy.y = 2;
    copy.width = 3;
    copy.height = 4;
    EXPECT_THAT(texts(tileCopyLines(copy)),
                ElementsAre("Address 256 / 0x100", "Left 1", "Top 2", "Width 3", "Height 4"));
}

} // namespace
} // namespace Vaelo
