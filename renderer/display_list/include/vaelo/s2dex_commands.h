#pragma once

// Handlers of the commands of the console's 2D microcodes, S2DEX and S2DEX 2: the two
// background commands, the object texture loads, the object render mode, their texture
// rectangle form and their filtered G_MOVEWORD. Backgrounds become RDP texture rectangles fed
// by TMEM loads, so they reach the frame pipeline like any other rectangle; object rectangles
// and sprites are not drawn, only the texture-load part of the object commands runs.
//
// Background and object records are outside input read from RDRAM: a record that lies outside
// RDRAM is skipped, and a background whose fields would divide by zero or never finish (an
// image less than a texel wide or high, strips less than a row high, a row wider than TMEM)
// draws nothing, with one warning per display list.

#include <cstdint>

#include "vaelo/display_list.h"

namespace Vaelo {

// The fields of a background record, both forms: the copy form's TMEM strip size and the
// scaled form's scales and wrap row share their place.
struct BackgroundRecord {
    // Bytes of the copy form and of the scaled form in RDRAM.
    static constexpr std::uint32_t copySize = 32;
    static constexpr std::uint32_t scaledSize = 40;

    std::uint16_t imageX = 0;
    std::uint16_t imageW = 0;
    std::int16_t frameX = 0;
    std::uint16_t frameW = 0;
    std::uint16_t imageY = 0;
    std::uint16_t imageH = 0;
    std::int16_t frameY = 0;
    std::uint16_t frameH = 0;
    std::uint32_t imagePtr = 0;
    std::uint16_t imageLoad = 0;
    std::uint8_t imageFmt = 0;
    std::uint8_t imageSiz = 0;
    std::uint16_t imagePal = 0;
    std::uint16_t imageFlip = 0;
    // Copy form: tmemW, tmemH; scaled form: scaleW, scaleH (u5.10).
    std::uint16_t tmemWOrScaleW = 0;
    std::uint16_t tmemHOrScaleH = 0;
    // Scaled form only.
    std::int32_t imageYorig = 0;
};

// The first 24 bytes of every object texture-load command's data.
struct ObjectTextureRecord {
    static constexpr std::uint32_t size = 24;
    // Low 6 bits of `type`.
    static constexpr std::uint32_t loadTLUT = 0x30;
    static constexpr std::uint32_t loadBlock = 0x33;
    static constexpr std::uint32_t loadTile = 0x34;

    std::uint32_t type = 0;
    std::uint32_t image = 0;
    std::uint16_t tmem = 0;
    std::uint16_t tsize = 0;
    std::uint16_t tline = 0;
    std::uint16_t sid = 0;
    std::uint32_t flag = 0;
    std::uint32_t mask = 0;
};

// Reads the records from a block of RDRAM (words in host order) that holds at least their
// size.
BackgroundRecord readBackgroundRecord(const std::uint8_t* block, bool scaled);
ObjectTextureRecord readObjectTextureRecord(const std::uint8_t* block);

void gbiObjectRenderMode(State* state, DisplayList** command);
// G_MOVEWORD without the fog index, in each microcode's numbering.
void gbiMoveWordS2DEX(State* state, DisplayList** command);
void gbiMoveWordS2DEX2(State* state, DisplayList** command);
// A G_TEXRECT only when the next command is the microcode's G_RDPHALF_1 (0xB4 in S2DEX, 0xE1
// in S2DEX 2); otherwise the command is skipped alone.
void gbiTextureRectangleS2DEX(State* state, DisplayList** command);
void gbiTextureRectangleS2DEX2(State* state, DisplayList** command);
// Copies the command's data into the RSP's object buffer and loads the texture it names,
// unless the status word of its slot says it is loaded already. A record whose slot lies past
// the four status words loads without status tracking.
void gbiObjectLoadTexture(State* state, DisplayList** command);
// The unscaled background, in strips of the record's TMEM height.
void gbiBackgroundCopy(State* state, DisplayList** command);
// The scaled background, clipped to the scissor, in strips as many rows high as TMEM holds.
void gbiBackground1Cycle(State* state, DisplayList** command);

} // namespace Vaelo
