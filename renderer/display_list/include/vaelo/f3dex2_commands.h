#pragma once

// Handlers of the RSP commands of F3DEX2 and the microcodes built on its numbering (F3DZEX2,
// L3DEX2 and, for the shared commands, S2DEX 2). They differ from the F3D family in their
// command bytes, in the packing of vertex indices (twice the slot in 7-bit fields), in the
// G_SETOTHERMODE field encoding (length minus one and the distance from the top bit), in the
// inverted push bit of G_MTX and in the index sets of G_MOVEMEM and G_MOVEWORD. The flow
// commands they share with the F3D family are in f3d_commands.h.

#include "vaelo/display_list.h"

namespace Vaelo {

// Vertices and triangles. G_VTX names the slot after its last vertex; a load whose first slot
// would lie before slot 0 is ignored.
void gbiVertexF3DEX2(State* state, DisplayList** command);
void gbiTriangleF3DEX2(State* state, DisplayList** command);
void gbiTriangle2F3DEX2(State* state, DisplayList** command);
void gbiQuadF3DEX2(State* state, DisplayList** command);

// Matrices, modes and texture.
void gbiMatrixF3DEX2(State* state, DisplayList** command);
void gbiPopMatrixF3DEX2(State* state, DisplayList** command);
void gbiGeometryMode(State* state, DisplayList** command);
void gbiTextureF3DEX2(State* state, DisplayList** command);
void gbiSetOtherModeHF3DEX2(State* state, DisplayList** command);
void gbiSetOtherModeLF3DEX2(State* state, DisplayList** command);
// G_RDPSETOTHERMODE through the RSP's other-mode state.
void gbiSetOtherMode(State* state, DisplayList** command);
// Rebuilds the combined matrix, in the builds whose H flag is set.
void gbiSpecial1(State* state, DisplayList** command);
void gbiMoveMemF3DEX2(State* state, DisplayList** command);
void gbiMoveWordF3DEX2(State* state, DisplayList** command);

// L3DEX2's G_LINE3D: lines are not drawn.
void gbiLine3DL3DEX2(State* state, DisplayList** command);

} // namespace Vaelo
