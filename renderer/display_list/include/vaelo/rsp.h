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
struct DisplayList;
struct GBI;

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
    static constexpr std::size_t objectLoadStatusCount = 4;
    // `objectLoadFlag` after the S2DEX 2 reset hooks and after an object texture load.
    static constexpr std::uint8_t objectLoadFlagReset = 128;
    static constexpr std::uint8_t objectLoadFlagLoaded = 129;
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
    // Takes the microcode's no-near-clipping flag and the constants whose values differ between
    // families (cull masks, matrix flags, smooth shading).
    void setGBI(const GBI& gbi);

    // Addressing. A segmented address is a 24-bit offset into one of 16 segments; with the
    // State's direct addressing on, an address with bit 31 set is taken as it is.
    std::uint32_t fromSegmented(std::uint32_t address) const;
    // The same, aligned to 8 bytes within 16 MiB (direct addresses: 31 bits).
    std::uint32_t fromSegmentedMasked(std::uint32_t address) const;
    // The same, aligned to 4 bytes (colour-indexed vertices).
    std::uint32_t fromSegmentedMasked4(std::uint32_t address) const;
    // Only the low 4 bits of `index` count: there are 16 segments.
    void setSegment(std::uint32_t index, std::uint32_t base);

    // Matrices (rsp_matrices.cpp). `params` holds the microcode's G_MTX flag bits.
    void matrix(std::uint32_t address, std::uint32_t params);
    void popMatrices(std::uint32_t count);
    void pushProjectionMatrix();
    void popProjectionMatrix();
    // G_MW_MATRIX: one word of the combined (offsets 0-63), modelview (0xFF80-0xFFBF) or
    // projection (0xFFC0-0xFFFF) matrix; the offset is the command's 16-bit one.
    void insertMatrix(std::uint32_t offset, std::uint32_t value);
    void forceMatrix(std::uint32_t address);
    void setMVPChanged(std::uint8_t value) { mvpChanged = value; }
    void computeMVP();
    void updateMVP() { computeMVP(); }
    // 1 perspective, 2 orthographic: the projection types of a framebuffer pair.
    std::uint32_t projectionType() const;

    // Viewports.
    void setViewport(std::uint32_t address);
    void setViewportAligned(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void setViewportAlignment(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void pushViewport();
    void popViewport();

    // Lights, look-at and fog. The microcode has room for eight lights: indices from 8 up and
    // counts above 7 are ignored or clamped.
    void setLight(std::uint8_t index, std::uint32_t address);
    void setLightColor(std::uint8_t index, std::uint32_t color);
    void setLightCount(std::uint32_t count);
    // `which` 1: look-at Y, else look-at X.
    void setLookAt(std::uint8_t which, std::uint32_t address);
    void setLookAtVectors(const float x[3], const float y[3]);
    // The low 16 bits of each, signed.
    void setFog(std::uint32_t multiplier, std::uint32_t offset);

    // Texture, geometry mode and other mode.
    void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t scaleS, std::uint16_t scaleT);
    void setGeometryMode(std::uint32_t bits);
    void clearGeometryMode(std::uint32_t bits);
    void modifyGeometryMode(std::uint32_t keep, std::uint32_t set);
    void pushGeometryMode();
    void popGeometryMode();
    void setOtherMode(std::uint32_t h, std::uint32_t l);
    // Replaces `length` bits from bit `shift` up with `data`; bits beyond bit 31 are left out.
    void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    void setObjectRenderMode(std::uint32_t mode);

    // Images, translated through the segments and passed to the RDP.
    void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);
    void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);

    // Extended state. `group` gives the id and attributes of the entry set; for an edit only the
    // attributes count.
    void setMatrixGroup(const MatrixGroup& group, bool push, bool projection);
    void editMatrixGroups(std::uint32_t address, bool projection, const MatrixGroup& attributes);
    void popMatrixGroup(std::uint8_t count, bool projection);
    void setForceBranch(bool value) { forceBranch = value ? 1 : 0; }
    void setNoN(std::uint8_t value);

    // Vertices (rsp_vertices.cpp). Loads whose slots do not fit in the 256 are ignored.
    void loadVertices(std::uint32_t address, std::uint8_t count, std::uint32_t first);
    void loadIndexedColorVertices(std::uint32_t address, std::uint8_t count, std::uint32_t first);
    void setVertexColorBase(std::uint32_t address);
    void loadVerticesWithVelocity(std::uint32_t address, std::uint8_t count, std::uint32_t first);
    // Records slots [begin, end) into the current workload with the transforms, projection,
    // lights, fog and look-at current for them.
    void processVertices(std::uint32_t begin, std::uint32_t end);
    void addProjection(std::uint32_t type);
    // G_MODIFYVTX: `where` 0x10 colour, 0x14 texture coordinates, 0x18 screen x and y, 0x1C
    // screen z.
    void modifyVertex(std::uint32_t slot, std::uint32_t where, std::uint32_t value);

    // Triangles and depth branches (rsp_triangles.cpp).
    void drawTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { drawTriangleIndices(a, b, c, false); }
    // Corners are vertex slots, or workload vertex indices when `workloadIndices` is set.
    // Triangles naming a slot or index the workload does not hold are dropped.
    void drawTriangleIndices(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool workloadIndices);
    // G_BRANCH_Z and the F3DZEX2 form on clip-space w: when taken, `*command` is set to one
    // command before the target, so that the interpreter's step lands on it; a target outside
    // RDRAM ends the list.
    void branchZ(std::uint32_t address, std::uint16_t slot, std::uint32_t value, DisplayList** command);
    void branchW(std::uint32_t address, std::uint16_t slot, std::uint32_t value, DisplayList** command);
    void vertexTestZ(std::uint8_t slot);
    void endVertexTestZ();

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
    std::uint32_t objectLoadStatus[objectLoadStatusCount] = {};
    std::uint8_t objectLoadFlag = 0;
    // The State's `displayListCount` when a background record that cannot be drawn was last
    // reported: one warning per display list.
    std::uint64_t degenerateBackgroundReportedList = UINT64_MAX;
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

private:
    // The applied GBI lights point lights by their position; taken by `setGBI` with the
    // constants, so that vertex recording need not reach back into the interpreter.
    bool pointLighting = false;

    // Records the slots; the velocity loads give their own velocities.
    void recordVertices(std::uint32_t begin, std::uint32_t end, bool zeroVelocity);
    // The workload index of a triangle corner or branch slot, or false when the workload does
    // not hold it (a slot past 256, or one loaded before the workload was reset).
    bool workloadVertex(std::uint32_t slot, std::uint32_t& index) const;
    // Every depth branch is taken: the extended flag or the user's "Force Branch" switch.
    bool branchForced() const;
};

} // namespace Vaelo
