#pragma once

// What the specialized-shader tests share: curated and random descriptions, SPIRV-Tools'
// specialization of a module with a description's words (the second oracle: spirv-opt's
// --set-spec-const-default-value, --freeze-spec-const, --ccp, --eliminate-dead-branches and
// --eliminate-dead-code-aggressive) and the validator of the optimizer's own tests.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <spirv-tools/optimizer.hpp>

#include "spirv_test_support.h"
#include "vaelo/shader_description.h"

namespace Vaelo::testing {

inline constexpr std::uint32_t SpecFlagClipSpace = 1u << 0;
inline constexpr std::uint32_t SpecFlagNoNearClipping = 1u << 1;
inline constexpr std::uint32_t SpecFlagCulling = 1u << 2;
inline constexpr std::uint32_t SpecFlagSmooth = 1u << 3;
inline constexpr std::uint32_t SpecFlagHDR = 1u << 29;

// One cycle's combiner inputs: colour a, b, c, d, then alpha a, b, c, d.
struct SpecCombine {
    std::uint32_t a = 0, b = 0, c = 0, d = 0, aa = 0, ab = 0, ac = 0, ad = 0;
};

inline void setCombine(ShaderDescription& description, const SpecCombine& first, const SpecCombine& second) {
    description.ccL =
        (first.a << 20) | (first.c << 15) | (first.aa << 12) | (first.ac << 9) | (second.a << 5) | second.c;
    description.ccH = (first.b << 28) | (second.b << 24) | (second.aa << 21) | (second.ac << 18) | (first.d << 15) |
                      (first.ab << 12) | (first.ad << 9) | (second.d << 6) | (second.ab << 3) | second.ad;
}

inline constexpr std::uint32_t specBlender(std::uint32_t p1, std::uint32_t a1, std::uint32_t m1, std::uint32_t b1,
                                           std::uint32_t p2 = 0, std::uint32_t a2 = 0, std::uint32_t m2 = 0,
                                           std::uint32_t b2 = 0) {
    return (p1 << 30) | (a1 << 26) | (m1 << 22) | (b1 << 18) | (p2 << 28) | (a2 << 24) | (m2 << 20) | (b2 << 16);
}

// The raster program's states drawn one at a time: combiners of one and two cycles, blenders
// that read memory or not (forced or not), alpha compare, coverage destinations and coverage
// times alpha, every depth mode and decal, culling, near clipping, flat and smooth shade, copy.
// Flags get `extraFlags` (the target's format and sample count).
inline std::vector<ShaderDescription> curatedDescriptions(std::uint32_t extraFlags) {
    const SpecCombine combines[] = {
        {0, 0, 0, 4, 7, 7, 7, 4},  // shade
        {3, 5, 4, 5, 3, 5, 4, 5},  // (prim - env) * shade + env
        {1, 8, 4, 7, 1, 7, 4, 7},  // texel 0 * shade
        {7, 8, 15, 7, 6, 7, 3, 7}, // noise
        {6, 3, 9, 4, 0, 0, 0, 6},  // (1 - prim) * shade alpha + shade
    };
    constexpr std::uint32_t ZCompare = 1u << 4, ZUpdate = 1u << 5, ZDecal = 3u << 10, Force = 1u << 14;
    constexpr std::uint32_t CvgTimesAlpha = 1u << 12, PrimDepth = 1u << 2;
    const std::uint32_t modes[] = {
        2u << 8,
        ZCompare | ZUpdate | (2u << 8),
        ZCompare | (1u << 8),
        ZUpdate | ZDecal | ZCompare | (2u << 8),
        ZUpdate | PrimDepth | (2u << 8),
        Force | specBlender(0, 0, 1, 0) | (2u << 8),
        specBlender(1, 0, 1, 0) | CvgTimesAlpha | (3u << 8),
        Force | specBlender(2, 0, 3, 3) | 1u | (2u << 8),
        specBlender(0, 1, 0, 0) | 3u | CvgTimesAlpha,
    };
    std::vector<ShaderDescription> descriptions;
    std::uint32_t k = 0;
    for (const SpecCombine& combine : combines) {
        for (const std::uint32_t mode : modes) {
            ShaderDescription d;
            // Two-cycle every third: the second cycle passes the first through.
            const bool twoCycles = k % 3 == 1;
            setCombine(d, combine, twoCycles ? SpecCombine{0, 0, 0, 0, 0, 0, 0, 0} : combine);
            d.omL = mode;
            d.omH = twoCycles ? (1u << 20) : 0u;
            if (twoCycles && (mode & Force) != 0) {
                d.omL |= specBlender(0, 2, 3, 0, 0, 0, 1, 0) & 0x00FF0000u;
            }
            d.flags = SpecFlagClipSpace | extraFlags | (k % 2 == 0 ? SpecFlagSmooth : 0u) |
                      (k % 4 == 3 ? SpecFlagCulling : 0u) | (k % 5 == 2 ? SpecFlagNoNearClipping : 0u);
            descriptions.push_back(d);
            ++k;
        }
    }
    // Copy cycle with cull and blend bits that it must ignore.
    ShaderDescription copy;
    setCombine(copy, combines[2], combines[2]);
    copy.omL = Force | specBlender(1, 0, 1, 0) | ZCompare | ZUpdate | (1u << 8);
    copy.omH = 2u << 20;
    copy.flags = SpecFlagClipSpace | SpecFlagCulling | SpecFlagSmooth | extraFlags;
    descriptions.push_back(copy);
    return descriptions;
}

// Random words of every field; one or two cycles or copy (fills are never submitted); flags
// random in the fields the program reads, with the clip-space bit and `extraFlags` set and the
// format and sample-count bits left to `extraFlags`.
inline std::vector<ShaderDescription> randomDescriptions(std::size_t count, std::uint32_t seed,
                                                         std::uint32_t extraFlags) {
    std::mt19937 random(seed);
    std::vector<ShaderDescription> descriptions;
    for (std::size_t i = 0; i < count; ++i) {
        ShaderDescription d;
        d.ccL = random() & 0x00FFFFFFu;
        d.ccH = random();
        d.omL = random();
        d.omH = (random() & ~(3u << 20)) | ((random() % 3) << 20);
        d.flags = (random() & 0x1FFFFFFFu) | SpecFlagClipSpace | extraFlags;
        descriptions.push_back(d);
    }
    return descriptions;
}

inline std::string describeWords(const ShaderDescription& d) {
    char text[96];
    std::snprintf(text, sizeof(text), "ccL %08X ccH %08X omL %08X omH %08X flags %08X", d.ccL, d.ccH, d.omL, d.omH,
                  d.flags);
    return text;
}

// SPIRV-Tools' specialization of the module with the description's words as SpecIds 0 to 4.
inline std::vector<std::uint32_t> specializeWithSpirvOpt(const std::uint32_t* words, std::size_t byteSize,
                                                         const ShaderDescription& d) {
    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
    const std::string values = "--set-spec-const-default-value=0:" + std::to_string(d.omL) +
                               " 1:" + std::to_string(d.omH) + " 2:" + std::to_string(d.ccL) +
                               " 3:" + std::to_string(d.ccH) + " 4:" + std::to_string(d.flags);
    optimizer.RegisterPassesFromFlags(
        {values, "--freeze-spec-const", "--ccp", "--eliminate-dead-branches", "--eliminate-dead-code-aggressive"});
    std::vector<std::uint32_t> output;
    if (!optimizer.Run(words, byteSize / 4, &output)) {
        output.clear();
    }
    return output;
}

// The validator's messages for a module given as bytes, empty when it is valid for Vulkan 1.1.
inline std::string spirvValidationErrors(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint32_t> words(size / 4);
    std::memcpy(words.data(), bytes, words.size() * 4);
    return spirv_test::validationErrors(words);
}

} // namespace Vaelo::testing
