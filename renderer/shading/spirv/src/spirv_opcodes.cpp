/*
 * Answers, from an opcode alone, which words of a SPIR-V instruction hold ids, which hold labels,
 * and whether the opcode is accepted at all. The walks in spirv_operands.h take a layout filled in
 * here and step through the instruction, with spirvSkipLiteralOperand moving them past a literal
 * that sits among the ids. SpirvShader::analyze turns what they visit into dependency edges, so a
 * wrong position here would link unrelated instructions. An opcode accepted without a layout
 * raises no error and adds no operand edges.
 */
#include "vaelo/spirv_opcodes.h"

#include <spirv/unified1/spirv.hpp>

#include "spirv_operands.h"

namespace Vaelo {

namespace {

// As an operand count this means up to the end of the instruction, since the walks also stop at
// its word count.
constexpr uint32_t all = spirvNone;

// firstWord counts from the opcode word as 0, while literalPosition counts operands from firstWord
// on. The default position matches no operand, so nothing is skipped.
SpirvIdOperandLayout idLayout(uint32_t firstWord, uint32_t count, uint32_t stride = 1,
                              uint32_t literalPosition = spirvNone, bool literalIsString = false) {
    return {firstWord, count, stride, literalPosition, literalIsString};
}

bool inRange(uint32_t opcode, spv::Op first, spv::Op last) {
    return opcode >= first && opcode <= last;
}

} // namespace

SpirvResultFlags spirvResultFlags(uint32_t opcode) {
    SpirvResultFlags flags;
    spv::HasResultAndType(static_cast<spv::Op>(opcode), &flags.hasResult, &flags.hasResultType);
    return flags;
}

// Returns false with the layout untouched when the opcode has no entry. The result type is not
// part of a layout because analyze follows it apart; trailing literals, such as the indices of
// OpCompositeExtract, are cut off by the count.
bool spirvIdOperandLayout(uint32_t opcode, SpirvIdOperandLayout& layout) {
    using namespace spv;
    switch (opcode) {
    case OpExecutionMode:
    case OpDecorate:
    case OpMemberDecorate:
    case OpBranchConditional:
    case OpSwitch:
    case OpReturnValue:
        layout = idLayout(1, 1);
        return true;
    case OpStore:
        layout = idLayout(1, 2);
        return true;
    case OpImageWrite:
        // Image, coordinate and texel are words 1 to 3. Position 3, word 4, is the image operands
        // mask, a bit set and not an id; the ids it announces follow it and are visited.
        layout = idLayout(1, all, 1, 3);
        return true;
    case OpTypeVector:
    case OpTypeImage:
    case OpTypeSampledImage:
    case OpTypeRuntimeArray:
        layout = idLayout(2, 1);
        return true;
    case OpTypeArray:
        layout = idLayout(2, 2);
        return true;
    case OpTypeStruct:
    case OpTypeFunction:
        layout = idLayout(2, all);
        return true;
    case OpEntryPoint:
        // Word 1 is the execution model and word 2 the function. The interface ids start wherever
        // the name ends, so the name has to be measured.
        layout = idLayout(2, all, 1, 1, true);
        return true;
    case OpTypePointer:
    case OpLoad:
    case OpCompositeExtract:
    case OpCopyObject:
    case OpTranspose:
    case OpImage:
    case OpImageQueryLevels:
    case OpConvertFToU:
    case OpConvertFToS:
    case OpConvertSToF:
    case OpConvertUToF:
    case OpBitcast:
    case OpSNegate:
    case OpFNegate:
    case OpAny:
    case OpAll:
    case OpLogicalNot:
    case OpNot:
    case OpBitReverse:
    case OpBitCount:
    case OpDPdx:
    case OpDPdy:
    case OpFwidth:
    case OpCopyLogical:
        // OpTypePointer fits here without having a result type: its word 2 is the storage class,
        // which puts the pointee type in word 3 as well.
        layout = idLayout(3, 1);
        return true;
    case OpVectorShuffle:
    case OpCompositeInsert:
    case OpSampledImage:
    case OpImageQuerySizeLod:
    case OpLogicalEqual:
    case OpLogicalNotEqual:
    case OpLogicalOr:
    case OpLogicalAnd:
        layout = idLayout(3, 2);
        return true;
    case OpSelect:
    case OpBitFieldSExtract:
    case OpBitFieldUExtract:
        layout = idLayout(3, 3);
        return true;
    case OpBitFieldInsert:
        layout = idLayout(3, 4);
        return true;
    case OpConstantComposite:
    case OpFunctionCall:
    case OpAccessChain:
    case OpCompositeConstruct:
        layout = idLayout(3, all);
        return true;
    case OpExtInst:
        layout = idLayout(3, all, 1, 1);
        return true;
    case OpImageSampleImplicitLod:
    case OpImageSampleExplicitLod:
    case OpImageSampleProjImplicitLod:
    case OpImageSampleProjExplicitLod:
    case OpImageFetch:
    case OpImageRead:
        layout = idLayout(3, all, 1, 2);
        return true;
    case OpImageSampleDrefImplicitLod:
    case OpImageSampleDrefExplicitLod:
    case OpImageSampleProjDrefImplicitLod:
    case OpImageSampleProjDrefExplicitLod:
    case OpImageGather:
    case OpImageDrefGather:
        // The depth reference or gather component is one more id before the mask, which moves it
        // from word 5 to word 6.
        layout = idLayout(3, all, 1, 3);
        return true;
    case OpPhi:
        // The incoming values; the parent labels between them are followed apart.
        layout = idLayout(3, all, 2);
        return true;
    case OpFunction:
    case OpVariable:
        // Word 3 is a literal, the function control or storage class. A variable without an
        // initializer ends before word 4, and the walk visits nothing.
        layout = idLayout(4, 1);
        return true;
    default:
        break;
    }
    // Integer and float arithmetic (OpIAdd through OpSMulExtended), the comparisons (OpIEqual
    // through OpFUnordGreaterThanEqual) and the binary bit operations.
    if (inRange(opcode, OpIAdd, OpSMulExtended) || inRange(opcode, OpIEqual, OpFUnordGreaterThanEqual) ||
        inRange(opcode, OpShiftRightLogical, OpBitwiseAnd)) {
        layout = idLayout(3, 2);
        return true;
    }
    return false;
}

// The walk calls this before each operand. True means the position was a literal and the cursor
// already stands behind it.
bool spirvSkipLiteralOperand(const uint32_t* words, uint32_t wordIndex, uint32_t position,
                             const SpirvIdOperandLayout& layout, uint32_t& cursor) {
    if (position != layout.literalPosition) {
        return false;
    }
    if (!layout.literalIsString) {
        cursor++;
        return true;
    }
    // A string takes (byte length + 4) / 4 words with its nul; an unterminated one ends with
    // the instruction.
    const uint32_t wordCount = spirvWordCount(words[wordIndex]);
    // The first word with a zero byte is the last of the string. The name "main" fills word 3 of
    // an OpEntryPoint, word 4 holds only the nul and padding, and the cursor goes from 3 to 5.
    while (cursor < wordCount) {
        const uint32_t word = words[wordIndex + cursor];
        cursor++;
        if ((word & 0xFF000000u) == 0 || (word & 0x00FF0000u) == 0 || (word & 0x0000FF00u) == 0 ||
            (word & 0x000000FFu) == 0) {
            break;
        }
    }
    return true;
}

bool spirvLabelOperandLayout(uint32_t opcode, SpirvLabelOperandLayout& layout) {
    using namespace spv;
    switch (opcode) {
    case OpLoopMerge:
        layout = {1, 2, 1};
        return true;
    case OpSelectionMerge:
    case OpBranch:
        layout = {1, 1, 1};
        return true;
    case OpBranchConditional:
        layout = {2, 2, 1};
        return true;
    case OpSwitch:
        // The default label is followed by (literal, label) pairs, so the stride visits words 2,
        // 4, 6 and passes over the literals in 3 and 5. This needs one-word literals, which
        // switchSelectorFitsOneWord checks.
        layout = {2, all, 2};
        return true;
    default:
        return false;
    }
}

bool spirvIsSupportedOpcode(uint32_t opcode) {
    using namespace spv;
    switch (opcode) {
    case OpUndef:
    case OpSource:
    case OpName:
    case OpMemberName:
    case OpExtension:
    case OpExtInstImport:
    case OpExtInst:
    case OpMemoryModel:
    case OpEntryPoint:
    case OpExecutionMode:
    case OpCapability:
    case OpTypePointer:
    case OpTypeFunction:
    case OpConstantTrue:
    case OpConstantFalse:
    case OpConstant:
    case OpConstantComposite:
    case OpConstantNull:
    case OpSpecConstant:
    case OpFunction:
    case OpFunctionParameter:
    case OpFunctionEnd:
    case OpFunctionCall:
    case OpVariable:
    case OpLoad:
    case OpStore:
    case OpAccessChain:
    case OpDecorate:
    case OpMemberDecorate:
    case OpImageQuerySizeLod:
    case OpImageQueryLevels:
    case OpBitcast:
    case OpAny:
    case OpAll:
    case OpDPdx:
    case OpDPdy:
    case OpFwidth:
    case OpCopyLogical:
        return true;
    default:
        break;
    }
    return inRange(opcode, OpTypeVoid, OpTypeStruct) || inRange(opcode, OpVectorShuffle, OpTranspose) ||
           inRange(opcode, OpSampledImage, OpImage) || inRange(opcode, OpConvertFToU, OpConvertUToF) ||
           inRange(opcode, OpSNegate, OpSMulExtended) || inRange(opcode, OpLogicalEqual, OpFUnordGreaterThanEqual) ||
           inRange(opcode, OpShiftRightLogical, OpBitCount) || inRange(opcode, OpPhi, OpUnreachable);
}

bool spirvIsDebugOpcode(uint32_t opcode) {
    return opcode == spv::OpSource || opcode == spv::OpName || opcode == spv::OpMemberName;
}

bool spirvIsTerminator(uint32_t opcode) {
    // OpLabel and the merge instructions are numbered just below OpBranch and stay outside.
    return inRange(opcode, spv::OpBranch, spv::OpUnreachable);
}

const char* spirvOpcodeName(uint32_t opcode) {
    switch (opcode) {
#include "spirv_opcode_names.inc"
    default:
        return "Unknown";
    }
}

} // namespace Vaelo
