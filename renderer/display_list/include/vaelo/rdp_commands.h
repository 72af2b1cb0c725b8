#pragma once

// Handlers of the RDP commands that every microcode shares: they decode the command and call
// one operation of the RDP (or the State for the full sync and raw triangles). The same
// handlers serve RSP microcodes (command bytes 0xE4-0xFF) and raw RDP lists (ids 0x24-0x3F and
// the triangles 0x08-0x0F); only the texture rectangles differ, since a raw list carries their
// texture words in the same command while a game list carries them in the two commands after.

#include "vaelo/display_list.h"

namespace Vaelo {

// Images, tiles, modes and colours.
void gbiRDPSetColorImage(State* state, DisplayList** command);
void gbiRDPSetDepthImage(State* state, DisplayList** command);
void gbiRDPSetTextureImage(State* state, DisplayList** command);
void gbiSetCombine(State* state, DisplayList** command);
void gbiSetTile(State* state, DisplayList** command);
void gbiSetTileSize(State* state, DisplayList** command);
void gbiLoadTile(State* state, DisplayList** command);
void gbiLoadBlock(State* state, DisplayList** command);
void gbiLoadTLUT(State* state, DisplayList** command);
void gbiSetEnvColor(State* state, DisplayList** command);
void gbiSetPrimColor(State* state, DisplayList** command);
void gbiSetBlendColor(State* state, DisplayList** command);
void gbiSetFogColor(State* state, DisplayList** command);
void gbiSetFillColor(State* state, DisplayList** command);
void gbiRDPSetOtherMode(State* state, DisplayList** command);
void gbiSetPrimDepth(State* state, DisplayList** command);
void gbiSetScissor(State* state, DisplayList** command);
void gbiSetConvert(State* state, DisplayList** command);
void gbiSetKeyR(State* state, DisplayList** command);
void gbiSetKeyGB(State* state, DisplayList** command);

// G_RDPLOADSYNC, G_RDPPIPESYNC and G_RDPTILESYNC: the renderer keeps no pipeline to wait for.
void gbiRDPSync(State* state, DisplayList** command);
void gbiRDPFullSync(State* state, DisplayList** command);

// Drawing.
void gbiFillRectangle(State* state, DisplayList** command);
// Consume the two commands that follow, whatever their command bytes.
void gbiTextureRectangle(State* state, DisplayList** command);
void gbiTextureRectangleFlip(State* state, DisplayList** command);
// Raw lists: the texture words are the second half of the 16-byte command.
void gbiRDPTextureRectangle(State* state, DisplayList** command);
void gbiRDPTextureRectangleFlip(State* state, DisplayList** command);
void gbiRDPTriangle(State* state, DisplayList** command);

} // namespace Vaelo
