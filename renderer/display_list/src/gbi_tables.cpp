/*
 * Fills the tables that map a display list's command byte to its handler, one set-up per microcode
 * family, and defines the resets that put RSP state back to starting values. For a microcode,
 * setupCommonRDP runs first and the family's set-up writes over it, so the last write to a byte
 * wins. Derived families call their base set-up and then change only what differs. Bytes that no
 * step writes keep whatever the slot already held.
 */
#include "vaelo/gbi.h"

#include <algorithm>

#include "vaelo/f3d_commands.h"
#include "vaelo/f3dex2_commands.h"
#include "vaelo/rdp_commands.h"
#include "vaelo/rsp.h"
#include "vaelo/s2dex_commands.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// Handlers of the RDP commands by their RDP id (0x24-0x3F); 0x31 has none.
struct RDPCommand {
    std::uint8_t id;
    // Installed at id + 0xC0, for commands that arrive through an RSP microcode.
    GBIFunction rspNumbered;
    // Installed at the id itself, for a list in the RDP's own numbering.
    GBIFunction raw;
};

// Only the two texture rectangles have different handlers in the two columns. The image commands
// 0x3D to 0x3F are listed with their raw handlers in both; f3dEntries, f3dex2Entries and both
// sprite tables then replace them at 0xFD to 0xFF.
constexpr RDPCommand rdpCommands[] = {
    {0x24, gbiTextureRectangle, gbiRDPTextureRectangle},
    {0x25, gbiTextureRectangleFlip, gbiRDPTextureRectangleFlip},
    {0x26, gbiRDPSync, gbiRDPSync},
    {0x27, gbiRDPSync, gbiRDPSync},
    {0x28, gbiRDPSync, gbiRDPSync},
    {0x29, gbiRDPFullSync, gbiRDPFullSync},
    {0x2A, gbiSetKeyGB, gbiSetKeyGB},
    {0x2B, gbiSetKeyR, gbiSetKeyR},
    {0x2C, gbiSetConvert, gbiSetConvert},
    {0x2D, gbiSetScissor, gbiSetScissor},
    {0x2E, gbiSetPrimDepth, gbiSetPrimDepth},
    {0x2F, gbiRDPSetOtherMode, gbiRDPSetOtherMode},
    {0x30, gbiLoadTLUT, gbiLoadTLUT},
    {0x32, gbiSetTileSize, gbiSetTileSize},
    {0x33, gbiLoadBlock, gbiLoadBlock},
    {0x34, gbiLoadTile, gbiLoadTile},
    {0x35, gbiSetTile, gbiSetTile},
    {0x36, gbiFillRectangle, gbiFillRectangle},
    {0x37, gbiSetFillColor, gbiSetFillColor},
    {0x38, gbiSetFogColor, gbiSetFogColor},
    {0x39, gbiSetBlendColor, gbiSetBlendColor},
    {0x3A, gbiSetPrimColor, gbiSetPrimColor},
    {0x3B, gbiSetEnvColor, gbiSetEnvColor},
    {0x3C, gbiSetCombine, gbiSetCombine},
    {0x3D, gbiRDPSetTextureImage, gbiRDPSetTextureImage},
    {0x3E, gbiRDPSetDepthImage, gbiRDPSetDepthImage},
    {0x3F, gbiRDPSetColorImage, gbiRDPSetColorImage},
};

// One table entry a family set-up installs.
struct Entry {
    // The final index into the table: unlike RDPCommand::id, nothing is added to it.
    std::uint8_t byte;
    GBIFunction handler;
};

// Overwrites the listed bytes and leaves the others alone, which is what lets one list be laid
// over another.
template <std::size_t N> void install(GBI& gbi, const Entry (&entries)[N]) {
    for (const Entry& entry : entries) {
        gbi.table[entry.byte] = entry.handler;
    }
}

// The two numberings of the GBI constants: F3D, its variants, F3DEX and S2DEX number them one
// way, F3DEX2 and the microcodes built on it the other (the push bit of G_MTX, the projection
// flag, the cull and shading bits of the geometry mode all moved).
const std::map<int, int> f3dConstants = {
    {GBIConstant::mtxModelView, 0},  {GBIConstant::mtxProjection, 1},     {GBIConstant::mtxMul, 0},
    {GBIConstant::mtxLoad, 2},       {GBIConstant::mtxNoPush, 0},         {GBIConstant::mtxPush, 4},
    {GBIConstant::textureEnable, 2}, {GBIConstant::shadingSmooth, 0x200}, {GBIConstant::cullFront, 0x1000},
    {GBIConstant::cullBack, 0x2000}, {GBIConstant::cullBoth, 0x3000},
};

