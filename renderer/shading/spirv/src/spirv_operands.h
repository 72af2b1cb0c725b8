#pragma once

// Walks over the operands of one instruction as its opcode layouts describe them, never past
// the instruction's word count. Shared by the analysis and every optimizer step, so that all
// of them agree on what an instruction depends on.

#include <cstdint>

#include "vaelo/spirv_opcodes.h"

namespace Vaelo {

inline uint32_t spirvOpcode(uint32_t firstWord) {
    return firstWord & 0xFFFFu;
}
inline uint32_t spirvWordCount(uint32_t firstWord) {
    return firstWord >> 16;
}

struct SpirvResultFlags {
    bool hasResult = false;
    bool hasResultType = false;
};
SpirvResultFlags spirvResultFlags(uint32_t opcode);

// Calls visit(id) for each id operand of the instruction at `wordIndex`; stops early when
// visit returns false. Returns false when visit stopped the walk.
template <typename Visit>
bool spirvForEachIdOperand(const uint32_t* words, uint32_t wordIndex, const SpirvIdOperandLayout& layout,
                           Visit&& visit) {
    const uint32_t wordCount = spirvWordCount(words[wordIndex]);
    uint32_t cursor = layout.firstWord;
    for (uint32_t position = 0; position < layout.count; position++) {
        if (spirvSkipLiteralOperand(words, wordIndex, position, layout, cursor)) {
            continue;
        }
        if (cursor >= wordCount) {
            break;
        }
        if (!visit(words[wordIndex + cursor])) {
            return false;
        }
        cursor += layout.stride;
    }
    return true;
}

// The same for label operands.
template <typename Visit>
bool spirvForEachLabelOperand(const uint32_t* words, uint32_t wordIndex, const SpirvLabelOperandLayout& layout,
                              Visit&& visit) {
    const uint32_t wordCount = spirvWordCount(words[wordIndex]);
    uint32_t cursor = layout.firstWord;
    for (uint32_t i = 0; i < layout.count && cursor < wordCount; i++) {
        if (!visit(words[wordIndex + cursor])) {
            return false;
        }
        cursor += layout.stride;
    }
    return true;
}

} // namespace Vaelo
