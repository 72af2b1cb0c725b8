/*
 * Turns a SPIR-V word stream into the instruction graph that specialization runs start from.
 * parseWords splits the stream and records which instruction defines each id, analyze checks the
 * operands and links instructions with edges, and sort orders them. Each stage relies on the
 * tables of the one before, and the first failure prints a message and ends the parse. The tables
 * refer to each other by index, with spirvNone for no entry. The words are not copied: the
 * caller's buffer must stay valid while the shader is used, as each run copies its output from it.
 */
#include "vaelo/spirv_shader.h"

#include <algorithm>
#include <cstdio>

#include <spirv/unified1/spirv.hpp>

#include "spirv_operands.h"

namespace Vaelo {

namespace {

constexpr uint32_t spirvMagic = 0x07230203u;
constexpr uint32_t newestVersion = 0x00010600u; // SPIR-V 1.6
// The id bound is word 3 of the header and the first instruction is word 5, which is also where
// compact() starts writing.
constexpr uint32_t headerWords = 5;

// The fewest words an instruction must have for everything the optimizer reads of it at fixed
// positions: result type and id, the decoration and SpecId words, the OpConstant value and the
// integer width, the branch labels and the folded operands.
uint32_t minimumWordCount(uint32_t opcode, const SpirvResultFlags& flags) {
    using namespace spv;
    // Starts from the opcode word plus the result words; the cases below replace this with the
    // larger count their fixed reads need.
    uint32_t count = flags.hasResultType ? 3 : (flags.hasResult ? 2 : 1);
    switch (opcode) {
    case OpDecorate:
    case OpSelectionMerge:
    case OpSwitch:
        count = 3;
        break;
    case OpTypeInt:
    case OpConstant:
    case OpMemberDecorate:
    case OpBranchConditional:
    case OpBitcast:
    case OpLogicalNot:
    case OpNot:
        count = 4;
        break;
    case OpIAdd:
    case OpISub:
    case OpIMul:
    case OpUDiv:
    case OpSDiv:
    case OpLogicalEqual:
    case OpLogicalNotEqual:
    case OpLogicalOr:
    case OpLogicalAnd:
        count = 5;
        break;
    case OpSelect:
        count = 6;
        break;
    default:
        if ((opcode >= OpIEqual && opcode <= OpSLessThanEqual) ||
            (opcode >= OpShiftRightLogical && opcode <= OpBitwiseAnd)) {
            count = 5;
        }
        break;
    }
    return count;
}

} // namespace

SpirvShader::SpirvShader(const uint32_t* data, size_t byteSize) {
    parse(data, byteSize);
}

void SpirvShader::clear() {
    words = nullptr;
    wordCount = 0;
    instructions.clear();
    inDegrees.clear();
    outDegrees.clear();
    order.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    edges.clear();
    // analyze picks a constant only while this is spirvNone, so a stale id would carry over into
    // the next shader.
    switchConstantId = spirvNone;
}

bool SpirvShader::parse(const uint32_t* data, size_t byteSize) {
    clear();
    return parseWords(data, byteSize) && analyze() && sort();
}

// Runs through the whole stream before any operand is checked, because labels, functions and phi
// values may be used ahead of their definition.
bool SpirvShader::parseWords(const uint32_t* data, size_t byteSize) {
    words = data;
    wordCount = byteSize / 4;
    if (byteSize < headerWords * 4) {
        std::fprintf(stderr, "Not enough words in SPIR-V.\n");
        return false;
    }
    if (words[0] != spirvMagic) {
        std::fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }
    if (words[1] > newestVersion) {
        std::fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                     newestVersion);
        return false;
    }
    const uint32_t bound = words[3];
    // The bound directly sets the size of results, so it is limited before the allocation.
    if (bound > maxIdBound) {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid ID bound: %u.\n", bound);
        return false;
    }
    instructions.reserve(std::min<size_t>(bound, wordCount));
    edges.reserve(bound);
    results.assign(bound, spirvNone);

    for (size_t j = headerWords; j < wordCount;) {
        const uint32_t first = words[j];
        const uint32_t opcode = spirvOpcode(first);
        const uint32_t count = spirvWordCount(first);
        const SpirvResultFlags flags = spirvResultFlags(opcode);
        // A zero count would keep the loop on the same word forever, and one beyond the remaining
        // words would read past the buffer. The minimum comes last and makes the fixed positions
        // read below, and later in analyze, part of this instruction.
        bool wellFormed = count != 0 && count <= wordCount - j && count >= minimumWordCount(opcode, flags);
        if (wellFormed && opcode == spv::OpDecorate && words[j + 2] == spv::DecorationSpecId) {
            wellFormed = count >= 4;
        }
        if (opcode == spv::OpPhi) {
            // Result type and id, then (value, parent) pairs.
            wellFormed = wellFormed && count % 2 == 1;
        }
        if (!wellFormed) {
            std::fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u of %s at word %zu.\n", count,
                         spirvOpcodeName(opcode), j);
            return false;
        }
        const auto index = static_cast<uint32_t>(instructions.size());
        if (flags.hasResult) {
            const uint32_t id = words[j + (flags.hasResultType ? 2 : 1)];
            if (id >= bound) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }
            results[id] = index;
        }
        if (opcode == spv::OpDecorate || opcode == spv::OpMemberDecorate) {
            decorations.push_back(index);
        } else if (opcode == spv::OpPhi) {
            phis.push_back(index);
        }
        instructions.push_back({static_cast<uint32_t>(j), spirvNone});
        j += count;
    }
    return true;
}

// Needs results complete for the whole stream. An id can fail by lying outside the bound or by
// having no definition; invalidMessage is used as the format for the first case and must take one
// unsigned value.
bool SpirvShader::checkOperandId(uint32_t id, const char* invalidMessage) const {
    if (id >= results.size()) {
        std::fprintf(stderr, invalidMessage, id);
        return false;
    }
    if (results[id] == spirvNone) {
        std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
        return false;
    }
    return true;
}

