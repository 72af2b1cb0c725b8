/*
 * Decodes the commands of the F3D microcode family by cutting bit fields out of w0 and w1 and
 * handing them to the RSP or the state. The variants differ mainly in where fields sit and how
 * vertex indices are scaled, so triangles and quads go through a few shared helpers. Control flow
 * works by rewriting *command: a call saves its place and jumps, and the end of a list restores
 * the saved place. gbiRDPHalf1 stores a word that the depth branches and the microcode load read
 * later, so it has to precede them.
 */
#include "vaelo/f3d_commands.h"

#include <cstdio>

#include "state_units.h"
#include "vaelo/extended_commands.h"
#include "vaelo/interpreter.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// The interpreter ends its own list. Without one, a null *command is the sign that the list is
// over.
void endListHere(State* state, DisplayList** command, const char* reason) {
    if (Interpreter* interpreter = interpreterOf(state)) {
        interpreter->endList(command, reason);
    } else {
        std::fprintf(stderr, "[WARN] Display list 0x%08X: %s; the list ends.\n", state->displayListAddress, reason);
        *command = nullptr;
    }
}

// Triangles whose corners are bytes of the command divided by the microcode's vertex stride.
void triangleFromBytes(State* state, std::uint32_t word, std::uint32_t divisor) {
    // The bytes hold index times stride, so with a divisor of 10 a byte of 30 is vertex 3. A
    // remainder is dropped, and the highest index that can result is 25, or 51 with a divisor of
    // 5.
    detail::rspOf(state).drawTriangle(((word >> 16) & 0xFF) / divisor, ((word >> 8) & 0xFF) / divisor,
                                      (word & 0xFF) / divisor);
}

void quadFromBytes(State* state, std::uint32_t word, std::uint32_t divisor) {
    const std::uint32_t a = (word >> 24) / divisor;
    const std::uint32_t b = ((word >> 16) & 0xFF) / divisor;
    const std::uint32_t c = ((word >> 8) & 0xFF) / divisor;
    const std::uint32_t d = (word & 0xFF) / divisor;
    // Both halves share the diagonal from a to c and keep the corner order, so they face the same
    // way.
    detail::rspOf(state).drawTriangle(a, b, c);
    detail::rspOf(state).drawTriangle(a, c, d);
}

} // namespace

