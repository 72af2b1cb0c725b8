// Specialization runs: constants patched, folded, branches resolved, dead code removed and the
// output compacted. Every successful output must pass the SPIR-V validator; expectations are
// the instruction lines the run removed ("-") or wrote ("+").

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "spirv_test_support.h"
#include "vaelo/spirv_optimizer.h"

namespace Vaelo {
namespace {

using namespace spirv_test;
using Lines = std::vector<std::string>;

// Specializes small SPIR-V fixtures and compares readable instruction listings from before and
// after the run. A test calls load first, which fills module and shader; it then calls changes for
// a run that must succeed or failure for one that must not, and both leave the result in output
// for closer checks. Several tests run one parsed shader more than once, so they also depend on a
// run leaving the shader as parsed. A second, parameterized group swaps the opcode of one
// instruction in a template module and reads the folded result from which of two labelled blocks
// survives.
class SpirvSpecialize : public testing::Test {
protected:
    // Returns void because ASSERT_EQ may only be used in a void function; the results go to module
    // and shader instead. A test may call it again for a second fixture, which then takes the
    // place of the first in both members.
    void load(const char* fixture) {
        module = loadFixture(fixture);
        ASSERT_EQ(parseCapturingErrors(shader, module), "");
    }

    // Runs successfully, checks the output header and validity, and returns its changes.
    Lines changes(const std::vector<SpirvSpecConstant>& records, bool optimize = true) {
        output = specializeCapturingErrors(shader, records, optimize);
        // EXPECT rather than ASSERT, because this function returns a value. Execution therefore
        // goes on after a failure, and the next check has to stop it before the header comparison
        // reads five words that may not exist.
        EXPECT_TRUE(output.succeeded);
        EXPECT_EQ(output.errors, "");
        if (!output.succeeded || output.words.size() < 5) {
            // Matches no expected list, since the lines of a diff start with "-" or "+", so a
            // caller that compares the result fails as well.
            return {"failed"};
        }
        // The header stays, the id bound included, whatever the run removed.
        EXPECT_TRUE(std::equal(module.begin(), module.begin() + 5, output.words.begin()));
        EXPECT_EQ(validationErrors(output.words), "");
        // Both listings take the original module as second argument. An optimized output has lost
        // its OpName instructions, yet its ids must still print under the same names, or unchanged
        // lines would show up as differences.
        return lineDiff(disassemble(module, module), disassemble(output.words, module));
    }

    // The counterpart of changes for runs that must fail. It returns the whole captured error
    // text, so a caller comparing it with one message also notices a second message or a missing
    // newline.
    std::string failure(const std::vector<SpirvSpecConstant>& records, bool optimize = true) {
        output = specializeCapturingErrors(shader, records, optimize);
        EXPECT_FALSE(output.succeeded);
        return output.errors;
    }

