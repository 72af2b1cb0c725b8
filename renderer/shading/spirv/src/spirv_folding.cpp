// Constant folding and dead-code removal of a specialization run. Everything works in place on
// the run's output words: a removed instruction has every word overwritten with spirvNone,
// and the compaction closes the gaps at the end.

#include <algorithm>
#include <cstdio>

#include <spirv/unified1/spirv.hpp>

#include "spirv_operands.h"
#include "spirv_scratch.h"

namespace Vaelo {

namespace {

using State = SpirvResolutionState;

// Wraps a known 32-bit value. Signed and unsigned integers share this raw form, and the operation
// that reads the value picks its interpretation.
SpirvResolution constant(uint32_t value) {
    return {State::Constant, value};
}
// Booleans are kept as 1 and 0, so a branch condition, a select and the logical operations can all
// test them against zero.
SpirvResolution truth(bool value) {
    return constant(value ? 1 : 0);
}

} // namespace

// Walks the instructions in dependency order, so an operand normally has its state before its user
// asks for it. Branches are resolved during the same walk: a known condition removes blocks at
// once, and the instructions in them are then skipped when their turn comes. Folded values go into
// `resolutions`; the folded instruction itself keeps its words. Returns false only when a phi
// cannot be tied to a label.
bool SpirvOptimizer::evaluate() {
    if (!optimize) {
        return true;
    }
    scratch.unsolvedUses.clear();
    for (const uint32_t index : shader.order) {
        if (isRemoved(index)) {
            continue;
        }
        const uint32_t j = shader.instructions[index].wordIndex;
        const uint32_t opcode = spirvOpcode(words()[j]);
        const SpirvResultFlags flags = spirvResultFlags(opcode);
        // Without a result there is nothing to resolve. Only the two branches that choose by a
        // value matter here, and their condition comes earlier in the order.
        if (!flags.hasResult) {
            if (opcode == spv::OpBranchConditional || opcode == spv::OpSwitch) {
                resolveBranch(index);
            }
            continue;
        }
        // A phi is trimmed first: pairs whose parent no longer reaches this block do not count.
        if (opcode == spv::OpPhi && !fixPhi(index)) {
            return false;
        }
        // The result id follows the result type when the opcode has one: word 2 for OpIAdd, word 1
        // for OpLabel.
        const uint32_t resultId = words()[j + (flags.hasResultType ? 2 : 1)];

        SpirvIdOperandLayout layout;
        if (spirvIdOperandLayout(opcode, layout)) {
            uint32_t unsolved = spirvNone;
            bool variable = false;
            // Returning false from the callback stops the walk, so the first operand that settles
            // the outcome ends it.
            spirvForEachIdOperand(words(), j, layout, [&](uint32_t id) {
                const State state = resolutions[id].state;
                if (state == State::Variable) {
                    variable = true;
                    return false;
                }
                // Only a Variable value decides a phi; an unsolved one was defined in a block
                // removed before the evaluation reached it.
                if (state == State::Unsolved && opcode != spv::OpPhi) {
                    unsolved = id;
                    return false;
                }
                return true;
            });
            // An operand defined in a removed block: the use is sound only inside code that is
            // no longer reachable either (a loop inside a removed branch keeps its header alive
            // through its own back edge); the sweep of unreachable blocks checks that.
            if (unsolved != spirvNone) {
                // The list holds pairs, the user's instruction index and then the unsolved
                // operand's id. removeUnreachableBlocks() reads it in steps of two.
                scratch.unsolvedUses.push_back(index);
                scratch.unsolvedUses.push_back(unsolved);
                // Variable rather than Unsolved, so instructions that depend on this result do not
                // get recorded in their turn; only the first use in a chain is checked.
                resolutions[resultId].state = State::Variable;
                continue;
            }
            if (variable) {
                resolutions[resultId].state = State::Variable;
                continue;
            }
        }
        // Apart from a phi, whatever gets here has only Constant operands or none that the
        // optimizer follows, which is what lets evaluateResult() read values without looking at
        // states.
        evaluateResult(resultId);
    }
    return true;
}

// Marks blocks by walking the branches from each function's first label, then removes the unmarked
// ones. It has to follow evaluate(), since it relies on the rewritten branches and on the unsolved
// uses collected there. Returns false when such a use survives the sweep, because the module would
// then read an id that nothing defines.
bool SpirvOptimizer::removeUnreachableBlocks() {
    if (!optimize) {
        return true;
    }
    // Removal by reference counts leaves cycles behind: a loop whose only way in was removed
    // still has its back edge. Every block its function's entry no longer reaches goes, and
    // the merge and continue targets of a reached block count as reached, as structured
    // control flow needs them declared.
    std::vector<uint8_t>& reachable = scratch.reachable;
    std::vector<uint32_t>& stack = scratch.reachableLabels;
    reachable.assign(shader.results.size(), 0);
    stack.clear();
    const auto instructionCount = static_cast<uint32_t>(shader.instructions.size());
    bool entryNext = false;
    for (uint32_t i = 0; i < instructionCount; i++) {
        if (isRemoved(i)) {
            continue;
        }
        const uint32_t opcode = spirvOpcode(firstWord(i));
        if (opcode == spv::OpFunction) {
            entryNext = true;
            continue;
        }
        // Only the first label after an OpFunction starts a walk; other blocks have to be reached
        // through labels. A function declared without a body leaves the flag set until the next
        // label.
        if (opcode != spv::OpLabel || !entryNext) {
            continue;
        }
        entryNext = false;
        stack.push_back(words()[shader.instructions[i].wordIndex + 1]);
        while (!stack.empty()) {
            const uint32_t label = stack.back();
            stack.pop_back();
            const uint32_t block = shader.results[label];
            // The mark is tested when a label is popped, not when it is pushed, so a label may sit
            // on the stack several times. This test also ends the walk around a loop.
            if (reachable[label] || isRemoved(block)) {
                continue;
            }
            reachable[label] = 1;
            for (uint32_t k = block + 1; k < instructionCount; k++) {
                if (isRemoved(k)) {
                    continue;
                }
                const uint32_t j = shader.instructions[k].wordIndex;
                const uint32_t blockOpcode = spirvOpcode(words()[j]);
                SpirvLabelOperandLayout layout;
                // Merge instructions stand before the terminator and name labels too, so the scan
                // looks at the whole block and not just its last instruction.
                if (spirvLabelOperandLayout(blockOpcode, layout)) {
                    spirvForEachLabelOperand(words(), j, layout, [&](uint32_t id) {
                        stack.push_back(id);
                        return true;
                    });
                }
                if (spirvIsTerminator(blockOpcode)) {
                    break;
                }
            }
        }
    }

    std::vector<uint32_t>& released = scratch.blockReleasedIds;
    released.clear();
    for (uint32_t i = 0; i < instructionCount; i++) {
        if (!isRemoved(i) && spirvOpcode(firstWord(i)) == spv::OpLabel &&
            !reachable[words()[shader.instructions[i].wordIndex + 1]]) {
            // No label list is passed: the targets need no reference counting here, as this loop
            // visits each unmarked block by itself.
            removeBlock(i, nullptr, released);
        }
    }
    // Values are released after the blocks are gone, so a definition outside them, such as a
    // constant used only there, can lose its last use and go too.
    releaseIds(released);

    const std::vector<uint32_t>& unsolved = scratch.unsolvedUses;
    for (size_t k = 0; k < unsolved.size(); k += 2) {
        // A recorded user that was removed is harmless. One that is still present sits in
        // reachable code and depends on a removed definition.
        if (!isRemoved(unsolved[k])) {
            std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n",
                         unsolved[k + 1]);
            return false;
        }
    }
    return true;
}