// Indices are stored doubled, hence the shift by one more bit: a byte of 0x06 is vertex 3. Seven
// bits limit an index to 127. The word's top byte is not read, so both w0 and w1 can be passed.
void drawTriangleF3DEX(State* state, std::uint32_t word) {
    detail::rspOf(state).drawTriangle((word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F);
}

void jumpToSegmented(State* state, DisplayList** command, std::uint32_t target) {
    // The range check covers the first command of the target, which is all that is about to be
    // read.
    const std::uint32_t physical = detail::rspOf(state).fromSegmentedMasked(target);
    auto* destination = reinterpret_cast<DisplayList*>(state->fromRDRAM(physical, sizeof(DisplayList)));
    if (destination == nullptr) {
        char reason[80];
        std::snprintf(reason, sizeof(reason), "a call or branch to 0x%08X leaves RDRAM", physical);
        endListHere(state, command, reason);
        return;
    }
    // The interpreter steps one command forward after every handler.
    *command = destination - 1;
}

bool pushCall(State* state, DisplayList** command) {
    // The call command itself is saved, not the one after it, because the interpreter's step after
    // gbiEndDisplayList moves past it.
    if (!state->pushReturnAddress(*command)) {
        endListHere(state, command, "display lists nest deeper than the return stack's 32 calls");
        return false;
    }
    return true;
}

void gbiNoop(State*, DisplayList**) {}

// A no-op whose low 24 bits of w0 hold the magic number carries an extended control operation; any
// other does nothing.
void gbiSpNoop(State* state, DisplayList** command) {
    if ((*command)->p0(0, 24) == extendedCommandMagic) {
        runExtendedControl(state, command);
    }
}

void gbiDisplayList(State* state, DisplayList** command) {
    // The reference stays bound to this command, so w1 can still be read after pushCall.
    const DisplayList& c = **command;
    // Bit 16 set: a branch, which never returns here.
    if (c.p0(16, 1) == 0 && !pushCall(state, command)) {
        return;
    }
    jumpToSegmented(state, command, c.w1);
}

// The list resumes at the popped call command plus the interpreter's usual step.
void gbiEndDisplayList(State* state, DisplayList** command) {
    *command = const_cast<DisplayList*>(state->popReturnAddress());
}

void gbiRDPHalf1(State* state, DisplayList** command) {
    state->rdpHalf1 = (*command)->w1;
}

void gbiRDPHalf2(State* state, DisplayList** command) {
    state->rdpHalf2 = (*command)->w1;
}

void gbiLoadUCode(State* state, DisplayList** command) {
    // The microcode's own addresses: no segment translation.
    if (Interpreter* interpreter = interpreterOf(state)) {
        // The second address comes from the last gbiRDPHalf1, which must have run before this
        // command. A list without an interpreter ignores the load.
        interpreter->loadUCodeGBI((*command)->w1, state->rdpHalf1, false);
    }
}

void gbiBranchZ(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The vertex index is stored doubled, so the field starts at bit 1: low bits of 0x00A mean
    // vertex 5. The branch address is the stored half, and *command is passed along so that the
    // RSP can redirect the list.
    detail::rspOf(state).branchZ(state->rdpHalf1, static_cast<std::uint16_t>(c.p0(1, 11)), c.w1, command);
}

void gbiBranchZF3DZEX2(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // Same layout as gbiBranchZ with a 7-bit index, but the test is branchW.
    detail::rspOf(state).branchW(state->rdpHalf1, static_cast<std::uint16_t>(c.p0(1, 7)), c.w1, command);
}

void gbiSetColorImage(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The width is stored less one, so 319 means 320 texels and the range is 1 to 4096.
    // gbiSetTextureImage uses the same fields.
    detail::rspOf(state).setColorImage(static_cast<std::uint8_t>(c.p0(21, 3)), static_cast<std::uint8_t>(c.p0(19, 2)),
                                       static_cast<std::uint16_t>(c.p0(0, 12) + 1), c.w1);
}

void gbiSetDepthImage(State* state, DisplayList** command) {
    detail::rspOf(state).setDepthImage((*command)->w1);
}

void gbiSetTextureImage(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rspOf(state).setTextureImage(static_cast<std::uint8_t>(c.p0(21, 3)), static_cast<std::uint8_t>(c.p0(19, 2)),
                                         static_cast<std::uint16_t>(c.p0(0, 12) + 1), c.w1);
}

void gbiMatrixF3D(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rspOf(state).matrix(c.w1, c.p0(16, 8));
}

void gbiPopMatrixF3D(State* state, DisplayList** command) {
    // Only the modelview stack pops; F3D has no projection pop.
    if ((*command)->w1 == 0) {
        detail::rspOf(state).popMatrices(1);
    }
}

void gbiVertexF3D(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The count is stored less one: a byte of 0x70 in bits 16 to 23 loads 8 vertices from slot 0,
    // and the range is 1 to 16.
    detail::rspOf(state).loadVertices(c.w1, static_cast<std::uint8_t>(c.p0(20, 4) + 1), c.p0(16, 4));
}

void gbiTriangleF3D(State* state, DisplayList** command) {
    triangleFromBytes(state, (*command)->w1, 10);
}

void gbiQuadF3D(State* state, DisplayList** command) {
    quadFromBytes(state, (*command)->w1, 10);
}

void gbiMoveMemF3D(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    const std::uint32_t index = c.p0(16, 8);
    RSP& rsp = detail::rspOf(state);
    switch (index) {
    case 0x80:
        rsp.setViewport(c.w1);
        break;
    case 0x82:
        // The two look-at indices run backwards: 0x82 is slot 1 and 0x84 is slot 0.
        rsp.setLookAt(1, c.w1);
        break;
    case 0x84:
        rsp.setLookAt(0, c.w1);
        break;
    case 0x9E:
        // The matrix's 64 bytes came with three more commands, which the microcode skips.
        if (!interpreterOf(state) || interpreterOf(state)->canReadFollowing(command, 3)) {
            rsp.forceMatrix(c.w1);
            *command += 3;
        }
        break;
    default:
        // Light indices go up in twos: 0x86 is light 0, 0x88 light 1 and 0x94 light 7. Odd values
        // in that range are ignored.
        if (index >= 0x86 && index <= 0x94 && (index & 1) == 0) {
            rsp.setLight(static_cast<std::uint8_t>((index - 0x86) / 2), c.w1);
        }
        break;
    }
}

void gbiMoveWordF3D(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    const std::uint32_t offset = c.p0(8, 16);
    RSP& rsp = detail::rspOf(state);
    switch (c.p0(0, 8)) {
    case 2:
        // The word holds 32 times the count plus one, with the top bit set: 0x80000040 gives 1
        // light. The mask removes what the top bit leaves after the shift.
        rsp.setLightCount(((c.w1 >> 5) - 1) & 0xFF);
        break;
    case 6:
        // The offset is four times the segment number, so the field starts two bits higher than
        // the offset: offset 0x18 is segment 6.
        rsp.setSegment(c.p0(10, 4), c.w1);
        break;
    case 8:
        rsp.setFog(c.p1(16, 16), c.p1(0, 16));
        break;
    case 10:
        // Each light's colour words start a 32-byte record; other offsets reach no colour.
        if (offset % 32 == 0 && offset < 256) {
            // Offset 64 is light 2, and the largest accepted offset, 224, is light 7.
            rsp.setLightColor(static_cast<std::uint8_t>(offset / 32), c.w1);
        }
        break;
    case 12:
        // Vertices are addressed as 40-byte records: offset 96 is byte 16 of vertex 2.
        rsp.modifyVertex(offset / 40, offset % 40, c.w1);
        break;
    default:
        break;
    }
}

void gbiTextureF3D(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rspOf(state).setTexture(static_cast<std::uint8_t>(c.p0(8, 3)), static_cast<std::uint8_t>(c.p0(11, 3)),
                                    static_cast<std::uint8_t>(c.p0(0, 8)), static_cast<std::uint16_t>(c.p1(16, 16)),
                                    static_cast<std::uint16_t>(c.p1(0, 16)));
}

void gbiSetOtherModeHF3D(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The field's length is in the low byte and its shift in the next one; w1 holds the bits
    // already in position.
    detail::rspOf(state).setOtherModeH(c.p0(0, 8), c.p0(8, 8), c.w1);
}

void gbiSetOtherModeLF3D(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rspOf(state).setOtherModeL(c.p0(0, 8), c.p0(8, 8), c.w1);
}

void gbiSetGeometryMode(State* state, DisplayList** command) {
    detail::rspOf(state).setGeometryMode((*command)->w1);
}

void gbiClearGeometryMode(State* state, DisplayList** command) {
    detail::rspOf(state).clearGeometryMode((*command)->w1);
}

void gbiTriangle4(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // Up to four triangles: two corners in each byte of w1, the third in a nibble of w0; the
    // triangles end with the highest non-zero byte of w1.
    std::uint32_t rest = c.w1;
    // With w1 at 0x3210 the first pass draws corners 0 and 1 with the lowest nibble of w0, the
    // second corners 2 and 3 with the next nibble, and then the loop stops. A w1 of zero draws
    // nothing.
    for (std::uint32_t i = 0; rest != 0 && i < 4; i++) {
        detail::rspOf(state).drawTriangle(rest & 0xF, (rest >> 4) & 0xF, c.p0(4 * i, 4));
        if (rest < 256) {
            break;
        }
        rest >>= 8;
    }
}

void gbiVertexVariant4(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The count and slot fields are those of gbiVertexF3D.
    detail::rspOf(state).loadIndexedColorVertices(c.w1, static_cast<std::uint8_t>(c.p0(20, 4) + 1), c.p0(16, 4));
}

void gbiSetVertexColorBase(State* state, DisplayList** command) {
    detail::rspOf(state).setVertexColorBase((*command)->w1);
}

void gbiVertexVariant5(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The count is stored as it is here, not less one, and the first slot is multiplied by 5: a
    // byte of 50 is slot 10.
    detail::rspOf(state).loadVertices(c.w1, static_cast<std::uint8_t>(c.p0(9, 7)), c.p0(16, 8) / 5);
}

void gbiTriangleVariant5(State* state, DisplayList** command) {
    triangleFromBytes(state, (*command)->w1, 5);
}

void gbiTriangle2Variant5(State* state, DisplayList** command) {
    // The opcode in the top byte of w0 does no harm, as the helper reads the low three bytes.
    triangleFromBytes(state, (*command)->w0, 5);
    triangleFromBytes(state, (*command)->w1, 5);
}

void gbiQuadVariant5(State* state, DisplayList** command) {
    quadFromBytes(state, (*command)->w1, 5);
}

void gbiVertexF3DEX(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The count is stored directly in 6 bits, and the first slot is doubled like the F3DEX
    // triangle indices.
    detail::rspOf(state).loadVertices(c.w1, static_cast<std::uint8_t>(c.p0(10, 6)), c.p0(17, 7));
}

void gbiTriangleF3DEX(State* state, DisplayList** command) {
    drawTriangleF3DEX(state, (*command)->w1);
}

void gbiTriangle2F3DEX(State* state, DisplayList** command) {
    drawTriangleF3DEX(state, (*command)->w0);
    drawTriangleF3DEX(state, (*command)->w1);
}

void gbiQuadF3DEX(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    // The first corner sits in the top byte of w1, and the split into two triangles is the one
    // quadFromBytes makes.
    const std::uint32_t a = (w1 >> 25) & 0x7F;
    const std::uint32_t b = (w1 >> 17) & 0x7F;
    const std::uint32_t c = (w1 >> 9) & 0x7F;
    const std::uint32_t d = (w1 >> 1) & 0x7F;
    detail::rspOf(state).drawTriangle(a, b, c);
    detail::rspOf(state).drawTriangle(a, c, d);
}

void gbiModifyVertex(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    const std::uint32_t vertex = c.p0(1, 15);
    // The 15-bit field can name vertices up to 32767, so anything from 256 on is dropped before it
    // reaches the RSP.
    if (vertex < 256) {
        detail::rspOf(state).modifyVertex(vertex, c.p0(16, 8), c.w1);
    }
}

} // namespace Vaelo