// mtxPush is 1 here although a 0 bit in the command pushes, because gbiMatrixF3DEX2 flips that bit
// before passing the parameters to the RSP. Both maps are built during static initialisation, so
// the set-ups must not be called from another file's static initialiser.
const std::map<int, int> f3dex2Constants = {
    {GBIConstant::mtxModelView, 0},  {GBIConstant::mtxProjection, 4},
    {GBIConstant::mtxMul, 0},        {GBIConstant::mtxLoad, 2},
    {GBIConstant::mtxNoPush, 0},     {GBIConstant::mtxPush, 1},
    {GBIConstant::textureEnable, 0}, {GBIConstant::shadingSmooth, 0x200000},
    {GBIConstant::cullFront, 0x200}, {GBIConstant::cullBack, 0x400},
    {GBIConstant::cullBoth, 0x600},
};

// Also the base for the three variants and F3DEX. Bytes such as 0x07, 0xB1 and 0xB2 are absent
// here and filled in by those that use them.
constexpr Entry f3dEntries[] = {
    {0x00, gbiSpNoop},
    {0x01, gbiMatrixF3D},
    {0x03, gbiMoveMemF3D},
    {0x04, gbiVertexF3D},
    {0x06, gbiDisplayList},
    // Sprite base: the sprite microcode's own state, nothing the renderer draws with.
    {0x09, gbiNoop},
    {0xB3, gbiRDPHalf2},
    {0xB4, gbiRDPHalf1},
    // G_LINE3D's number, drawn by these builds as two triangles.
    {0xB5, gbiQuadF3D},
    {0xB6, gbiClearGeometryMode},
    {0xB7, gbiSetGeometryMode},
    {0xB8, gbiEndDisplayList},
    {0xB9, gbiSetOtherModeLF3D},
    {0xBA, gbiSetOtherModeHF3D},
    {0xBB, gbiTextureF3D},
    {0xBC, gbiMoveWordF3D},
    {0xBD, gbiPopMatrixF3D},
    // G_CULLDL: every display list is drawn whole.
    {0xBE, gbiNoop},
    {0xBF, gbiTriangleF3D},
    {0xC0, gbiNoop},
    {0xFD, gbiSetTextureImage},
    {0xFE, gbiSetDepthImage},
    {0xFF, gbiSetColorImage},
};

// Laid over f3dEntries, so matrices, move-word, the texture state and the other modes keep their
// F3D handlers.
constexpr Entry f3dexEntries[] = {
    {0x04, gbiVertexF3DEX},  {0xAF, gbiLoadUCode}, {0xB0, gbiBranchZ}, {0xB1, gbiTriangle2F3DEX},
    {0xB2, gbiModifyVertex}, {0xB5, gbiQuadF3DEX}, {0xBE, gbiNoop},    {0xBF, gbiTriangleF3DEX},
};

// A complete list of its own, since the numbering clashes with F3D: 0x01 loads vertices here but a
// matrix there.
constexpr Entry f3dex2Entries[] = {
    {0x01, gbiVertexF3DEX2},
    {0x02, gbiModifyVertex},
    // G_CULLDL.
    {0x03, gbiNoop},
    {0x04, gbiBranchZ},
    {0x05, gbiTriangleF3DEX2},
    {0x06, gbiTriangle2F3DEX2},
    {0x07, gbiQuadF3DEX2},
    // G_LINE3D: lines are not drawn.
    {0x08, gbiNoop},
    {0xD5, gbiSpecial1},
    // G_DMA_IO reaches the RSP's own memory, which this renderer does not keep.
    {0xD6, gbiNoop},
    {0xD7, gbiTextureF3DEX2},
    {0xD8, gbiPopMatrixF3DEX2},
    {0xD9, gbiGeometryMode},
    {0xDA, gbiMatrixF3DEX2},
    {0xDB, gbiMoveWordF3DEX2},
    {0xDC, gbiMoveMemF3DEX2},
    {0xDD, gbiLoadUCode},
    {0xDE, gbiDisplayList},
    {0xDF, gbiEndDisplayList},
    {0xE0, gbiSpNoop},
    {0xE1, gbiRDPHalf1},
    {0xE2, gbiSetOtherModeLF3DEX2},
    {0xE3, gbiSetOtherModeHF3DEX2},
    // The whole other mode goes through the RSP, which keeps its copy for the partial commands.
    {0xEF, gbiSetOtherMode},
    {0xF1, gbiRDPHalf2},
    {0xFD, gbiSetTextureImage},
    {0xFE, gbiSetDepthImage},
    {0xFF, gbiSetColorImage},
};