// Computes one result from the values of its operands, relying on evaluate() to have ruled out
// Variable ones. Only the entry in `resolutions` changes, not the instruction.
void SpirvOptimizer::evaluateResult(uint32_t resultId) {
    using namespace spv;
    const uint32_t* in = words();
    const uint32_t j = shader.instructions[shader.results[resultId]].wordIndex;
    const uint32_t opcode = spirvOpcode(in[j]);
    // `word` counts from the start of the instruction. With a result type, words 1 and 2 hold the
    // type and the result id, so the first operand is word 3.
    auto operand = [&](uint32_t word) { return resolutions[in[j + word]].value; };
    auto signedOperand = [&](uint32_t word) { return static_cast<int32_t>(operand(word)); };
    SpirvResolution& result = resolutions[resultId];

    switch (opcode) {
    case OpConstantTrue:
        result = truth(true);
        return;
    case OpConstantFalse:
        result = truth(false);
        return;
    case OpConstant: {
        // Only 32-bit integers fold; wider ones and floats are left to the shader.
        const uint32_t type = shader.instructions[shader.results[in[j + 1]]].wordIndex;
        // Word 2 of OpTypeInt is the width in bits. Signedness is not checked, since the same 32
        // bits serve both kinds.
        if (spirvOpcode(in[type]) == OpTypeInt && in[type + 2] == 32) {
            result = constant(in[j + 3]);
        } else {
            result.state = State::Variable;
        }
        return;
    }
    case OpBitcast:
        result = constant(operand(3));
        return;
    case OpIAdd:
        // Unsigned arithmetic wraps, which gives the right low 32 bits for signed operands as
        // well: 0xFFFFFFFF + 2 is 1, just as -1 + 2 is. Signed addition in C++ would be undefined
        // on overflow.
        result = constant(operand(3) + operand(4));
        return;
    case OpISub:
        result = constant(operand(3) - operand(4));
        return;
    case OpIMul:
        result = constant(operand(3) * operand(4));
        return;
    case OpUDiv:
        // Division by zero is undefined in SPIR-V: the shader decides, the fold does not.
        if (operand(4) == 0) {
            result.state = State::Variable;
        } else {
            result = constant(operand(3) / operand(4));
        }
        return;
    case OpSDiv:
        // INT32_MIN / -1 would be 2147483648, one more than an int32_t holds, and dividing by it
        // here would be undefined behaviour in the tool itself.
        if (operand(4) == 0 || (signedOperand(3) == INT32_MIN && signedOperand(4) == -1)) {
            result.state = State::Variable;
        } else {
            result = constant(static_cast<uint32_t>(signedOperand(3) / signedOperand(4)));
        }
        return;
    case OpLogicalEqual:
        result = truth((operand(3) != 0) == (operand(4) != 0));
        return;
    case OpLogicalNotEqual:
        result = truth((operand(3) != 0) != (operand(4) != 0));
        return;
    case OpLogicalOr:
        result = truth(operand(3) != 0 || operand(4) != 0);
        return;
    case OpLogicalAnd:
        result = truth(operand(3) != 0 && operand(4) != 0);
        return;
    case OpLogicalNot:
        result = truth(operand(3) == 0);
        return;
    case OpSelect:
        // Words 4 and 5 are the values for true and false. Since all three operands must be known
        // to get here, a select with one Variable side stays Variable even if the other side is
        // chosen.
        result = resolutions[in[j + (operand(3) != 0 ? 4 : 5)]];
        return;
    case OpIEqual:
        result = truth(operand(3) == operand(4));
        return;
    case OpINotEqual:
        result = truth(operand(3) != operand(4));
        return;
    case OpUGreaterThan:
        result = truth(operand(3) > operand(4));
        return;
    case OpUGreaterThanEqual:
        result = truth(operand(3) >= operand(4));
        return;
    case OpULessThan:
        result = truth(operand(3) < operand(4));
        return;
    case OpULessThanEqual:
        result = truth(operand(3) <= operand(4));
        return;
    case OpSGreaterThan:
        result = truth(signedOperand(3) > signedOperand(4));
        return;
    case OpSGreaterThanEqual:
        result = truth(signedOperand(3) >= signedOperand(4));
        return;
    case OpSLessThan:
        result = truth(signedOperand(3) < signedOperand(4));
        return;
    case OpSLessThanEqual:
        result = truth(signedOperand(3) <= signedOperand(4));
        return;
    case OpShiftRightLogical:
        // The mask keeps the C++ shift defined, as shifting a 32-bit value by 32 or more is not: a
        // count of 33 shifts by 1. SPIR-V leaves the result of such counts undefined, so any value
        // will do.
        result = constant(operand(3) >> (operand(4) & 31));
        return;
    case OpShiftRightArithmetic:
        // The signed operand makes the shift copy the sign bit: -8 shifted by 1 gives -4, where
        // the logical shift would give 0x7FFFFFFC.
        result = constant(static_cast<uint32_t>(signedOperand(3) >> (operand(4) & 31)));
        return;
    case OpShiftLeftLogical:
        result = constant(operand(3) << (operand(4) & 31));
        return;
    case OpBitwiseOr:
        result = constant(operand(3) | operand(4));
        return;
    case OpBitwiseXor:
        result = constant(operand(3) ^ operand(4));
        return;
    case OpBitwiseAnd:
        result = constant(operand(3) & operand(4));
        return;
    case OpNot:
        result = constant(~operand(3));
        return;
    case OpPhi:
        // A single incoming pair passes its value on.
        if (spirvWordCount(in[j]) == 5) {
            result = resolutions[in[j + 3]];
        } else {
            result.state = State::Variable;
        }
        return;
    default:
        // Opcodes without a rule above, among them loads and composites, end here. This is always
        // a sound answer, as it merely prevents further folding.
        result.state = State::Variable;
        return;
    }
}

