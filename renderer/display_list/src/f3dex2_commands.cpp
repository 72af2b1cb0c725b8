#include "vaelo/f3dex2_commands.h"

#include "state_units.h"
#include "vaelo/f3d_commands.h"
#include "vaelo/gbi.h"
#include "vaelo/interpreter.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// G_SETOTHERMODE_H and _L: w0 bits 0-7 hold the length minus one, bits 8-15 the distance of the
// field's top from bit 32.
struct OtherModeField {
    std::uint32_t length;
    std::uint32_t shift;
};

OtherModeField otherModeField(const DisplayList& c) {
    const std::int32_t lengthField = static_cast<std::int32_t>(c.p0(0, 8));
    const std::int32_t shift = 31 - lengthField - static_cast<std::int32_t>(c.p0(8, 8));
    return {static_cast<std::uint32_t>(lengthField + 1), static_cast<std::uint32_t>(shift < 0 ? 0 : shift)};
}

} // namespace

void gbiVertexF3DEX2(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    const std::uint32_t count = c.p0(12, 8);
    const std::uint32_t end = c.p0(1, 7);
    // A count beyond the end slot would start before slot 0.
    if (count > end) {
        return;
    }
    detail::rspOf(state).loadVertices(c.w1, static_cast<std::uint8_t>(count), end - count);
}

void gbiTriangleF3DEX2(State* state, DisplayList** command) {
    drawTriangleF3DEX(state, (*command)->w0);
}

void gbiTriangle2F3DEX2(State* state, DisplayList** command) {
    drawTriangleF3DEX(state, (*command)->w0);
    drawTriangleF3DEX(state, (*command)->w1);
}

void gbiQuadF3DEX2(State* state, DisplayList** command) {
    gbiTriangle2F3DEX2(state, command);
}

void gbiMatrixF3DEX2(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    RSP& rsp = detail::rspOf(state);
    // F3DEX2 stores the push bit inverted: 0 pushes.
    rsp.matrix(c.w1, c.p0(0, 8) ^ rsp.pushMatrixFlag);
}

void gbiPopMatrixF3DEX2(State* state, DisplayList** command) {
    // The byte length of the popped matrices.
    detail::rspOf(state).popMatrices((*command)->w1 / 64);
}

void gbiGeometryMode(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rspOf(state).modifyGeometryMode(c.p0(0, 24), c.w1);
}

void gbiTextureF3DEX2(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rspOf(state).setTexture(static_cast<std::uint8_t>(c.p0(8, 3)), static_cast<std::uint8_t>(c.p0(11, 3)),
                                    static_cast<std::uint8_t>(c.p0(1, 7)), static_cast<std::uint16_t>(c.p1(16, 16)),
                                    static_cast<std::uint16_t>(c.p1(0, 16)));
}

void gbiSetOtherModeHF3DEX2(State* state, DisplayList** command) {
    const OtherModeField field = otherModeField(**command);
    detail::rspOf(state).setOtherModeH(field.length, field.shift, (*command)->w1);
}

void gbiSetOtherModeLF3DEX2(State* state, DisplayList** command) {
    const OtherModeField field = otherModeField(**command);
    detail::rspOf(state).setOtherModeL(field.length, field.shift, (*command)->w1);
}

void gbiSetOtherMode(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    detail::rspOf(state).setOtherMode(c.p0(0, 24), c.w1);
}

void gbiSpecial1(State* state, DisplayList** command) {
    if ((*command)->p0(0, 8) != 1) {
        return;
    }
    const Interpreter* interpreter = interpreterOf(state);
    const GBI* gbi = interpreter != nullptr ? interpreter->currentGBI : nullptr;
    if (gbi != nullptr && gbi->flags[GBI::flagH] != 0) {
        detail::rspOf(state).updateMVP();
    }
}

void gbiMoveMemF3DEX2(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    RSP& rsp = detail::rspOf(state);
    switch (c.p0(0, 8)) {
    case 8:
        rsp.setViewport(c.w1);
        break;
    case 10: {
        // Look-at X and Y, then the lights, 24 bytes apart; the offset wraps within a byte.
        const std::uint32_t byteOffset = (c.p0(8, 8) * 8) & 0xFF;
        const std::uint32_t record = byteOffset / 24;
        if (byteOffset < 48) {
            rsp.setLookAt(static_cast<std::uint8_t>(record), c.w1);
        } else {
            rsp.setLight(static_cast<std::uint8_t>(record - 2), c.w1);
        }
        break;
    }
    case 14:
        rsp.forceMatrix(c.w1);
        break;
    default:
        break;
    }
}

void gbiMoveWordF3DEX2(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    const std::uint32_t offset = c.p0(0, 16);
    RSP& rsp = detail::rspOf(state);
    switch (c.p0(16, 8)) {
    case 0:
        rsp.insertMatrix(offset, c.w1);
        break;
    case 2:
        rsp.setLightCount(c.w1 / 24);
        break;
    case 6:
        rsp.setSegment(c.p0(2, 4), c.w1);
        break;
    case 8:
        rsp.setFog(c.p1(16, 16), c.p1(0, 16));
        break;
    case 10:
        // Light colours are 24 bytes apart; an offset past the eight lights reaches none (and
        // must not wrap into them as an 8-bit index).
        if (offset / 24 < RSP::lightRecordCount) {
            rsp.setLightColor(static_cast<std::uint8_t>(offset / 24), c.w1);
        }
        break;
    case 12:
        rsp.setMVPChanged(c.w1 == 0 ? 1 : 0);
        break;
    default:
        // 4 (clip ratio), 14 (perspective normalisation) and the rest change nothing here.
        break;
    }
}

void gbiLine3DL3DEX2(State*, DisplayList**) {}

} // namespace Vaelo
