// The raster shader description: its hash, its text form, and the pipeline options derived from
// the render mode, a table of cases per rule with every blender selector value through each
// branch of the memory test.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>
#include <xxhash.h>

#include "vaelo/shader_description.h"

namespace {

using namespace Vaelo;

// Render-mode bits of the other-mode low word.
constexpr std::uint32_t ZCmp = 0x10;
constexpr std::uint32_t ZUpd = 0x20;
constexpr std::uint32_t CvgDst = 0x100;
// Decal is both bits of a two-bit field, 10 and 11 together. A mode with 0x400 alone is not decal,
// and the case list expects its depth compare to stay on.
constexpr std::uint32_t ZModeDecal = 0xC00;
constexpr std::uint32_t ForceBl = 0x4000;

// Renderer flags.
constexpr std::uint32_t NoNearClipping = 1u << 1;
constexpr std::uint32_t Culling = 1u << 2;
constexpr std::uint32_t HDR = 1u << 29;

// The cycle type sits in bits 20 and 21 of omH. One-cycle is zero, so a description built with omH
// 0 is a one-cycle one.
constexpr std::uint32_t OneCycle = 0u << 20;
constexpr std::uint32_t TwoCycle = 1u << 20;
constexpr std::uint32_t Copy = 2u << 20;
constexpr std::uint32_t Fill = 3u << 20;

struct Blender {
    std::uint32_t p1 = 0, a1 = 0, m1 = 0, b1 = 0;
    std::uint32_t p2 = 0, a2 = 0, m2 = 0, b2 = 0;

    // The word interleaves the cycles, P1 P2 A1 A2 M1 M2 B1 B2 from the top, unlike the member
    // order. With P and M at 1 and A and B at 0 the result is 0x50500000. Nothing is masked, so a
    // selector must stay within 0 to 3 or it disturbs its neighbour; the low 16 bits stay free for
    // the mode bits ORed in later.
    std::uint32_t bits() const {
        return (p1 << 30) | (p2 << 28) | (a1 << 26) | (a2 << 24) | (m1 << 22) | (m2 << 20) | (b1 << 18) | (b2 << 16);
    }
};

ShaderDescription description(std::uint32_t omL, std::uint32_t omH, std::uint32_t flags = 0) {
    ShaderDescription d;
    d.omL = omL;
    d.omH = omH;
    d.flags = flags;
    return d;
}

// The hashed order is ccL, ccH, omL, omH, flags, not the order of the text form. The bytes are
// spelled out, so the expected value does not depend on the host: ccL 0x01234567 opens the array
// as 67 45 23 01. The empty description must hash like 20 zero bytes, which pins the members'
// defaults to zero.
TEST(ShaderDescription, HashIsXXH3OfTheLittleEndianWords) {
    ShaderDescription d;
    d.ccL = 0x01234567;
    d.ccH = 0x89ABCDEF;
    d.omL = 0x0F0A4000;
    d.omH = 0x00300000;
    d.flags = 0x20000008;
    const std::uint8_t bytes[20] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x00, 0x40,
                                    0x0A, 0x0F, 0x00, 0x00, 0x30, 0x00, 0x08, 0x00, 0x00, 0x20};
    EXPECT_EQ(d.hash(), XXH3_64bits(bytes, sizeof(bytes)));
    EXPECT_EQ(ShaderDescription().hash(), XXH3_64bits(std::vector<std::uint8_t>(20).data(), 20));
}

// Every single-bit change of every word gives a hash of its own; equal bytes hash equally.
TEST(ShaderDescription, EveryBitChangesTheHash) {
    const ShaderDescription base = description(0x0F0A4000, 0x00300000, 8);
    // Seeding the set with the base hash makes a flip that leaves the hash unchanged fail as well.
    // With 5 words of 32 bits the set ends at 161 values if nothing collides.
    std::set<std::uint64_t> hashes = {base.hash()};
    for (std::uint32_t word = 0; word < 5; ++word) {
        for (std::uint32_t bit = 0; bit < 32; ++bit) {
            ShaderDescription changed = base;
            // The pointers aim into this iteration's copy, so the array has to be rebuilt for each
            // flip.
            std::uint32_t* words[] = {&changed.ccL, &changed.ccH, &changed.omL, &changed.omH, &changed.flags};
            *words[word] ^= 1u << bit;
            EXPECT_TRUE(hashes.insert(changed.hash()).second) << "word " << word << " bit " << bit;
        }
    }
    EXPECT_EQ(base.hash(), description(0x0F0A4000, 0x00300000, 8).hash());
    EXPECT_EQ(base.toHLSL(), description(0x0F0A4000, 0x00300000, 8).toHLSL());
}