// Each instruction's edges form a list through indices into the shared vector, which stay valid
// when it grows. New edges go in front: after edges 7 and 9 are added, firstEdge is 9 and its next
// is 7. An operand used twice gives two edges, and sort counts both in the degrees.
void SpirvShader::addEdge(uint32_t from, uint32_t to) {
    edges.push_back({to, instructions[from].firstEdge});
    instructions[from].firstEdge = static_cast<uint32_t>(edges.size() - 1);
}

// Call this only after the operand walk has accepted the selector id, which is used as an index
// unchecked. With a 64-bit selector the first case would have its literal in words 3 and 4 and its
// label in 5, while the label layout takes word 4.
bool SpirvShader::switchSelectorFitsOneWord(uint32_t wordIndex) const {
    // The case layouts read one-word literals, which only selectors of up to 32 bits have. The
    // selector's definition may lie later in a damaged stream, so its type is checked here.
    const uint32_t selectorId = words[wordIndex + 1];
    const uint32_t selector = instructions[results[selectorId]].wordIndex;
    if (!spirvResultFlags(spirvOpcode(words[selector])).hasResultType) {
        return true;
    }
    const uint32_t type = words[selector + 1];
    // Passing a bad type here does not let it through: analyze fails on it at the selector's own
    // instruction.
    if (type >= results.size() || results[type] == spirvNone) {
        return true;
    }
    const uint32_t typeWord = instructions[results[type]].wordIndex;
    if (spirvOpcode(words[typeWord]) == spv::OpTypeInt && words[typeWord + 2] > 32) {
        std::fprintf(stderr, "SPIR-V Parsing error. OpSwitch selector %u is wider than 32 bits.\n", selectorId);
        return false;
    }
    return true;
}

bool SpirvShader::analyze() {
    const auto bound = static_cast<uint32_t>(results.size());
    bool hasSwitch = false;
    for (uint32_t i = 0; i < instructions.size(); i++) {
        const uint32_t j = instructions[i].wordIndex;
        const uint32_t opcode = spirvOpcode(words[j]);
        const uint32_t count = spirvWordCount(words[j]);
        if (!spirvIsSupportedOpcode(opcode)) {
            std::fprintf(stderr, "%s is not supported yet.\n", spirvOpcodeName(opcode));
            return false;
        }

        const SpirvResultFlags flags = spirvResultFlags(opcode);
        if (flags.hasResultType) {
            const uint32_t type = words[j + 1];
            if (!checkOperandId(type, "SPIR-V Parsing error. Invalid Type ID: %u.\n")) {
                return false;
            }
            // Edges run from a definition to its user, so sort places the type first.
            addEdge(results[type], i);
            // Remembers the first integer constant, which a resolved switch takes as its new
            // selector.
            if (opcode == spv::OpConstant && switchConstantId == spirvNone &&
                spirvOpcode(words[instructions[results[type]].wordIndex]) == spv::OpTypeInt) {
                switchConstantId = words[j + 2];
            }
        }

        SpirvIdOperandLayout idLayout;
        if (spirvIdOperandLayout(opcode, idLayout)) {
            const bool operandsValid = spirvForEachIdOperand(words, j, idLayout, [&](uint32_t id) {
                if (!checkOperandId(id, "SPIR-V Parsing error. Invalid Operand ID: %u.\n")) {
                    return false;
                }
                addEdge(results[id], i);
                return true;
            });
            if (!operandsValid) {
                return false;
            }
        }

        if (opcode == spv::OpSwitch && !switchSelectorFitsOneWord(j)) {
            return false;
        }

        SpirvLabelOperandLayout labelLayout;
        if (spirvLabelOperandLayout(opcode, labelLayout)) {
            // Label edges run the other way, from the branch or merge to the label, so a block's
            // label is ordered after the instructions that name it.
            const bool labelsValid = spirvForEachLabelOperand(words, j, labelLayout, [&](uint32_t id) {
                if (id >= bound || results[id] == spirvNone) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", id);
                    return false;
                }
                addEdge(i, results[id]);
                return true;
            });
            if (!labelsValid) {
                return false;
            }
        }

        if (opcode == spv::OpDecorate && words[j + 2] == spv::DecorationSpecId) {
            const uint32_t specId = words[j + 3];
            if (specId >= maxSpecId) {
                std::fprintf(stderr, "SPIR-V Parsing error. SpecId %u is not below %u.\n", specId, maxSpecId);
                return false;
            }
            // The table is indexed by SpecId: a first SpecId of 5 makes six entries, and
            // patchSpecConstants passes over those without a constant. A repeated SpecId replaces
            // the earlier entry.
            if (specializations.size() <= specId) {
                specializations.resize(specId + 1);
            }
            specializations[specId] = {results[words[j + 1]], i};
        } else if (opcode == spv::OpSwitch) {
            hasSwitch = true;
        } else if (opcode == spv::OpPhi) {
            // The operand walk has linked the values; this links the parent labels. A phi of 7
            // words has values in 3 and 5 and parents in 4 and 6.
            for (uint32_t k = 4; k < count; k += 2) {
                const uint32_t parent = words[j + k];
                if (parent >= bound || results[parent] == spirvNone) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", parent);
                    return false;
                }
                addEdge(results[parent], i);
            }
        }
    }

    // Checked after the loop, so the constant may stand anywhere in the stream.
    if (hasSwitch && switchConstantId == spirvNone) {
        std::fprintf(stderr, "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                             "instruction automatically is not supported yet.\n");
        return false;
    }
    return true;
}

} // namespace Vaelo
