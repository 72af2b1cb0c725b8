#pragma once

// Opcode facts that drive the SPIR-V specialization optimizer: which operands of an
// instruction are ids it depends on, which are labels it branches to, and which opcodes the
// optimizer understands at all. The raster shaders are written so that their modules use only
// the supported opcodes; a module with any other opcode is refused when it is parsed.

#include <cstdint>

namespace Vaelo {

// "No index", "no id" and "removed word" all share this value.
inline constexpr uint32_t spirvNone = 0xFFFFFFFFu;

// Operand positions are counted from 0 at `firstWord`. Each position takes `stride` words,
// except the literal at `literalPosition`, which is skipped: one word, or for a string the
// words that hold it with its terminating nul. The skipped literal counts towards `count`.
struct SpirvIdOperandLayout {
    uint32_t firstWord = 0;
    uint32_t count = 0; // spirvNone: every operand up to the end of the instruction
    uint32_t stride = 1;
    uint32_t literalPosition = spirvNone;
    bool literalIsString = false;
};

struct SpirvLabelOperandLayout {
    uint32_t firstWord = 0;
    uint32_t count = 0; // spirvNone: every label up to the end of the instruction
    uint32_t stride = 1;
};

// Fills `layout` and returns true for the opcodes whose id operands the optimizer follows.
bool spirvIdOperandLayout(uint32_t opcode, SpirvIdOperandLayout& layout);

// When `position` is the layout's literal position, moves `cursor` (a word offset inside the
// instruction at `wordIndex`) past the literal and returns true. A string never reaches past
// the instruction's own word count.
bool spirvSkipLiteralOperand(const uint32_t* words, uint32_t wordIndex, uint32_t position,
                             const SpirvIdOperandLayout& layout, uint32_t& cursor);

// Fills `layout` and returns true for the branching and merge instructions.
bool spirvLabelOperandLayout(uint32_t opcode, SpirvLabelOperandLayout& layout);

// The 153 opcodes a module may contain. The specializing ones other than OpSpecConstant
// (OpSpecConstantTrue, OpSpecConstantFalse, OpSpecConstantComposite, OpSpecConstantOp) are
// not among them.
bool spirvIsSupportedOpcode(uint32_t opcode);

// OpSource, OpName and OpMemberName: dropped from optimized output.
bool spirvIsDebugOpcode(uint32_t opcode);

// OpBranch through OpUnreachable: the instructions that end a block.
bool spirvIsTerminator(uint32_t opcode);

// The opcode's name as the SPIR-V grammar gives it, "Unknown" for a number it lacks.
const char* spirvOpcodeName(uint32_t opcode);

} // namespace Vaelo
