/*
 * Decodes RDP commands from display lists into calls on the RDP. Most handlers cut fields out of
 * the two command words, w0 through p0 and w1 through p1, each by shift and width, and pass them
 * to a single RDP method; full sync and raw triangles go to the State instead. Texture rectangles
 * share one decoder with two front ends, because game lists and raw RDP lists store the texture
 * words differently. Only the game form moves the command pointer, as the raw walk steps by the
 * command's word count.
 */
#include "vaelo/rdp_commands.h"

#include "state_units.h"
#include "vaelo/interpreter.h"
#include "vaelo/rdp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// SETTILESIZE and the three loads: the tile index and two corners.
template <void (RDP::*operation)(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t)>
void tileCornersCommand(State* state, DisplayList** command) {
    // The first corner is in w0 and the second in w1, each with s in bits 12-23 and t in bits
    // 0-11. For a block load the last field is the dxt rather than a corner.
    const DisplayList& c = **command;
    (detail::rdpOf(state).*operation)(static_cast<std::uint8_t>(c.p1(24, 3)), static_cast<std::uint16_t>(c.p0(12, 12)),
                                      static_cast<std::uint16_t>(c.p0(0, 12)), static_cast<std::uint16_t>(c.p1(12, 12)),
                                      static_cast<std::uint16_t>(c.p1(0, 12)));
}

// Texture rectangle: corners in w0 (lower right) and w1 (upper left, tile); the texture words
// (s, t) and (dsdx, dtdy) come from wherever the list keeps them.
void textureRectangle(State* state, const DisplayList& c, std::uint32_t coordinates, std::uint32_t steps, bool flip) {
    // The upper left corner is passed first although it comes from w1. The texture words split
    // into signed halves: 0x0020FFE0 gives s = 32 and t = -32, which is 1 and -1 texels in s10.5.
    detail::rdpOf(state).textureRect(
        static_cast<std::int32_t>(c.p1(12, 12)), static_cast<std::int32_t>(c.p1(0, 12)),
        static_cast<std::int32_t>(c.p0(12, 12)), static_cast<std::int32_t>(c.p0(0, 12)),
        static_cast<std::uint8_t>(c.p1(24, 3)), static_cast<std::int16_t>(coordinates >> 16),
        static_cast<std::int16_t>(coordinates & 0xFFFF), static_cast<std::int16_t>(steps >> 16),
        static_cast<std::int16_t>(steps & 0xFFFF), flip);
}

void gameTextureRectangle(State* state, DisplayList** command, bool flip) {
    // The texture words lie in the two commands after: a list cut short before them ends here.
    if (Interpreter* interpreter = interpreterOf(state);
        interpreter != nullptr && !interpreter->canReadFollowing(command, 2)) {
        // In a game list the refused check has already set *command to null, so there is no
        // pointer left to advance.
        return;
    }
    const DisplayList* c = *command;
    // The two followers carry their data in w1. Skipping them below matters: the walk adds one
    // more step itself and would otherwise run them as commands.
    textureRectangle(state, c[0], c[1].w1, c[2].w1, flip);
    *command += 2;
}

// Relies on the caller having both words at hand: the RDP length table gives these opcodes two
// words, and runRDPList holds back a command that is cut short. The pointer stays put, since that
// walk advances by the same length.
void rawTextureRectangle(State* state, DisplayList** command, bool flip) {
    const DisplayList* c = *command;
    textureRectangle(state, c[0], c[1].w0, c[1].w1, flip);
}

} // namespace

// The width field holds one less than the width, so 319 means 320 pixels.
void gbiRDPSetColorImage(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setColorImage(static_cast<std::uint8_t>(c.p0(21, 3)), static_cast<std::uint8_t>(c.p0(19, 2)),
                                       static_cast<std::uint16_t>(c.p0(0, 12) + 1), c.w1);
}

// The command carries just an address; the depth image takes its width from the colour image.
void gbiRDPSetDepthImage(State* state, DisplayList** command) {
    detail::rdpOf(state).setDepthImage((*command)->w1);
}

void gbiRDPSetTextureImage(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setTextureImage(static_cast<std::uint8_t>(c.p0(21, 3)), static_cast<std::uint8_t>(c.p0(19, 2)),
                                         static_cast<std::uint16_t>(c.p0(0, 12) + 1), c.w1);
}

// w1 becomes the high half: w0 = 0xFC000001 and w1 = 2 give 0x00000002FC000001. The opcode byte
// stays in the value, at bits 24-31.
void gbiSetCombine(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setCombine(std::uint64_t{c.w1} << 32 | c.w0);
}

// w0 holds the format, size, line and TMEM address. In w1 each t field sits above its s
// counterpart, and the pairs are passed t first: clamp and mirror bits, mask, then shift.
void gbiSetTile(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    const auto field1 = [&c](std::uint32_t shift, std::uint32_t bits) {
        return static_cast<std::uint8_t>(c.p1(shift, bits));
    };
    detail::rdpOf(state).setTile(field1(24, 3), static_cast<std::uint8_t>(c.p0(21, 3)),
                                 static_cast<std::uint8_t>(c.p0(19, 2)), static_cast<std::uint16_t>(c.p0(9, 9)),
                                 static_cast<std::uint16_t>(c.p0(0, 9)), field1(20, 4), field1(18, 2), field1(8, 2),
                                 field1(14, 4), field1(4, 4), field1(10, 4), field1(0, 4));
}

