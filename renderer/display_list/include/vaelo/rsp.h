#pragma once

// The signal processor's state as a graphics microcode keeps it while it runs a display list:
// segments, the modelview and projection stacks and their combined matrix, viewports, lights,
// look-at vectors, fog, texture scale, geometry and other modes, the 256-slot vertex buffer and
// the constants that differ between GBI variants. One RSP belongs to the State and runs on the
// display-list thread only.

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "vaelo/matrix_group.h"
#include "vaelo/shader_records.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

class State;

class RSP {
public:
    // The microcode keeps room for eight lights of 16 bytes each.
    static constexpr std::size_t lightRecordCount = 8;
    static constexpr std::size_t lightRecordSize = 16;
    static constexpr std::int32_t modelViewStackSize = 32;
    // Projection, viewport, geometry-mode and other-mode stacks.
    static constexpr std::int32_t stackSize = 16;
    static constexpr std::size_t vertexSlotCount = 256;
    static constexpr std::size_t vertexSize = 16;
    static constexpr std::size_t matrixGroupTableSize = 256;
    static constexpr std::size_t objectBufferSize = 256;
    // The extended viewport origin that leaves the viewport where the game put it.
    static constexpr std::uint16_t noOrigin = 0x800;
    // Other-mode and geometry-mode words a graphics task starts with.
    static constexpr std::uint32_t resetOtherModeH = 0x00080CFF;
    static constexpr std::uint32_t resetGeometryMode = 0x00800000;

    // One level of the other-mode stack.
    struct OtherMode {
        std::uint32_t L = 0;
        std::uint32_t H = 0;
    };

    // A table of matrix groups the extended commands push and pop; entry `count` - 1 is current.
    struct MatrixGroupTable {
        MatrixGroup entries[matrixGroupTableSize];
        std::int32_t count = 1;
        std::uint8_t changed = 0;
        // Index of the workload's copy of the current entry.
        std::uint32_t recorded = 0;
    };

    // Zeroes the matrices, texture state, constants and segments, fills both matrix-group tables
    // with the default group and resets.
    explicit RSP(State* state);
    virtual ~RSP() = default;
    RSP(const RSP&) = delete;
    RSP& operator=(const RSP&) = delete;

    // The state every graphics task starts from on the console: stacks one deep, segments,
    // lights and vertex state back to their defaults, extended state included. Virtual so that
    // tests of the code driving the renderer can watch the call.
    virtual void reset();
    // The extended GBI's per-frame state: viewport alignment, vertex test, matrix-group tables
    // and the forced depth branch.
    void resetExtended();

    // The tops of the stacks.
    float4x4& modelView() { return modelViewStack[modelViewDepth - 1]; }
    float4x4& mergedProjection() { return mergedProjectionStack[projectionDepth - 1]; }
    RSPViewport& viewport() { return viewportStack[viewportDepth - 1]; }
    OtherMode& otherMode() { return otherModeStack[otherModeDepth - 1]; }
    std::uint32_t& geometryMode() { return geometryModeStack[geometryModeDepth - 1]; }
    std::uint32_t geometryMode() const { return geometryModeStack[geometryModeDepth - 1]; }

    State* state = nullptr;

