#include "vaelo/shader_description.h"

#include <bit>
#include <xxhash.h>

namespace Vaelo {

namespace {

// Renderer flag bits the pipeline state depends on.
constexpr std::uint32_t FlagNoNearClipping = 1u << 1;
constexpr std::uint32_t FlagCulling = 1u << 2;
constexpr std::uint32_t FlagHDR = 1u << 29;

// The blender selectors of one cycle: P and M pick colours (1 = the framebuffer colour), A and
// B pick alphas (3 = the constant zero).
struct BlenderCycle {
    std::uint32_t p;
    std::uint32_t a;
    std::uint32_t m;
    std::uint32_t b;

    // The cycle blends with memory in a way that changes the result.
    bool readsMemory() const { return (p == 1 && a != 3) || (m == 1 && b != 3); }
};

BlenderCycle firstCycle(std::uint32_t omL) {
    return {(omL >> 30) & 3u, (omL >> 26) & 3u, (omL >> 22) & 3u, (omL >> 18) & 3u};
}

BlenderCycle secondCycle(std::uint32_t omL) {
    return {(omL >> 28) & 3u, (omL >> 24) & 3u, (omL >> 20) & 3u, (omL >> 16) & 3u};
}

} // namespace

bool blenderReadsMemory(std::uint32_t omL, std::uint32_t omH) {
    const bool forceBlend = (omL & 0x4000u) != 0;
    const BlenderCycle first = firstCycle(omL);
    switch (cycleType(omH)) {
    case RDPCycleType::Fill:
        return false;
    case RDPCycleType::TwoCycle: {
        const BlenderCycle second = secondCycle(omL);
        const bool secondReads = forceBlend ? second.readsMemory() : second.p == 1;
        // A second cycle that only blends constants still passes on a first cycle that reads
        // memory, whatever FORCE_BL says.
        return secondReads || first.readsMemory();
    }
    default:
        // One cycle, and copy (whose pipelines never blend; the shader reads this too).
        return forceBlend ? first.readsMemory() : first.p == 1;
    }
}

std::uint64_t ShaderDescription::hash() const {
    std::uint32_t words[5] = {ccL, ccH, omL, omH, flags};
    if constexpr (std::endian::native == std::endian::big) {
        for (std::uint32_t& word : words) {
            word = __builtin_bswap32(word);
        }
    }
    return XXH3_64bits(words, sizeof(words));
}

std::string ShaderDescription::toHLSL() const {
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(omL) + "U;";
    text += "rp.omH = " + std::to_string(omH) + "U;";
    text += "rp.ccL = " + std::to_string(ccL) + "U;";
    text += "rp.ccH = " + std::to_string(ccH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
    return text;
}

RasterPipelineOptions ShaderDescription::pipelineOptions() const {
    RasterPipelineOptions options;
    const bool copy = cycleType(omH) == RDPCycleType::Copy;
    // Copies write texels as they are: no blending, depth or culling, whatever the render mode
    // says.
    options.alphaBlend = !copy && blenderReadsMemory(omL, omH);
    options.culling = !copy && (flags & FlagCulling) != 0;
    options.zCmp = rasterDepthCompare(omL, omH);
    options.zUpd = rasterDepthUpdate(omL, omH);
    options.cvgAdd = rasterCoverageAdd(omL);
    options.NoN = (flags & FlagNoNearClipping) != 0;
    options.usesHDR = (flags & FlagHDR) != 0;
    return options;
}

} // namespace Vaelo