void gbiSetTileSize(State* state, DisplayList** command) {
    tileCornersCommand<&RDP::setTileSize>(state, command);
}
void gbiLoadTile(State* state, DisplayList** command) {
    tileCornersCommand<&RDP::loadTile>(state, command);
}
void gbiLoadBlock(State* state, DisplayList** command) {
    tileCornersCommand<&RDP::loadBlock>(state, command);
}
void gbiLoadTLUT(State* state, DisplayList** command) {
    tileCornersCommand<&RDP::loadTLUT>(state, command);
}

void gbiSetEnvColor(State* state, DisplayList** command) {
    detail::rdpOf(state).setEnvColor((*command)->w1);
}

// The low byte of w0 is the LOD fraction and the five bits above it are the minimum level; the
// colour is all of w1.
void gbiSetPrimColor(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setPrimColor(static_cast<std::uint8_t>(c.p0(0, 8)), static_cast<std::uint8_t>(c.p0(8, 5)),
                                      c.w1);
}

void gbiSetBlendColor(State* state, DisplayList** command) {
    detail::rdpOf(state).setBlendColor((*command)->w1);
}
void gbiSetFogColor(State* state, DisplayList** command) {
    detail::rdpOf(state).setFogColor((*command)->w1);
}
void gbiSetFillColor(State* state, DisplayList** command) {
    detail::rdpOf(state).setFillColor((*command)->w1);
}

// Replaces both mode words at once. The high word has 24 bits here because the top byte of w0 is
// the opcode.
void gbiRDPSetOtherMode(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setOtherMode(c.p0(0, 24), c.w1);
}

// Depth is in the upper half of w1 and its delta in the lower half.
void gbiSetPrimDepth(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setPrimDepth(static_cast<std::uint16_t>(c.p1(16, 16)),
                                      static_cast<std::uint16_t>(c.p1(0, 16)));
}

// The upper left corner is in w0 and the lower right in w1, the reverse of the rectangle commands.
// Corners are 10.2 fixed point, so 1280 is pixel 320.
void gbiSetScissor(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setScissor(static_cast<std::uint8_t>(c.p1(24, 2)), static_cast<std::int32_t>(c.p0(12, 12)),
                                    static_cast<std::int32_t>(c.p0(0, 12)), static_cast<std::int32_t>(c.p1(12, 12)),
                                    static_cast<std::int32_t>(c.p1(0, 12)));
}

void gbiSetConvert(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    const auto k = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    // The third coefficient straddles the words: four bits end w0 and five begin w1, so 0xF and
    // 0x1F join to 0x1FF. All six are passed as plain 9-bit values, without sign extension.
    detail::rdpOf(state).setConvert(k(c.p0(13, 9)), k(c.p0(4, 9)), k(c.p0(0, 4) << 5 | c.p1(27, 5)), k(c.p1(18, 9)),
                                    k(c.p1(9, 9)), k(c.p1(0, 9)));
}

void gbiSetKeyR(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setKeyR(static_cast<std::uint8_t>(c.p1(8, 8)), static_cast<std::uint8_t>(c.p1(0, 8)));
}

// Green takes the upper half of w1 and blue the lower, each as a centre byte followed by a scale
// byte.
void gbiSetKeyGB(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).setKeyGB(static_cast<std::uint8_t>(c.p1(24, 8)), static_cast<std::uint8_t>(c.p1(16, 8)),
                                  static_cast<std::uint8_t>(c.p1(8, 8)), static_cast<std::uint8_t>(c.p1(0, 8)));
}

// Commands run one after another here, so a pipeline sync has nothing to wait for.
void gbiRDPSync(State*, DisplayList**) {}

// The order matters: the game takes the interrupt as the sign that the RDP has finished, so the
// sync has to come first.
void gbiRDPFullSync(State* state, DisplayList**) {
    state->fullSync();
    state->raiseDPInterrupt();
}

// The lower right corner is in w0 and the upper left in w1, so the words are swapped in the call.
void gbiFillRectangle(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rdpOf(state).fillRect(static_cast<std::int32_t>(c.p1(12, 12)), static_cast<std::int32_t>(c.p1(0, 12)),
                                  static_cast<std::int32_t>(c.p0(12, 12)), static_cast<std::int32_t>(c.p0(0, 12)));
}

void gbiTextureRectangle(State* state, DisplayList** command) {
    gameTextureRectangle(state, command, false);
}
void gbiTextureRectangleFlip(State* state, DisplayList** command) {
    gameTextureRectangle(state, command, true);
}
void gbiRDPTextureRectangle(State* state, DisplayList** command) {
    rawTextureRectangle(state, command, false);
}
void gbiRDPTextureRectangleFlip(State* state, DisplayList** command) {
    rawTextureRectangle(state, command, true);
}

// Passes the raw words on, so the edge, shade, texture and depth blocks must lie in one piece. A
// triangle split between buffers is first put together in partialCommand.
void gbiRDPTriangle(State* state, DisplayList** command) {
    state->drawRDPTriangle(reinterpret_cast<const std::uint32_t*>(*command));
}

} // namespace Vaelo
