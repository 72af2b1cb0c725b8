#include "vaelo/rdp.h"

namespace Vaelo {

namespace {

// Triangle opcodes 0x08-0x0F carry an edge block of four words, plus eight for shade (bit 2),
// eight for texture (bit 1) and two for depth (bit 0); the texture rectangles carry two words.
std::uint8_t rdpCommandWords(std::uint32_t opcode) {
    if (opcode >= 0x08 && opcode <= 0x0F) {
        return static_cast<std::uint8_t>(4 + ((opcode & 4) != 0 ? 8 : 0) + ((opcode & 2) != 0 ? 8 : 0) +
                                         ((opcode & 1) != 0 ? 2 : 0));
    }
    return opcode == 0x24 || opcode == 0x25 ? 2 : 1;
}

} // namespace

RDP::RDP(State* owner) : state(owner) {
    for (std::uint32_t opcode = 0; opcode < 256; opcode++) {
        commandWordCount[opcode] = rdpCommandWords(opcode);
    }
}

void RDP::reset() {
    for (std::int32_t& depth : depths) {
        depth = 1;
    }
    combineStack[0] = 0;
    for (float* entry : {envColorStack[0], primColorStack[0], primLODStack[0], primDepthStack[0], blendColorStack[0],
                         fogColorStack[0], keyCenter, keyScale}) {
        entry[0] = entry[1] = entry[2] = entry[3] = 0.0f;
    }
    fillColorStack[0] = 0;
    otherModeL = 0;
    otherModeH = 0;
    for (std::int32_t& k : convertK) {
        k = 0;
    }
    scissorStack[0] = resetScissor;
    scissorModeStack[0] = 0;
    partialCommand = {};
    resetExtended();
}

void RDP::resetExtended() {
    rectAlignment = {};
    scissorAlignment = {};
    scissorOriginLeft = RDPAlignment::noOrigin;
    scissorOriginRight = RDPAlignment::noOrigin;
    extendedFlags = 0;
}

} // namespace Vaelo