// 0xE4 replaces the common texture rectangle, while the flipped one at 0xE5 keeps its common
// handler. The whole other mode at 0xEF also stays with the common handler, unlike in
// s2dex2Entries.
constexpr Entry s2dexEntries[] = {
    {0x00, gbiSpNoop},
    {0x01, gbiBackground1Cycle},
    {0x02, gbiBackgroundCopy},
    {0x06, gbiDisplayList},
    {0xAF, gbiLoadUCode},
    {0xB1, gbiObjectRenderMode},
    {0xB3, gbiRDPHalf2},
    {0xB4, gbiRDPHalf1},
    {0xB8, gbiEndDisplayList},
    {0xB9, gbiSetOtherModeLF3D},
    {0xBA, gbiSetOtherModeHF3D},
    {0xBC, gbiMoveWordS2DEX},
    {0xC1, gbiObjectLoadTexture},
    {0xC2, gbiObjectLoadTexture},
    {0xC3, gbiObjectLoadTexture},
    {0xC4, gbiObjectLoadTexture},
    {0xE4, gbiTextureRectangleS2DEX},
    {0xFD, gbiSetTextureImage},
    {0xFE, gbiSetDepthImage},
    {0xFF, gbiSetColorImage},
};

// Shares its control bytes from 0xDD to 0xE3 with F3DEX2, but 0x05 to 0x07 load object textures
// where F3DEX2 draws triangles. It is therefore installed alone, not over f3dex2Entries.
constexpr Entry s2dex2Entries[] = {
    {0x05, gbiObjectLoadTexture},
    {0x06, gbiObjectLoadTexture},
    {0x07, gbiObjectLoadTexture},
    {0x08, gbiObjectLoadTexture},
    {0x09, gbiBackground1Cycle},
    {0x0A, gbiBackgroundCopy},
    {0x0B, gbiObjectRenderMode},
    {0xDB, gbiMoveWordS2DEX2},
    {0xDD, gbiLoadUCode},
    {0xDE, gbiDisplayList},
    {0xDF, gbiEndDisplayList},
    {0xE0, gbiSpNoop},
    {0xE1, gbiRDPHalf1},
    {0xE2, gbiSetOtherModeLF3DEX2},
    {0xE3, gbiSetOtherModeHF3DEX2},
    {0xE4, gbiTextureRectangleS2DEX2},
    {0xEF, gbiSetOtherMode},
    {0xF1, gbiRDPHalf2},
    {0xFD, gbiSetTextureImage},
    {0xFE, gbiSetDepthImage},
    {0xFF, gbiSetColorImage},
};

} // namespace

// Has to run before a family's set-up; run afterwards, it would undo overrides such as the texture
// rectangle of S2DEX. Byte 0 starts as a no-op, which F3D and S2DEX replace with gbiSpNoop and
// F3DEX2 and S2DEX2 keep.
void GBI::setupCommonRDP(GBI& gbi, bool rspNumbering) {
    gbi.table[0] = gbiNoop;
    for (const RDPCommand& command : rdpCommands) {
        // RSP microcodes pass RDP commands on with the top two bits of the byte set.
        const std::size_t byte = rspNumbering ? command.id + 0xC0u : command.id;
        // The texture rectangle, id 0x24, lands at 0xE4 with RSP numbering and at 0x24 without.
        gbi.table[byte] = rspNumbering ? command.rspNumbered : command.raw;
    }
    // Raw lists only: under a microcode these low bytes belong to its own commands, such as 0x09
    // for a background in S2DEX2. The low three bits of a triangle's id choose its shade, texture
    // and depth data, and one handler takes all eight combinations.
    if (!rspNumbering) {
        for (std::size_t triangle = 0x08; triangle <= 0x0F; triangle++) {
            gbi.table[triangle] = gbiRDPTriangle;
        }
    }
}

void GBI::setupF3D(GBI& gbi) {
    gbi.type = GBIUCode::F3D;
    gbi.taskStartReset = gbiResetF3D;
    // f3dEntries has no command that loads a microcode. F3DEX adds one at 0xAF and sets this
    // pointer after calling here.
    gbi.loadUCodeReset = nullptr;
    gbi.constants = f3dConstants;
    install(gbi, f3dEntries);
}

