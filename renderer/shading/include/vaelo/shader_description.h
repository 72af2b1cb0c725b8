#pragma once

// The key of a raster shader: the RDP state one draw call is shaded with. Two calls with the
// same description share a specialized shader, so the record is copied and hashed byte for byte
// and has no padding.

#include <cstdint>
#include <string>

namespace Vaelo {

// The fixed-function state of a raster pipeline that shader code cannot emulate.
struct RasterPipelineOptions {
    // Dual-source blending: the blender reads the framebuffer colour.
    bool alphaBlend = false;
    // Front-facing triangles are culled.
    bool culling = false;
    // No near clipping: depth clipping off.
    bool NoN = false;
    // Depth test with the function less.
    bool zCmp = false;
    // Depth write.
    bool zUpd = false;
    // Coverage addition: the pixel's alpha is added to the target's.
    bool cvgAdd = false;
    // 16-bit colour targets.
    bool usesHDR = false;

    constexpr bool operator==(const RasterPipelineOptions&) const = default;
};

struct ShaderDescription {
    // First word of the SetCombine command (the a and c inputs of both cycles).
    std::uint32_t ccL = 0;
    // Second word of the SetCombine command (the b and d inputs).
    std::uint32_t ccH = 0;
    // Other-mode word, low half (render mode and blender selectors).
    std::uint32_t omL = 0;
    // Other-mode word, high half (cycle type and the other pipeline modes).
    std::uint32_t omH = 0;
    // Renderer flag bits the frame pipeline derives from the call and its projection.
    std::uint32_t flags = 0;

    constexpr bool operator==(const ShaderDescription&) const = default;

    // XXH3-64 (seed 0) of the five words as little-endian bytes: the key specialized shaders are
    // requested and stored under.
    std::uint64_t hash() const;
    // The description as shader statements filling a `RenderParams rp`, values in decimal.
    std::string toHLSL() const;
    // The pipeline state the description needs.
    RasterPipelineOptions pipelineOptions() const;
};

static_assert(sizeof(ShaderDescription) == 20);

// Cycle types of other-mode high bits 20-21.
enum class RDPCycleType : std::uint32_t {
    OneCycle = 0,
    TwoCycle = 1,
    Copy = 2,
    Fill = 3,
};

inline RDPCycleType cycleType(std::uint32_t omH) {
    return static_cast<RDPCycleType>((omH >> 20) & 3u);
}

// Whether the RDP's blender reads the framebuffer colour (memory) for this render mode, so that
// the pixel must be blended with what the target holds.
bool blenderReadsMemory(std::uint32_t omL, std::uint32_t omH);

// The depth and coverage state an ubershader pipeline is chosen by; the same rules as
// `ShaderDescription::pipelineOptions`.
inline bool rasterDepthCompare(std::uint32_t omL, std::uint32_t omH) {
    return cycleType(omH) != RDPCycleType::Copy && (omL & 0x10u) != 0 && ((omL >> 10) & 3u) != 3u;
}
inline bool rasterDepthUpdate(std::uint32_t omL, std::uint32_t omH) {
    return cycleType(omH) != RDPCycleType::Copy && (omL & 0x20u) != 0;
}
inline bool rasterCoverageAdd(std::uint32_t omL) {
    return (omL & 0x100u) != 0;
}

} // namespace Vaelo