// Replaces a branch on a known condition by one with a single target. Each label reference that
// disappears is released exactly once, while the reference to the chosen target carries over to
// the new branch; that keeps the in-degrees right even when two operands name the same block.
void SpirvOptimizer::resolveBranch(uint32_t instructionIndex) {
    uint32_t* out = words();
    const uint32_t j = shader.instructions[instructionIndex].wordIndex;
    const uint32_t opcode = spirvOpcode(out[j]);
    const uint32_t count = spirvWordCount(out[j]);
    const uint32_t condition = out[j + 1];
    if (resolutions[condition].state != State::Constant) {
        return;
    }
    const uint32_t value = resolutions[condition].value;

    if (opcode == spv::OpBranchConditional) {
        const uint32_t taken = out[j + (value != 0 ? 2 : 3)];
        const uint32_t untaken = out[j + (value != 0 ? 3 : 2)];
        // The condition can be compared with 0 alone because booleans are stored as 0 or 1. Only
        // the untaken reference is dropped here.
        releaseBlock(untaken);
        // The branch takes the place of its selection merge, which has nothing left to merge.
        uint32_t write = j;
        if (instructionIndex > 0 && !isRemoved(instructionIndex - 1) &&
            spirvOpcode(firstWord(instructionIndex - 1)) == spv::OpSelectionMerge) {
            // The three-word merge directly precedes the branch, so the new OpBranch starts at j -
            // 3. From then on the block's terminator is found at the merge's instruction index,
            // and the old branch index reads as removed.
            write = shader.instructions[instructionIndex - 1].wordIndex;
            releaseBlock(out[write + 1]);
        }
        out[write] = (2u << 16) | spv::OpBranch;
        out[write + 1] = taken;
        // Clears what is left of both instructions. With a merge and a four-word branch, seven
        // words shrink to two and five are cleared.
        std::fill(out + write + 2, out + j + count, spirvNone);
    } else {
        uint32_t selected = spirvNone;
        // Word 2 is the default label, and pairs of a literal and a label follow. With value 2,
        // cases 1 to A and 2 to B and default D, the loop releases A and selects B; D is released
        // below and the switch keeps only B.
        for (uint32_t k = 3; k + 1 < count; k += 2) {
            if (out[j + k] == value) {
                selected = out[j + k + 1];
            } else {
                releaseBlock(out[j + k + 1]);
            }
        }
        uint32_t target = out[j + 2];
        // Without a matching case the default stays the target, and its reference is kept.
        if (selected != spirvNone) {
            releaseBlock(target);
            target = selected;
        }
        // The selection merge before the switch stays: a switch needs one.
        out[j] = (3u << 16) | spv::OpSwitch;
        out[j + 1] = shader.switchConstantId;
        out[j + 2] = target;
        std::fill(out + j + 3, out + j + count, spirvNone);
        // The new use is counted before the old condition is released. If the condition is this
        // same constant, its count goes from 1 to 2 and back to 1 instead of reaching 0 and
        // removing it.
        outDegrees[shader.results[shader.switchConstantId]]++;
    }

    std::vector<uint32_t>& released = scratch.branchReleasedIds;
    released.clear();
    released.push_back(condition);
    releaseIds(released);
}