// The mode words carry a U suffix and flags does not. 0xFFFFFFFF has to come out as 4294967295,
// which a signed conversion would turn into -1.
TEST(ShaderDescription, TextFormFillsRenderParamsInDecimal) {
    EXPECT_EQ(description(0, 0, 8).toHLSL(),
              "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 8;");
    ShaderDescription d;
    d.ccL = 0xFFFFFFFF;
    d.ccH = 1;
    d.omL = 0x0F0A4000;
    d.omH = 0x00300000;
    d.flags = 0x20000008;
    EXPECT_EQ(d.toHLSL(), "RenderParams rp;rp.omL = 252329984U;rp.omH = 3145728U;rp.ccL = 4294967295U;"
                          "rp.ccH = 1U;rp.flags = 536870920;");
}

struct OptionCase {
    std::string what;
    ShaderDescription description;
    RasterPipelineOptions expected;
};

// Seven bools in the member order of RasterPipelineOptions: swapping two still compiles and
// silently changes what a case expects.
RasterPipelineOptions options(bool alphaBlend, bool culling, bool NoN, bool zCmp, bool zUpd, bool cvgAdd,
                              bool usesHDR) {
    return {alphaBlend, culling, NoN, zCmp, zUpd, cvgAdd, usesHDR};
}

// The blender's reading of memory alone, in a mode that sets no other option.
OptionCase blending(std::string what, std::uint32_t cycle, bool forceBlend, const Blender& blender, bool reads) {
    return {std::move(what), description(blender.bits() | (forceBlend ? ForceBl : 0), cycle),
            options(reads, false, false, false, false, false, false)};
}