    // The words as loaded, before any specialization. They are the baseline for the header check,
    // the source of the names in both listings and, in some tests, the exact output expected.
    std::vector<uint32_t> module;
    // Parsed once per load and then shared by the runs that follow, such as the two switch runs
    // with the values 2 and 7.
    SpirvShader shader;
    // Holds the latest run only; the next call of changes or failure overwrites it, so a test must
    // look at its words before starting another run.
    RunResult output;
};

// The selection merge has to go together with the conditional branch, because SPIR-V allows
// OpSelectionMerge only directly before a conditional branch or a switch. One OpBranch takes the
// place of both.
TEST_F(SpirvSpecialize, ConstantTrueBranchReplacesItsMergeAndReleasesTheOtherSide) {
    load("branch_merge");
    // 5 + 1 > 2: the else block goes, and with it the comparison chain and the constants only
    // it used, except int_1, the first integer constant, which a resolved switch would need.
    // The patched constant stays although nothing uses it any more.
    EXPECT_EQ(changes({specConstant(0, {5})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 5",
                                                   "-%int_2 = OpConstant %int 2",
                                                   "-%float_2 = OpConstant %float 2",
                                                   "-%sum = OpIAdd %int %sc0 %int_1",
                                                   "-%cond = OpSGreaterThan %bool %sum %int_2",
                                                   "-OpSelectionMerge %merge None",
                                                   "-OpBranchConditional %cond %then %else",
                                                   "+OpBranch %then",
                                                   "-%else = OpLabel",
                                                   "-OpStore %out %float_2",
                                                   "-OpBranch %merge",
                                               }));
}

TEST_F(SpirvSpecialize, ConstantFalseBranchKeepsTheMergeBlockItReaches) {
    load("branch_merge");
    // 0 + 1 = 1 is not greater than 2, so the then block goes, while the merge block stays
    // reachable through else. The new branch is listed after the removed block because the diff
    // prints removals between two common lines before additions; its place in the list is not its
    // place in the module.
    EXPECT_EQ(changes({specConstant(0, {0})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 0",
                                                   "-%int_2 = OpConstant %int 2",
                                                   "-%float_1 = OpConstant %float 1",
                                                   "-%sum = OpIAdd %int %sc0 %int_1",
                                                   "-%cond = OpSGreaterThan %bool %sum %int_2",
                                                   "-OpSelectionMerge %merge None",
                                                   "-OpBranchConditional %cond %then %else",
                                                   "-%then = OpLabel",
                                                   "-OpStore %out %float_1",
                                                   "-OpBranch %merge",
                                                   "+OpBranch %else",
                                               }));
}

TEST_F(SpirvSpecialize, ConstantSwitchKeepsOnlyTheChosenCase) {
    load("switch_constant");
    // The value 2 selects case2, and the default block is dropped like any other target not taken.
    // The merge instruction is not in the list, so it stays and still needs a switch behind it:
    // the result is an OpSwitch without case pairs, which goes to its default operand whatever the
    // selector holds. That is why the selector can be the unrelated constant int_0.
    EXPECT_EQ(changes({specConstant(0, {2})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "-%float_0 = OpConstant %float 0",
                                                   "-%float_1 = OpConstant %float 1",
                                                   "+%sc0 = OpConstant %int 2",
                                                   "-OpSwitch %sc0 %default 1 %case1 2 %case2",
                                                   "-%case1 = OpLabel",
                                                   "-OpStore %out %float_1",
                                                   "-OpBranch %merge",
                                                   "+OpSwitch %int_0 %case2",
                                                   "-%default = OpLabel",
                                                   "-OpStore %out %float_0",
                                                   "-OpBranch %merge",
                                               }));
    // No case matches 7: the old default is the target.
    EXPECT_EQ(changes({specConstant(0, {7})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 7",
                                                   "-%float_1 = OpConstant %float 1",
                                                   "-%float_2 = OpConstant %float 2",
                                                   "-OpSwitch %sc0 %default 1 %case1 2 %case2",
                                                   "-%case1 = OpLabel",
                                                   "-OpStore %out %float_1",
                                                   "-OpBranch %merge",
                                                   "-%case2 = OpLabel",
                                                   "-OpStore %out %float_2",
                                                   "-OpBranch %merge",
                                                   "+OpSwitch %int_0 %default",
                                               }));
}

TEST_F(SpirvSpecialize, BranchWithOneTargetTwiceKeepsThatBlock) {
    load("branch_same_label");
    // 1 != 0 picks the first target, and the target not taken is the same label. Giving up that
    // second reference must not remove the block, since the new branch still leads there; hence no
    // label appears in the list.
    EXPECT_EQ(changes({specConstant(0, {1})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 1",
                                                   "-%cond = OpINotEqual %bool %sc0 %int_0",
                                                   "-OpBranchConditional %cond %next %next",
                                                   "+OpBranch %next",
                                               }));
}

// Shows that the order of evaluation matters: 1 == 1 resolves the first selection, which trims the
// phi to the pair (10, then), and only then can 10 == 10 resolve the second one to yes. The phi is
// rewritten with its single pair rather than removed, so int_10 stays as its operand.
TEST_F(SpirvSpecialize, PhiLeftWithOnePairPassesItsConstantOn) {
    load("phi_constant");
    // The else side dies, the phi keeps the pair from then, so the second selection sees 10.
    EXPECT_EQ(changes({specConstant(0, {1})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 1",
                                                   "-%int_20 = OpConstant %int 20",
                                                   "-%float_2 = OpConstant %float 2",
                                                   "-%cond = OpIEqual %bool %sc0 %int_1",
                                                   "-OpSelectionMerge %join None",
                                                   "-OpBranchConditional %cond %then %else",
                                                   "+OpBranch %then",
                                                   "-%else = OpLabel",
                                                   "-OpBranch %join",
                                                   "-%phi = OpPhi %int %int_10 %then %int_20 %else",
                                                   "+%phi = OpPhi %int %int_10 %then",
                                                   "-%isTen = OpIEqual %bool %phi %int_10",
                                                   "-OpSelectionMerge %end None",
                                                   "-OpBranchConditional %isTen %yes %no",
                                                   "+OpBranch %yes",
                                                   "-%no = OpLabel",
                                                   "-OpStore %out %float_2",
                                                   "-OpBranch %end",
                                               }));
}

// Runs without any records, so whatever folds comes from ordinary constants in the module. The
// second select yields 5, 5 == 5 holds, and the branch goes to c; block d leaves together with
// float_2, which then has no use.
TEST_F(SpirvSpecialize, SelectIsUnknownWhenEitherObjectIs) {
    load("select_variable");
    // The first select chooses a constant but its other object is loaded: nothing folds. The
    // second has constants on both sides.
    EXPECT_EQ(changes({}), (Lines{
                               "-%int_6 = OpConstant %int 6",
                               "-%selConstant = OpSelect %int %true %int_5 %int_6",
                               "-%isFive2 = OpIEqual %bool %selConstant %int_5",
                               "-OpSelectionMerge %end None",
                               "-OpBranchConditional %isFive2 %c %d",
                               "+OpBranch %c",
                               "-%d = OpLabel",
                               "-OpStore %out %float_2",
                               "-OpBranch %end",
                           }));
}

TEST_F(SpirvSpecialize, UnreachableLoopGoesWithTheBranchIntoIt) {
    // The loop's back edge keeps its header referenced after the only way in was released;
    // the loop goes all the same, as nothing reaches it from the function's entry.
    load("dead_loop");
    // 0 != 0 is false, so the entry block now branches to end. No "+OpBranch %end" is listed
    // because the new branch reads the same as the one that closed loopEnd, and the diff pairs the
    // two. For the same reason loopEnd shows up with its label alone although the whole block is
    // gone.
    EXPECT_EQ(changes({specConstant(0, {0})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 0",
                                                   "-%enabled = OpINotEqual %bool %sc0 %int_0",
                                                   "-OpSelectionMerge %end None",
                                                   "-OpBranchConditional %enabled %header %end",
                                                   "-%header = OpLabel",
                                                   "-OpLoopMerge %loopEnd %continue None",
                                                   "-OpBranch %body",
                                                   "-%body = OpLabel",
                                                   "-%loaded = OpLoad %int %2",
                                                   "-%stay = OpINotEqual %bool %loaded %int_0",
                                                   "-OpBranchConditional %stay %continue %loopEnd",
                                                   "-%continue = OpLabel",
                                                   "-OpBranch %header",
                                                   "-%loopEnd = OpLabel",
                                               }));
    // A kept loop would use a value of the removed block before it: the output would name an
    // id nothing defines. It goes whole and the output validates.
    load("dead_loop_outer_value");
    // Only two telltale lines of this fixture are looked up instead of the full list. That the
    // rest of the output is consistent, with no use of an undefined id, is covered by the
    // validation inside changes.
    const Lines removed = changes({specConstant(0, {0})});
    EXPECT_NE(std::find(removed.begin(), removed.end(), "-%outer = OpLoad %int %2"), removed.end());
    EXPECT_NE(std::find(removed.begin(), removed.end(), "-OpLoopMerge %18 %19 None"), removed.end());
    // With the loop entered, nothing of it goes.
    const Lines kept = changes({specConstant(0, {1})});
    // The same shader is run again with 1 in place of 0. Finding the loop merge untouched also
    // shows that the removal in the previous run did not carry over into the parsed shader.
    EXPECT_EQ(std::find(kept.begin(), kept.end(), "-OpLoopMerge %18 %19 None"), kept.end());
}

// An OpIAdd has five words with its result id at index 2, so that id lies three words before the
// next instruction, exactly where a three-word OpSelectionMerge would start. Looking back by a
// fixed distance would take the id for a merge and overwrite the addition; the previous
// instruction has to be known from the instruction walk.
TEST_F(SpirvSpecialize, MergeIsOnlyThePreviousInstruction) {
    // Three words before the loop exit lies the result id 247 of an OpIAdd, which reads like
    // an OpSelectionMerge opcode; the exit is rewritten in its own place.
    load("merge_lookalike");
    EXPECT_EQ(changes({specConstant(0, {1})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 1",
                                                   "-%stop = OpIEqual %bool %sc0 %int_1",
                                                   "-OpBranchConditional %stop %loopEnd %continue",
                                                   "+OpBranch %loopEnd",
                                               }));
}

// With the values 0 and 1, cond is 0 != 0, so block a goes and takes the store of k with it. Then
// s1 = 1 + 0 = 1 and s2 = 1 + 0 = 1 choose case1, and the resolved switch uses k as its selector.
// Had k been removed when its use count dropped, the switch would name an id without a definition.
// int_0 has no such role and goes with its last use.
TEST_F(SpirvSpecialize, SwitchConstantOutlivesItsOtherUses) {
    // k's only other use is in the block that the first selection drops; the switch resolved
    // afterwards names it.
    load("switch_constant_pinned");
    // The merge's slot now holds the branch to mid, shown here as the branch of block a
    // that it equals.
    EXPECT_EQ(changes({specConstant(0, {0}), specConstant(1, {1})}), (Lines{
                                                                         "-OpDecorate %sc0 SpecId 0",
                                                                         "-OpDecorate %sc1 SpecId 1",
                                                                         "-%int_0 = OpConstant %int 0",
                                                                         "-%sc0 = OpSpecConstant %int 0",
                                                                         "-%sc1 = OpSpecConstant %int 0",
                                                                         "+%sc0 = OpConstant %int 0",
                                                                         "+%sc1 = OpConstant %int 1",
                                                                         "-%cond = OpINotEqual %bool %sc0 %int_0",
                                                                         "-OpSelectionMerge %mid None",
                                                                         "-OpBranchConditional %cond %a %mid",
                                                                         "-%a = OpLabel",
                                                                         "-OpStore %out %k",
                                                                         "-%s1 = OpIAdd %int %sc1 %int_0",
                                                                         "-%s2 = OpIAdd %int %s1 %int_0",
                                                                         "-OpSwitch %s2 %default 1 %case1",
                                                                         "+OpSwitch %k %case1",
                                                                         "-%default = OpLabel",
                                                                         "-OpStore %out %int_0",
                                                                         "-OpBranch %end",
                                                                     }));
}

TEST_F(SpirvSpecialize, CallWhoseResultIsDroppedStays) {
    // The entry block stops branching to the phi's block, so the phi drops the call's result;
    // the call still writes the output.
    load("function_call");
    // 1 != 0 sends the entry block to a alone, so the phi loses the pair (call, entry) and keeps
    // (int_5, a). The list has no "-%call" line: an unused result is enough to remove a pure
    // operation such as an addition, but not a call, whose function may have side effects.
    EXPECT_EQ(changes({specConstant(0, {1})}), (Lines{
                                                   "-OpDecorate %sc0 SpecId 0",
                                                   "-%sc0 = OpSpecConstant %int 0",
                                                   "+%sc0 = OpConstant %int 1",
                                                   "-%cond = OpINotEqual %bool %sc0 %int_0",
                                                   "-OpSelectionMerge %join None",
                                                   "-OpBranchConditional %cond %a %join",
                                                   "+OpBranch %a",
                                                   "-%phi = OpPhi %int %call %entry %int_5 %a",
                                                   "+%phi = OpPhi %int %int_5 %a",
                                               }));
}

TEST_F(SpirvSpecialize, DebugInstructionsGoOnlyWhenOptimizing) {
    load("debug_names");
    EXPECT_EQ(changes({}, false), Lines{});
    // Compares the raw words, since the listing shows no difference when debug instructions
    // disappear, as the optimized run below demonstrates.
    EXPECT_EQ(output.words, module);

    EXPECT_EQ(changes({}, true), Lines{});
    // The diff was empty for this run as well, so the missing debug instructions have to be
    // checked by opcode in the output words.
    for (const uint32_t debugOpcode : {3u, opName, opMemberName}) {
        EXPECT_FALSE(hasInstruction(output.words, debugOpcode)) << debugOpcode;
    }
    // Guards against an empty proof: if the fixture contained no debug instructions, the opcode
    // checks above would pass without the run having removed anything.
    EXPECT_LT(output.words.size(), module.size());
}

// Goes round load and changes, because changes also runs the validator, and a module without even
// a memory model is not valid SPIR-V. The id bound of 1 means that no id is in use, so the record
// for SpecId 0 finds no constant and must be ignored without an error.
TEST_F(SpirvSpecialize, HeaderOnlyModuleStaysAHeader) {
    module = {0x07230203, 0x00010300, 0, 1, 0};
    ASSERT_EQ(parseCapturingErrors(shader, module), "");
    output = specializeCapturingErrors(shader, {specConstant(0, {1})}, true);
    EXPECT_TRUE(output.succeeded);
    EXPECT_EQ(output.words, module);
}

// Without the optimize flag a run only turns each patched OpSpecConstant into an OpConstant
// holding its value and leaves out its SpecId decoration.
TEST_F(SpirvSpecialize, WithoutOptimizingOnlyPatchedConstantsChange) {
    struct Case {
        const char* fixture;
        std::vector<SpirvSpecConstant> records;
    };
    // The records cover more than the plain case: SpecIds given in descending order, a 64-bit
    // constant passed as two words with the low word first (0x0123456789ABCDEF), and the SpecIds 3
    // and 77, which no constant declares and which must leave no trace.
    const Case cases[] = {
        {"branch_merge", {specConstant(0, {5})}},
        {"switch_constant_pinned", {specConstant(1, {1}), specConstant(0, {3})}},
        {"spec_constants", {specConstant(1, {0x89ABCDEF, 0x01234567}), specConstant(5, {9}), specConstant(3, {1})}},
        {"function_call", {specConstant(0, {1}), specConstant(77, {1})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        load(c.fixture);
        // The expected words are built here by editing a copy of the module directly, so the
        // comparison does not depend on the optimizer or the disassembler.
        std::vector<uint32_t> expected = module;
        std::vector<size_t> decorations;
        for (const SpirvSpecConstant& record : c.records) {
            // The size test must come first, as it protects the table access after it. A SpecId
            // can also lie inside the table without a constant, which spirvNone marks.
            if (record.specId >= shader.specializations.size() ||
                shader.specializations[record.specId].constantInstruction == spirvNone) {
                continue;
            }
            const SpirvSpecialization& entry = shader.specializations[record.specId];
            const uint32_t j = shader.instructions[entry.constantInstruction].wordIndex;
            // The high half of an instruction's first word is its word count and the low half its
            // opcode. Only the opcode changes: 0x00040032, four words with opcode 50, becomes
            // 0x0004002B, four words with opcode 43.
            expected[j] = (expected[j] & 0xFFFF0000) | 43;
            // The value follows the opcode word, the type id and the result id, hence the offset
            // 3. A 64-bit value fills the words j + 3 and j + 4.
            std::copy(record.values.begin(), record.values.end(), expected.begin() + j + 3);
            // Erasing is put off until all constants are patched, because the word indices come
            // from the unedited module and an erase would shift everything behind it.
            decorations.push_back(shader.instructions[entry.decorationInstruction].wordIndex);
        }
        // Sorting through reverse iterators gives descending order, so an erase moves only words
        // whose positions are no longer needed. With decorations at 20 and 24, erasing 20 first
        // would move the other one to 20 and make the index 24 wrong.
        std::sort(decorations.rbegin(), decorations.rend());
        for (const size_t j : decorations) {
            // A SpecId decoration is four words long: opcode word, target id, decoration and the
            // SpecId itself.
            expected.erase(expected.begin() + j, expected.begin() + j + 4);
        }
        // The returned diff is not needed; the call performs the run, checks header and validity,
        // and fills output for the exact comparison.
        changes(c.records, false);
        EXPECT_EQ(output.words, expected);
    }
}

TEST_F(SpirvSpecialize, UndeclaredSpecIdsChangeNothing) {
    load("spec_constants");
    // SpecId 3 lies inside the table but nothing declares it; 9 lies beyond it.
    changes({specConstant(3, {1}), specConstant(9, {1})}, false);
    // Stronger than an empty diff: the output must equal the input word for word, and changes has
    // already checked that no message was printed.
    EXPECT_EQ(output.words, module);
}

TEST_F(SpirvSpecialize, ReportsConstantsItCannotPatch) {
    load("spec_constants");
    // The first record turns the constant into an OpConstant, opcode 43, so the second one for the
    // same SpecId finds nothing left to patch. Duplicate records are therefore an error; the later
    // one does not win.
    EXPECT_EQ(failure({specConstant(0, {1}), specConstant(0, {2})}), "Optimization error. Can't patch opCode 43.\n");
    // This run starts again from the shader as parsed: SpecId 0 is refused for its value count,
    // not as already patched by the failed run before. The following two cases give one word to a
    // two-word constant and two words to a one-word constant.
    EXPECT_EQ(failure({specConstant(0, {})}),
              "Optimization error. Value count for specialization constant 0 differs from the expected size.\n");
    EXPECT_EQ(failure({specConstant(1, {1})}),
              "Optimization error. Value count for specialization constant 1 differs from the expected size.\n");
    EXPECT_EQ(failure({specConstant(5, {1, 2})}),
              "Optimization error. Value count for specialization constant 5 differs from the expected size.\n");

    load("spec_id_variable");
    EXPECT_EQ(failure({specConstant(0, {1})}), "Optimization error. Can't patch opCode 59.\n");
}

TEST_F(SpirvSpecialize, ReportsASpecConstantWithoutValueWords) {
    // SpecId 0's constant cut to its type and id; its value word becomes an OpFunctionEnd so
    // that the stream still parses.
    module = loadFixture("spec_constants");
    // A separate shader serves only to find where the constant lies; the member shader then parses
    // the module after the edit.
    SpirvShader probe;
    ASSERT_EQ(parseCapturingErrors(probe, module), "");
    const uint32_t j = probe.instructions[probe.specializations[0].constantInstruction].wordIndex;
    // The original four words are split into an instruction of three words and one of a single
    // word. The total stays 4, so the instructions behind them still start where they did. The one
    // value in the record would land on the OpFunctionEnd word if the run wrote it without
    // checking the instruction's length.
    module[j] = (3u << 16) | 50;
    module[j + 3] = (1u << 16) | 56;
    ASSERT_EQ(parseCapturingErrors(shader, module), "");
    EXPECT_EQ(failure({specConstant(0, {1})}),
              "Optimization error. Specialization constant has less words than expected.\n");
}

TEST_F(SpirvSpecialize, ReportsBrokenControlFlow) {
    // An operand defined in a block that died before the evaluation reached it.
    load("unsolved_operand");
    EXPECT_EQ(failure({specConstant(0, {0})}), "Error in resolution of the operations. Operand 77 was not solved.\n");
    // A phi outside any block, trimmed even without the optimize flag.
    load("phi_without_label");
    EXPECT_EQ(failure({}, false), "Unable to find a label before OpPhi.\n");
    EXPECT_EQ(failure({}, true), "Unable to find a label before OpPhi.\n");
}

// The folding probe keeps "same" when x OP y equals the expected value, "different" when it
// does not, and both when the result is not a known constant.
enum class Fold { Equal, Differs, Unknown };

// One row of the folding table. The opcode replaces the template's addition, while x, y and
// expected are fed in as the SpecIds 0, 1 and 2, so the operands reach the evaluation as patched
// constants.
struct FoldCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters and digits.
    const char* name;
    uint32_t opcode;
    uint32_t x;
    uint32_t y;
    // Compared with the result inside the module itself. For Unknown rows its value has no
    // influence, because any folded result would leave just one of the two blocks.
    uint32_t expected;
    Fold fold;
};

class SpirvFolding : public testing::TestWithParam<FoldCase> {};

TEST_P(SpirvFolding, FoldsThirtyTwoBitIntegerOperations) {
    const FoldCase& c = GetParam();
    std::vector<uint32_t> module = loadFixture("fold_template");
    bool patched = false;
    // Starts behind the five header words and advances by the word count of each instruction,
    // which has to be nonzero for the walk to end.
    for (size_t j = 5; j < module.size(); j += module[j] >> 16) {
        if ((module[j] & 0xFFFF) == 128) { // OpIAdd
            // Keeps the addition's word count of five even for one-operand operations such as Not
            // and Bitcast, where y is left over as an extra word. The edited module need not be
            // valid SPIR-V, so this test calls specialize directly and skips the validator.
            module[j] = (module[j] & 0xFFFF0000) | c.opcode;
            patched = true;
        }
    }
    // If the template held no addition, each row would run the unmodified module and say nothing
    // about its opcode.
    ASSERT_TRUE(patched);
    SpirvShader shader;
    ASSERT_EQ(parseCapturingErrors(shader, module), "");
    const RunResult run = specializeCapturingErrors(
        shader, {specConstant(0, {c.x}), specConstant(1, {c.y}), specConstant(2, {c.expected})}, true);
    ASSERT_TRUE(run.succeeded) << run.errors;
    // The label ids are looked up in the input module, since the optimized output no longer
    // contains the names.
    const bool same = hasInstruction(run.words, opLabel, idNamed(module, "same"));
    const bool different = hasInstruction(run.words, opLabel, idNamed(module, "different"));
    switch (c.fold) {
    case Fold::Equal:
        EXPECT_TRUE(same && !different);
        break;
    case Fold::Differs:
        EXPECT_TRUE(!same && different);
        break;
    // Not an error: the run succeeds and leaves the branch to be decided at run time. This covers
    // division by zero and the smallest integer divided by -1, which are undefined in C++ too, as
    // well as the float addition, which is not folded.
    case Fold::Unknown:
        EXPECT_TRUE(same && different);
        break;
    }
}

constexpr uint32_t intMin = 0x80000000u;
// The same bits are 4294967295 unsigned and -1 signed, which separates the two kinds of
// comparison: against 1, UGreaterThan gives 1 and SGreaterThan gives 0.
constexpr uint32_t minusOne = 0xFFFFFFFFu;

// The rows pin down the edge rules of 32-bit folding. Results wrap: 0x10000 * 0x10000 is 2^32 and
// gives 0. Signed division truncates toward zero, so -7 / 2 is -3, not -4. Shift counts are taken
// modulo 32: 33 acts as 1, which turns 1 into 2 and 0x80000000, shifted arithmetically, into
// 0xC0000000. Logical operations treat a nonzero operand as true, so LogicalAnd of 2 and 3 gives
// 1, where a bitwise and would give 2.
INSTANTIATE_TEST_SUITE_P(
    Operations, SpirvFolding,
    testing::Values(
        FoldCase{"AddWraps", 128, minusOne, 2, 1, Fold::Equal}, FoldCase{"AddMismatch", 128, 1, 1, 3, Fold::Differs},
        FoldCase{"SubWraps", 130, 1, 2, minusOne, Fold::Equal},
        FoldCase{"MulWraps", 132, 0x10000, 0x10000, 0, Fold::Equal},
        FoldCase{"UDiv", 134, minusOne, 2, 0x7FFFFFFF, Fold::Equal},
        FoldCase{"UDivByZero", 134, 7, 0, 0, Fold::Unknown},
        FoldCase{"SDivTruncates", 135, static_cast<uint32_t>(-7), 2, static_cast<uint32_t>(-3), Fold::Equal},
        FoldCase{"SDivByZero", 135, 7, 0, 0, Fold::Unknown},
        FoldCase{"SDivOverflow", 135, intMin, minusOne, intMin, Fold::Unknown},
        FoldCase{"FloatAdd", 129, 1, 2, 3, Fold::Unknown}, FoldCase{"LogicalEqual", 164, 2, 3, 1, Fold::Equal},
        FoldCase{"LogicalNotEqual", 165, 0, 3, 1, Fold::Equal}, FoldCase{"LogicalOr", 166, 0, 0, 0, Fold::Equal},
        FoldCase{"LogicalAnd", 167, 2, 3, 1, Fold::Equal}, FoldCase{"LogicalNot", 168, 5, 0, 0, Fold::Equal},
        FoldCase{"IEqual", 170, 4, 4, 1, Fold::Equal}, FoldCase{"INotEqual", 171, 4, 4, 0, Fold::Equal},
        FoldCase{"UGreaterThan", 172, minusOne, 1, 1, Fold::Equal},
        FoldCase{"SGreaterThan", 173, minusOne, 1, 0, Fold::Equal},
        FoldCase{"UGreaterThanEqual", 174, 1, 1, 1, Fold::Equal},
        FoldCase{"SGreaterThanEqual", 175, intMin, 0, 0, Fold::Equal},
        FoldCase{"ULessThan", 176, 1, minusOne, 1, Fold::Equal},
        FoldCase{"SLessThan", 177, 1, minusOne, 0, Fold::Equal}, FoldCase{"ULessThanEqual", 178, 2, 1, 0, Fold::Equal},
        FoldCase{"SLessThanEqual", 179, minusOne, 0, 1, Fold::Equal},
        FoldCase{"ShiftRightLogical", 194, intMin, 31, 1, Fold::Equal},
        FoldCase{"ShiftRightArithmetic", 195, intMin, 33, 0xC0000000u, Fold::Equal},
        FoldCase{"ShiftLeftBy33", 196, 1, 33, 2, Fold::Equal},
        FoldCase{"BitwiseOr", 197, 0xF0, 0x0F, 0xFF, Fold::Equal},
        FoldCase{"BitwiseXor", 198, 0xFF, 0x0F, 0xF0, Fold::Equal},
        FoldCase{"BitwiseAnd", 199, 0xFF, 0x0F, 0x0F, Fold::Equal}, FoldCase{"Not", 200, 0, 0, minusOne, Fold::Equal},
        FoldCase{"Bitcast", 124, 1234, 0, 1234, Fold::Equal}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vaelo