// Drops one reference to a block and, when that was the last, removes the block and everything
// that falls with it. A worklist stands in for recursion: removeBlock() adds the labels the dead
// block named, and each loses one reference in turn. Operand ids are gathered along the way and
// released at the end.
void SpirvOptimizer::releaseBlock(uint32_t labelId) {
    std::vector<uint32_t>& labels = scratch.blockLabels;
    std::vector<uint32_t>& released = scratch.blockReleasedIds;
    labels.clear();
    released.clear();
    labels.push_back(labelId);
    while (!labels.empty()) {
        const uint32_t block = shader.results[labels.back()];
        labels.pop_back();
        // A count already at 0 is left alone, since decrementing it would wrap around to a huge
        // value.
        if (inDegrees[block] == 0 || --inDegrees[block] > 0) {
            continue;
        }
        // No branch or merge reaches the block any more: it goes whole, and whatever it
        // referenced loses a reference in turn.
        removeBlock(block, &labels, released);
    }
    releaseIds(released);
}

void SpirvOptimizer::removeBlock(uint32_t labelIndex, std::vector<uint32_t>* labels, std::vector<uint32_t>& released) {
    const auto instructionCount = static_cast<uint32_t>(shader.instructions.size());
    for (uint32_t i = labelIndex; i < instructionCount; i++) {
        if (isRemoved(i)) {
            continue;
        }
        const uint32_t j = shader.instructions[i].wordIndex;
        const uint32_t opcode = spirvOpcode(words()[j]);
        SpirvLabelOperandLayout labelLayout;
        // Operands have to be collected before removeInstruction() overwrites them.
        if (labels != nullptr && spirvLabelOperandLayout(opcode, labelLayout)) {
            spirvForEachLabelOperand(words(), j, labelLayout, [&](uint32_t id) {
                labels->push_back(id);
                return true;
            });
        }
        SpirvIdOperandLayout idLayout;
        if (spirvIdOperandLayout(opcode, idLayout)) {
            spirvForEachIdOperand(words(), j, idLayout, [&](uint32_t id) {
                released.push_back(id);
                return true;
            });
        }
        removeInstruction(i);
        if (spirvIsTerminator(opcode)) {
            break;
        }
    }
}