std::vector<OptionCase> optionCases() {
    // Memory is selected through P and M in both cycles, with A and B away from the zero selector
    // 3, so by the rules below this reads memory in one-cycle and two-cycle mode. The copy and
    // fill rows use it to show that blending stays off there even so.
    const Blender allMemory = {1, 0, 1, 0, 1, 0, 1, 0};
    const std::uint32_t everything = allMemory.bits() | ForceBl | ZCmp | ZUpd | CvgDst;
    std::vector<OptionCase> cases = {
        {"copy keeps only coverage, near clipping and HDR",
         description(everything, Copy, NoNearClipping | Culling | HDR),
         options(false, false, true, false, false, true, true)},
        {"copy without them", description(everything & ~CvgDst, Copy, Culling),
         options(false, false, false, false, false, false, false)},
        {"depth compare", description(ZCmp, OneCycle), options(false, false, false, true, false, false, false)},
        {"depth update", description(ZUpd, TwoCycle), options(false, false, false, false, true, false, false)},
        {"decal compare is no test", description(ZCmp | ZModeDecal, OneCycle),
         options(false, false, false, false, false, false, false)},
        {"decal with update writes depth", description(ZCmp | ZUpd | ZModeDecal, OneCycle),
         options(false, false, false, false, true, false, false)},
        {"other z modes compare", description(ZCmp | 0x400, TwoCycle),
         options(false, false, false, true, false, false, false)},
        {"coverage addition", description(CvgDst, OneCycle), options(false, false, false, false, false, true, false)},
        {"cull flag", description(0, OneCycle, Culling), options(false, true, false, false, false, false, false)},
        {"no near clipping", description(0, TwoCycle, NoNearClipping),
         options(false, false, true, false, false, false, false)},
        {"HDR", description(0, OneCycle, HDR), options(false, false, false, false, false, false, true)},
        {"fill cycle", description(everything, Fill, Culling), options(false, true, false, true, true, true, false)},
    };
    // Each pass adds 16 cases, so 64 join the 12 above. The last argument of a row is the
    // alphaBlend expected for that s.
    for (std::uint32_t s = 0; s < 4; ++s) {
        const std::string v = " = " + std::to_string(s);
        // One cycle, FORCE_BL clear: only P1 counts.
        cases.push_back(blending("1-cycle P1" + v, OneCycle, false, {s, 0, 0, 0}, s == 1));
        // Memory through M1 does not count here for any B1, whereas the forced form below reads it
        // unless B1 is 3.
        cases.push_back(blending("1-cycle M1 = 1 B1" + v, OneCycle, false, {0, 0, 1, s}, false));
        cases.push_back(blending("1-cycle P1 = 1 A1" + v, OneCycle, false, {1, s, 0, 0}, true));
        // One cycle, FORCE_BL set: memory through P1 with A1 or M1 with B1 not zero.
        cases.push_back(blending("1-cycle forced P1 = 1 A1" + v, OneCycle, true, {1, s, 0, 0}, s != 3));
        cases.push_back(blending("1-cycle forced M1 = 1 B1" + v, OneCycle, true, {0, 0, 1, s}, s != 3));
        cases.push_back(blending("1-cycle forced P1" + v, OneCycle, true, {s, 0, 0, 0}, s == 1));
        cases.push_back(blending("1-cycle forced M1" + v, OneCycle, true, {0, 0, s, 0}, s == 1));
        // Two cycles, FORCE_BL clear: P2, else the first cycle in its forced form.
        cases.push_back(blending("2-cycle P2" + v, TwoCycle, false, {0, 0, 0, 0, s, 3, 0, 3}, s == 1));
        cases.push_back(blending("2-cycle M2 = 1 B2" + v, TwoCycle, false, {0, 0, 0, 0, 0, 0, 1, s}, false));
        // The second cycle selects no memory (P2 = 2, M2 = 3), so the first decides, and by the
        // forced rule although FORCE_BL is clear. With s = 0 this reads memory; the same M1 = 1,
        // B1 = 0 in one-cycle mode does not.
        cases.push_back(
            blending("2-cycle constants then M1 = 1 B1" + v, TwoCycle, false, {0, 0, 1, s, 2, 0, 3, 0}, s != 3));
        cases.push_back(
            blending("2-cycle constants then P1 = 1 A1" + v, TwoCycle, false, {1, s, 0, 0, 0, 0, 2, 0}, s != 3));
        // Two cycles, FORCE_BL set.
        cases.push_back(blending("2-cycle forced P2 = 1 A2" + v, TwoCycle, true, {0, 0, 0, 0, 1, s, 0, 0}, s != 3));
        cases.push_back(blending("2-cycle forced M2 = 1 B2" + v, TwoCycle, true, {0, 0, 0, 0, 0, 0, 1, s}, s != 3));
        cases.push_back(blending("2-cycle forced M1 = 1 B1" + v, TwoCycle, true, {0, 0, 1, s, 0, 3, 0, 3}, s != 3));
        // Fill and copy never blend.
        cases.push_back(blending("fill P1" + v, Fill, true, {s, 0, s, 0, s, 0, s, 0}, false));
        cases.push_back(blending("copy P1" + v, Copy, true, {s, 0, s, 0, s, 0, s, 0}, false));
    }
    return cases;
}

TEST(ShaderDescription, OptionsFollowTheRenderModeAndFlags) {
    for (const OptionCase& c : optionCases()) {
        SCOPED_TRACE(c.what);
        const RasterPipelineOptions actual = c.description.pipelineOptions();
        EXPECT_EQ(actual.alphaBlend, c.expected.alphaBlend);
        EXPECT_EQ(actual.culling, c.expected.culling);
        EXPECT_EQ(actual.NoN, c.expected.NoN);
        EXPECT_EQ(actual.zCmp, c.expected.zCmp);
        EXPECT_EQ(actual.zUpd, c.expected.zUpd);
        EXPECT_EQ(actual.cvgAdd, c.expected.cvgAdd);
        EXPECT_EQ(actual.usesHDR, c.expected.usesHDR);
        // The framebuffer renderer picks ubershader pipelines by the same depth and coverage rules.
        EXPECT_EQ(rasterDepthCompare(c.description.omL, c.description.omH), actual.zCmp);
        EXPECT_EQ(rasterDepthUpdate(c.description.omL, c.description.omH), actual.zUpd);
        // Coverage takes no omH because the cycle type does not matter to it: in the table above,
        // copy keeps coverage while it drops both depth options.
        EXPECT_EQ(rasterCoverageAdd(c.description.omL), actual.cvgAdd);
    }
}

} // namespace
