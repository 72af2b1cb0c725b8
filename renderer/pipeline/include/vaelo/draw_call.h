#pragma once

// One draw call of a workload: a fixed-size copy of the renderer state at the moment the call
// was closed, followed by what the full sync adds to it.

#include <cstddef>
#include <cstdint>

#include "vaelo/draw_attribute.h"
#include "vaelo/fixed_rect.h"
#include "vaelo/preset_material.h"
#include "vaelo/shader_description.h"

namespace Vaelo {

struct DrawCall {
    // The State's call under construction, copied byte for byte when the call is closed: every
    // field from here up to and including `closingMask`.
    static constexpr std::size_t statePrefixSize = 372;

    // Cycle types of other-mode high bits 20-21.
    static constexpr std::uint32_t cycleOne = 0;
    static constexpr std::uint32_t cycleTwo = 1;
    static constexpr std::uint32_t cycleCopy = 2;
    static constexpr std::uint32_t cycleFill = 3;

    // Extended-GBI horizontal origins from this value up mean the edge has none.
    static constexpr std::uint16_t noOrigin = 0x800;

    // Values of `vertexTestZMode`.
    static constexpr std::uint8_t vertexTestNone = 0;
    static constexpr std::uint8_t vertexTestBegin = 1;
    static constexpr std::uint8_t vertexTestEnd = 2;

    // Carried for the raster side; the State clears it when it is built.
    std::uint32_t firstWord = 0;
    // Number of the call within the workload: the index of its RDPParams and RenderParams
    // entries.
    std::uint32_t instanceIndex = 0;
    // Range of model matrices the call's vertices use; empty when min > max.
    std::uint16_t minModelMatrix = 0;
    std::uint16_t maxModelMatrix = 0;
    std::uint32_t triangleCount = 0;
    // The rectangle of a rectangle call or fill, in 10.2 fixed point; null for other calls.
    FixedRect rect;
    // Texture steps of a texture rectangle, s5.10 (1024 = 1.0).
    std::int16_t rectDsdx = 0;
    std::int16_t rectDtdy = 0;
    // Horizontal origins of the rectangle's left and right edges, in 1/1024 of the framebuffer
    // width (from `noOrigin` up: none).
    std::uint16_t rectLeftOrigin = 0;
    std::uint16_t rectRightOrigin = 0;
    // The RDP scissor when the call was closed.
    FixedRect scissor;
    std::uint8_t scissorMode = 0;
    std::uint16_t scissorLeftOrigin = 0;
    std::uint16_t scissorRightOrigin = 0;
    // The combiner as the SetCombine command gives it: its first word (the a and c inputs),
    // then its second (the b and d inputs).
    std::uint32_t combineL = 0;
    std::uint32_t combineH = 0;
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    float primColor[4] = {};
    // Primitive LOD fraction and minimum level.
    float primLOD[2] = {};
    // Primitive depth (used when the depth source is the primitive) and its delta.
    float primDepth = 0.0f;
    float primDepthDelta = 0.0f;
    float envColor[4] = {};
    float fogColor[4] = {};
    float blendColor[4] = {};
    float keyCenter[3] = {};
    float keyScale[3] = {};
    std::int32_t convertK[6] = {};
    // RGBA5551 pairs, RGBA8, or a 16-bit depth value.
    std::uint32_t fillColor = 0;
    // The call's first tile in the workload's tile arrays and their number.
    std::uint32_t rdpTileIndex = 0;
    std::uint32_t rdpTileCount = 0;
    // The call's range in the workload's list of TMEM loads.
    std::uint32_t loadStart = 0;
    std::uint32_t loadCount = 0;
    std::uint8_t textureOn = 0;
    std::uint8_t baseTile = 0;
    std::uint8_t drawTileCount = 0;
    std::uint32_t geometryMode = 0;
    std::uint32_t objectRenderMode = 0;
    // The microcode's values of G_CULL_BOTH and G_SHADING_SMOOTH, and its no-near-clipping flag.
    std::uint32_t cullBothMask = 0;
    std::uint32_t smoothShadingMask = 0;
    std::uint8_t noNFlag = 0;
    // The vertex depth test: a begin call holds one degenerate triangle of the tested vertex;
    // the calls after it up to the end call draw only where that vertex passes the depth test.
    std::uint8_t vertexTestZMode = vertexTestNone;
    std::uint32_t vertexTestZIndex = 0;
    std::uint32_t rdpExtendedFlags = 0;
    // The call's material after draw-call presets, also copied into the workload's material
    // array.
    MaterialDescription material;
    // The State's attribute dirty mask as it stood when the call was closed: the attributes that
    // changed before the call.
    DrawAttributeSet closingMask;

    // Filled by the full sync.
    ShaderDescription shaderDescription;
    // First vertex in the raw screen-space arrays (rectangle and screen-triangle calls).
    std::uint32_t rawVertexStart = 0;
    std::uint32_t faceIndicesStart = 0;
    // RGBA8 colour the inspector highlights the call with; 0 = none.
    std::uint32_t highlightColor = 0;
    std::uint8_t interpolationEnabled = 0;

    std::uint32_t cycleType() const { return (otherModeH >> 20) & 3; }
    // Both texture steps are +1.0 or -1.0 texel per pixel (s5.10): the rectangle copies texels
    // one to one, mirrored or not.
    bool hasUnitTexelStep() const {
        return (rectDsdx == 1024 || rectDsdx == -1024) && (rectDtdy == 1024 || rectDtdy == -1024);
    }
};

// The layout the State's copy and the GPU-side readers rely on.
static_assert(offsetof(DrawCall, instanceIndex) == 4);
static_assert(offsetof(DrawCall, minModelMatrix) == 8 && offsetof(DrawCall, maxModelMatrix) == 10);
static_assert(offsetof(DrawCall, triangleCount) == 12);
static_assert(offsetof(DrawCall, rect) == 16);
static_assert(offsetof(DrawCall, rectLeftOrigin) == 36 && offsetof(DrawCall, rectRightOrigin) == 38);
static_assert(offsetof(DrawCall, scissor) == 40);
static_assert(offsetof(DrawCall, scissorLeftOrigin) == 58 && offsetof(DrawCall, scissorRightOrigin) == 60);
static_assert(offsetof(DrawCall, combineL) == 64 && offsetof(DrawCall, combineH) == 68);
static_assert(offsetof(DrawCall, otherModeL) == 72 && offsetof(DrawCall, otherModeH) == 76);
static_assert(offsetof(DrawCall, primDepth) == 104);
static_assert(offsetof(DrawCall, fillColor) == 208);
static_assert(offsetof(DrawCall, rdpTileIndex) == 212 && offsetof(DrawCall, rdpTileCount) == 216);
static_assert(offsetof(DrawCall, geometryMode) == 232);
static_assert(offsetof(DrawCall, vertexTestZMode) == 249 && offsetof(DrawCall, vertexTestZIndex) == 252);
static_assert(offsetof(DrawCall, material) == 260 && sizeof(DrawCall::material) == 108);
static_assert(offsetof(DrawCall, closingMask) + sizeof(DrawAttributeSet) == DrawCall::statePrefixSize);
static_assert(offsetof(DrawCall, shaderDescription) == DrawCall::statePrefixSize);
static_assert(offsetof(DrawCall, rawVertexStart) == 392 && offsetof(DrawCall, faceIndicesStart) == 396);
static_assert(offsetof(DrawCall, highlightColor) == 400 && offsetof(DrawCall, interpolationEnabled) == 404);

} // namespace Vaelo