// Takes one use away from the definition of each listed id and removes those left without any,
// whose own operands then join the list. An id must appear once for each lost use: for `x + x`, x
// is listed twice. The list is empty on return.
void SpirvOptimizer::releaseIds(std::vector<uint32_t>& ids) {
    while (!ids.empty()) {
        const uint32_t k = shader.results[ids.back()];
        ids.pop_back();
        // A definition may already have gone with its block, and its words can then no longer be
        // read as an instruction.
        if (isRemoved(k) || outDegrees[k] == 0 || --outDegrees[k] > 0) {
            continue;
        }
        const uint32_t j = shader.instructions[k].wordIndex;
        const uint32_t opcode = spirvOpcode(words()[j]);
        // A call may matter for what it does, not what it returns.
        if (opcode == spv::OpFunctionCall) {
            continue;
        }
        SpirvIdOperandLayout layout;
        if (spirvIdOperandLayout(opcode, layout)) {
            spirvForEachIdOperand(words(), j, layout, [&](uint32_t id) {
                ids.push_back(id);
                return true;
            });
        }
        removeInstruction(k);
    }
}

// Drops the incoming pairs whose parent no longer branches here and closes up the rest in place.
// It is called for a phi's turn in evaluate() and again from fixPhis(). The only failure is a phi
// with no label before it.
bool SpirvOptimizer::fixPhi(uint32_t instructionIndex) {
    uint32_t* out = words();
    // The phi's own block: the nearest label before it.
    uint32_t labelIndex = spirvNone;
    for (uint32_t i = instructionIndex; i >= 1; i--) {
        if (spirvOpcode(firstWord(i)) == spv::OpLabel) {
            labelIndex = i;
            break;
        }
    }
    if (labelIndex == spirvNone) {
        std::fprintf(stderr, "Unable to find a label before OpPhi.\n");
        return false;
    }
    const uint32_t block = out[shader.instructions[labelIndex].wordIndex + 1];
    const auto instructionCount = static_cast<uint32_t>(shader.instructions.size());

    // A pair stays while its parent block survives and still ends in a branch to this block.
    auto parentReachesBlock = [&](uint32_t parentId) {
        const uint32_t parent = shader.results[parentId];
        if (isRemoved(parent)) {
            return false;
        }
        for (uint32_t i = parent; i < instructionCount; i++) {
            const uint32_t first = firstWord(i);
            // Removed instructions are passed over, and so are merges: naming this block as a
            // merge target is not a jump to it.
            if (first == spirvNone || !spirvIsTerminator(spirvOpcode(first))) {
                continue;
            }
            SpirvLabelOperandLayout layout;
            if (!spirvLabelOperandLayout(spirvOpcode(first), layout)) {
                return false;
            }
            // The callback returns false on a match, which stops the walk and makes it return
            // false; the negation turns that into "found". A terminator without labels, such as a
            // return, was answered above.
            return !spirvForEachLabelOperand(out, shader.instructions[i].wordIndex, layout,
                                             [&](uint32_t id) { return id != block; });
        }
        return false;
    };

    const uint32_t j = shader.instructions[instructionIndex].wordIndex;
    const uint32_t count = spirvWordCount(out[j]);
    std::vector<uint32_t>& dropped = scratch.phiDroppedValues;
    dropped.clear();
    // Pairs start at word 3, and `write` never passes `k`, so moving them forward overwrites
    // nothing unread. If the first of two pairs is dropped, the second moves from words 5 and 6 to
    // 3 and 4, and the word count falls from 7 to 5.
    uint32_t write = 3;
    for (uint32_t k = 3; k < count; k += 2) {
        const uint32_t value = out[j + k];
        const uint32_t parent = out[j + k + 1];
        if (parentReachesBlock(parent)) {
            out[j + write] = value;
            out[j + write + 1] = parent;
            write += 2;
        } else {
            dropped.push_back(value);
        }
    }
    out[j] = (write << 16) | spv::OpPhi;
    std::fill(out + j + write, out + j + count, spirvNone);
    // Only the values are released. Parent labels are counted by branch and merge references, not
    // by phis.
    releaseIds(dropped);
    return true;
}

