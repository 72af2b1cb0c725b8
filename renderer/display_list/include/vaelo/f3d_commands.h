#pragma once

// Handlers of the list-flow commands every RSP microcode shares (calls, returns, depth branches,
// microcode loads, the RDP half words, the image commands with segmented addresses) and of the
// RSP commands of the F3D family: F3D, its three variants and F3DEX. Each decodes its command's
// fields and calls one operation of the RSP, the RDP or the State; vertex, light and segment
// numbers are passed on as decoded, and the receiving operation checks their range.

#include "vaelo/display_list.h"

namespace Vaelo {

// Flow and shared commands.
void gbiNoop(State* state, DisplayList** command);
// A plain no-op unless w0 bits 0-23 hold the extended-command magic.
void gbiSpNoop(State* state, DisplayList** command);
void gbiDisplayList(State* state, DisplayList** command);
void gbiEndDisplayList(State* state, DisplayList** command);
void gbiRDPHalf1(State* state, DisplayList** command);
void gbiRDPHalf2(State* state, DisplayList** command);
void gbiLoadUCode(State* state, DisplayList** command);
void gbiBranchZ(State* state, DisplayList** command);
void gbiBranchZF3DZEX2(State* state, DisplayList** command);
void gbiSetColorImage(State* state, DisplayList** command);
void gbiSetDepthImage(State* state, DisplayList** command);
void gbiSetTextureImage(State* state, DisplayList** command);

// F3D. Vertex numbers in triangle commands are the slot times 10.
void gbiMatrixF3D(State* state, DisplayList** command);
void gbiPopMatrixF3D(State* state, DisplayList** command);
void gbiVertexF3D(State* state, DisplayList** command);
void gbiTriangleF3D(State* state, DisplayList** command);
void gbiQuadF3D(State* state, DisplayList** command);
void gbiMoveMemF3D(State* state, DisplayList** command);
void gbiMoveWordF3D(State* state, DisplayList** command);
void gbiTextureF3D(State* state, DisplayList** command);
void gbiSetOtherModeHF3D(State* state, DisplayList** command);
void gbiSetOtherModeLF3D(State* state, DisplayList** command);
void gbiSetGeometryMode(State* state, DisplayList** command);
void gbiClearGeometryMode(State* state, DisplayList** command);

// The F3D variants and F3DEX.
void gbiTriangle4(State* state, DisplayList** command);
void gbiVertexVariant4(State* state, DisplayList** command);
void gbiSetVertexColorBase(State* state, DisplayList** command);
void gbiVertexVariant5(State* state, DisplayList** command);
void gbiTriangleVariant5(State* state, DisplayList** command);
void gbiTriangle2Variant5(State* state, DisplayList** command);
void gbiQuadVariant5(State* state, DisplayList** command);
void gbiVertexF3DEX(State* state, DisplayList** command);
void gbiTriangleF3DEX(State* state, DisplayList** command);
void gbiTriangle2F3DEX(State* state, DisplayList** command);
void gbiQuadF3DEX(State* state, DisplayList** command);
void gbiModifyVertex(State* state, DisplayList** command);

// One triangle whose corners are 7-bit fields of `word` at bits 17-23, 9-15 and 1-7 (the slot
// times 2), as F3DEX and F3DEX2 pack them.
void drawTriangleF3DEX(State* state, std::uint32_t word);

// Flow helpers for handlers that move the list: continue at the segmented `target` (the
// command pointer becomes the target minus one command), or end the list with a warning when
// the target does not lie inside RDRAM.
void jumpToSegmented(State* state, DisplayList** command, std::uint32_t target);
// Pushes the current command as the return address, or ends the list with a warning when the
// calls nest deeper than the return stack holds. False when the list ended.
bool pushCall(State* state, DisplayList** command);

} // namespace Vaelo