void GBI::setupF3DVariant3(GBI& gbi) {
    setupF3D(gbi);
    // Has to follow setupF3D, which sets the type to F3D; the other derived set-ups keep the same
    // order.
    gbi.type = GBIUCode::F3DVariant3;
    gbi.table[0xB1] = gbiTriangle4;
    // This build has no G_POPMTX: the byte is a second G_MOVEWORD.
    gbi.table[0xBD] = gbiMoveWordF3D;
}

void GBI::setupF3DVariant4(GBI& gbi) {
    setupF3D(gbi);
    gbi.type = GBIUCode::F3DVariant4;
    gbi.table[0x04] = gbiVertexVariant4;
    gbi.table[0x07] = gbiSetVertexColorBase;
    gbi.table[0xB1] = gbiTriangle4;
}

void GBI::setupF3DVariant5(GBI& gbi) {
    setupF3D(gbi);
    gbi.type = GBIUCode::F3DVariant5;
    gbi.table[0x04] = gbiVertexVariant5;
    gbi.table[0xB1] = gbiTriangle2Variant5;
    // The half words move down one byte, leaving 0xB4 without a command.
    gbi.table[0xB2] = gbiRDPHalf2;
    gbi.table[0xB3] = gbiRDPHalf1;
    // Cleared explicitly, because setupF3D has just put gbiRDPHalf1 here.
    gbi.table[0xB4] = nullptr;
    gbi.table[0xB5] = gbiQuadVariant5;
    gbi.table[0xBF] = gbiTriangleVariant5;
}

void GBI::setupF3DEX(GBI& gbi) {
    setupF3D(gbi);
    gbi.type = GBIUCode::F3DEX;
    gbi.loadUCodeReset = gbiResetF3D;
    install(gbi, f3dexEntries);
}

void GBI::setupF3DEX2(GBI& gbi) {
    gbi.type = GBIUCode::F3DEX2;
    // No reset at task start or on a microcode load, and the same holds for F3DZEX2 and L3DEX2,
    // which build on this set-up.
    gbi.taskStartReset = nullptr;
    gbi.loadUCodeReset = nullptr;
    gbi.constants = f3dex2Constants;
    install(gbi, f3dex2Entries);
}

void GBI::setupF3DZEX2(GBI& gbi) {
    setupF3DEX2(gbi);
    gbi.type = GBIUCode::F3DZEX2;
    gbi.table[0x04] = gbiBranchZF3DZEX2;
}

void GBI::setupL3DEX2(GBI& gbi) {
    setupF3DEX2(gbi);
    gbi.type = GBIUCode::L3DEX2;
    gbi.table[0x08] = gbiLine3DL3DEX2;
}

void GBI::setupS2DEX(GBI& gbi) {
    gbi.type = GBIUCode::S2DEX;
    gbi.taskStartReset = gbiResetS2DEX;
    gbi.loadUCodeReset = nullptr;
    gbi.constants = f3dConstants;
    install(gbi, s2dexEntries);
}

void GBI::setupS2DEX2(GBI& gbi) {
    gbi.type = GBIUCode::S2DEX2;
    gbi.taskStartReset = gbiResetS2DEX2;
    // The same reset serves both events, whereas S2DEX has one for the task start only.
    gbi.loadUCodeReset = gbiResetS2DEX2;
    gbi.constants = f3dex2Constants;
    install(gbi, s2dex2Entries);
}

// Serves as the task-start reset of F3D and everything derived from it, and for F3DEX also as the
// reset on a microcode load.
void gbiResetF3D(State* state) {
    static constexpr float x[3] = {0.0f, 1.0f, 0.0f};
    static constexpr float y[3] = {1.0f, 0.0f, 0.0f};
    RSP& rsp = *state->rsp;
    rsp.setLookAtVectors(x, y);
    // The same state a fog move-word with w1 = 0x01000000 would set: 256 from the upper half, 0
    // from the lower.
    rsp.setFog(256, 0);
}

void gbiResetS2DEX(State* state) {
    state->rsp->setObjectRenderMode(0);
}

// Goes further than gbiResetS2DEX: it also clears the object buffer and the load status, so
// nothing from earlier object loads carries over.
void gbiResetS2DEX2(State* state) {
    RSP& rsp = *state->rsp;
    rsp.setObjectRenderMode(0);
    std::fill(std::begin(rsp.objectBuffer), std::end(rsp.objectBuffer), 0);
    std::fill(std::begin(rsp.objectLoadStatus), std::end(rsp.objectLoadStatus), 0);
    // Takes a named starting value of its own instead of the zero used for the arrays.
    rsp.objectLoadFlag = RSP::objectLoadFlagReset;
}

} // namespace Vaelo