// A second trim is needed because blocks can be removed after evaluate() has passed a phi, by a
// later branch or by the sweep of unreachable blocks.
bool SpirvOptimizer::fixPhis() {
    for (const uint32_t phi : shader.phis) {
        if (!isRemoved(phi) && !fixPhi(phi)) {
            return false;
        }
    }
    return true;
}

// Decorations do not keep their target alive, so they are matched against the final state, after
// the passes that remove definitions. One left behind would name an undefined id.
void SpirvOptimizer::removeDeadDecorations() {
    if (!optimize) {
        return;
    }
    for (const uint32_t decoration : shader.decorations) {
        if (isRemoved(decoration)) {
            continue;
        }
        // Word 1 is the target id in both OpDecorate and OpMemberDecorate.
        const uint32_t target = words()[shader.instructions[decoration].wordIndex + 1];
        if (isRemoved(shader.results[target])) {
            removeInstruction(decoration);
        }
    }
}

void SpirvOptimizer::removeInstruction(uint32_t instructionIndex) {
    uint32_t* out = words();
    const uint32_t j = shader.instructions[instructionIndex].wordIndex;
    // The word count is read from the first word. On a removed instruction that would give 65535,
    // and the fill would run far into the instructions behind it.
    if (out[j] == spirvNone) {
        return;
    }
    std::fill(out + j, out + j + spirvWordCount(out[j]), spirvNone);
}

} // namespace Vaelo