    float4x4 modelViewStack[modelViewStackSize] = {};
    // The address each level was set from, as the command gave it and as translated.
    std::uint32_t modelViewSegmentedAddresses[modelViewStackSize] = {};
    std::uint32_t modelViewPhysicalAddresses[modelViewStackSize] = {};
    std::int32_t modelViewDepth = 1;
    // The loaded projection split into a view and a projection estimate; the projection as the
    // microcode holds it; its inverse, computed on demand.
    float4x4 viewStack[stackSize] = {};
    float4x4 projectionStack[stackSize] = {};
    float4x4 mergedProjectionStack[stackSize] = {};
    float4x4 inverseProjectionStack[stackSize] = {};
    // Written by projection loads and multiplies only; a reset leaves them.
    std::uint32_t projectionSegmentedAddresses[stackSize] = {};
    std::uint32_t projectionPhysicalAddresses[stackSize] = {};
    // Shared by the four projection stacks.
    std::int32_t projectionDepth = 1;
    // Indices of the records current vertices refer to in the workload.
    std::uint16_t viewProjectionIndex = 0;
    std::uint16_t worldIndex = 0;
    // 0: no fog, else the fog record's index + 1.
    std::uint16_t fogIndex = 0;
    std::uint16_t lightIndex = 0;
    // 0: no texture generation, else (look-at record index << 2), plus 2 for linear
    // generation, plus 1.
    std::uint16_t lookAtValue = 0;
    // Light records that apply to vertices (directional lights and the ambient one); 0 unlit.
    std::uint8_t lightCount = 0;
    std::uint8_t projectionChanged = 0;
    std::uint8_t inverseValid = 0;
    std::uint8_t viewportChanged = 0;
    float4x4 modelViewProjection = {};
    std::uint8_t mvpChanged = 0;
    // The combined matrix was written directly by the display list.
    std::uint8_t mvpForced = 0;
    // Index of the projection in the current framebuffer pair; -1 none.
    std::int32_t currentProjection = -1;
    RSPViewport viewportStack[stackSize] = {};
    std::int32_t viewportDepth = 1;
    // Console vertices in RDRAM word order: s16 x, y, z, flag; s16 s, t; u8 r, g, b, a (or a
    // normal and alpha).
    alignas(4) std::uint8_t vertices[vertexSlotCount][vertexSize] = {};
    // Per slot, the vertex's index in the workload's vertex arrays.
    std::uint32_t vertexIndices[vertexSlotCount] = {};
    // Slots a triangle referenced since they were loaded.
    std::bitset<vertexSlotCount> usedVertices;
    // The console's light records, copied unchanged from RDRAM: each 32-bit word is in host
    // order, so the console's byte k of a light is byte k ^ 3 here. Console layout: colour
    // r, g, b and a byte that marks a point light under the point-lighting microcodes; the
    // colour again with a byte of its own; then the direction as three signed bytes (or, for a
    // point light, its position).
    alignas(4) std::uint8_t lights[lightRecordCount][lightRecordSize] = {};
    // The number of directional lights; the light at this index is the ambient light.
    std::uint32_t lightsCount = 0;
    // The workload records last recorded for fog, lights (lightsCount + 1 of them) and look-at.
    std::uint32_t fogRecordIndex = 0;
    std::uint32_t lightRecordIndex = 0;
    std::uint32_t lightRecordsRecorded = 0;
    std::uint32_t lookAtRecordIndex = 0;
    // Physical address of the colour table of GBI type 4 vertices.
    std::uint32_t vertexColorBase = 0;
    std::uint8_t fogChanged = 1;
    std::uint8_t lightsChanged = 0;
    std::uint8_t lookAtChanged = 1;
    // Unit vectors; fourth lanes 0.
    float4 lookAtX;
    float4 lookAtY;
    OtherMode otherModeStack[stackSize] = {{0, resetOtherModeH}};
    std::int32_t otherModeDepth = 1;
    std::uint32_t geometryModeStack[stackSize] = {resetGeometryMode};
    std::int32_t geometryModeDepth = 1;
    // G_TEXTURE: tile, level + 1, on, and the 0.16 scales.
    std::uint8_t textureTile = 0;
    std::uint8_t textureLevels = 0;
    std::uint8_t textureOn = 0;
    std::uint16_t textureScaleS = 0;
    std::uint16_t textureScaleT = 0;
    // S2DEX G_OBJ_RENDERMODE; a task reset leaves it to the S2DEX reset hooks.
    std::uint32_t objectRenderMode = 0;
    float fogMultiplier = 0.0f;
    float fogOffset = 0.0f;
    // The GBI's no-near-clipping flag and the constants whose values differ between GBIs:
    // G_CULL_BOTH, G_CULL_FRONT, G_MTX_PROJECTION, G_MTX_LOAD, G_MTX_PUSH, G_SHADING_SMOOTH.
    std::uint8_t NoN = 0;
    std::uint32_t cullBothMask = 0;
    std::uint32_t cullFrontMask = 0;
    std::uint32_t projectionMatrixFlag = 0;
    std::uint32_t loadMatrixFlag = 0;
    std::uint32_t pushMatrixFlag = 0;
    std::uint32_t smoothShadingMask = 0;
    std::uint32_t segments[16] = {};
    // S2DEX: the object record last copied from RDRAM, the texture-load status words and the
    // load flag (128 after the S2DEX 2 reset hooks, 129 after an object texture load).
    alignas(4) std::uint8_t objectBuffer[objectBufferSize] = {};
    std::uint32_t objectLoadStatus[4] = {};
    std::uint8_t objectLoadFlag = 0;
    // Extended: the alignment later viewports get.
    std::uint16_t viewportAlignmentOrigin = noOrigin;
    std::int16_t viewportOffsetX = 0;
    std::int16_t viewportOffsetY = 0;
    // Extended vertex test: 1 while a test is recorded, 2 while its end is; the tested
    // vertex's workload index.
    std::uint8_t vertexTestMode = 0;
    std::uint32_t vertexTestIndex = 0;
    // The origin the last viewport was aligned with.
    std::uint16_t currentViewportOrigin = noOrigin;
    MatrixGroupTable transformGroups;
    MatrixGroupTable projectionGroups;
    // Every depth branch is taken.
    std::uint8_t forceBranch = 0;
};

} // namespace Vaelo
