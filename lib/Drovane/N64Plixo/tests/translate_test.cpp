/*
 * Checks the translator by running guest functions through it and comparing the operations a
 * recording generator receives, along with the text output and the console messages. The fixture
 * loads the guest program anew for each test, so a test may change functions, sections or
 * relocations in its context before translating. The expected strings contain guest addresses,
 * function indexes and enum numbers, so a change to the guest program's layout or to an enum's
 * order shows up in many of them. The jal target lookup is tested apart, on a small context built
 * by hand.
 */
#include <N64Plixo/context.h>
#include <N64Plixo/translate.h>

#include "support/guest_context.h"
#include "support/recording_generator.h"

#include <test_support/build_path.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <sstream>

namespace N64Plixo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class TranslateFunction : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = test::context_from_guest_elf(
            test_support::read_guest_elf(test_support::build_path(N64PLIXO_TRANSLATE_FIXTURES)));
        // The translator files static call targets under the caller's section, so there must be
        // one list per section.
        static_funcs_.resize(context_.sections.size());
    }

    // at throws for an unknown name, so a misspelt function fails the test instead of adding an
    // entry.
    std::size_t index_of(const std::string& name) const { return context_.functions_by_name.at(name); }
    uint32_t vram_of(const std::string& name) const { return context_.functions[index_of(name)].vram; }
    Function& function(const std::string& name) { return context_.functions[index_of(name)]; }

    // Clears the recorded calls and the text output first, so results describe the latest run
    // alone. static_funcs_ is left as it is and grows over repeated runs.
    bool translate(const std::string& name) {
        generator_.calls.clear();
        output_.str({});
        return translate_function(generator_, context_, index_of(name), output_, static_funcs_, false);
    }

    Context context_;
    std::vector<std::vector<uint32_t>> static_funcs_;
    test::RecordingGenerator generator_;
    std::ostringstream output_;
};

// Runs `body` and returns what it printed on standard output and standard error.
template <typename Body> std::pair<std::string, std::string> captured(Body&& body) {
    // An ASSERT inside body leaves only the lambda, so both captures are still ended below and the
    // test goes on after it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    return {out, testing::internal::GetCapturedStderr()};
}

// The delay slot at 0x8000040C is emitted before the call, and "goto after_0" then jumps over its
// second copy, so a call runs the addiu once. The return does the same with the slot at
// 0x80000418: the copy before "return" runs and the one behind it is not reached that way.
TEST_F(TranslateFunction, CallRunsItsDelaySlotBeforeTheCalleeAndAgainAsTheAfterLabelsLinearCopy) {
    ASSERT_TRUE(translate("jal_shape"));
    EXPECT_THAT(generator_.calls,
                ElementsAre("start jal_shape 0", "comment 0x80000400: addiu $sp, $sp, -0x18",
                            "binary op=0 out=2 rd=31 rs=29 rt=29 imm=0xFFE8", "comment 0x80000404: sw $ra, 0x10($sp)",
                            "store op=3 rd=0 rs=29 rt=31 imm=0x10", "comment 0x80000408: jal 0x8000041C",
                            "comment 0x8000040C: addiu $a0, $a0, 0x1", "binary op=0 out=2 rd=0 rs=4 rt=4 imm=0x1",
                            "direct_call leaf", "goto after_0", "comment 0x8000040C: addiu $a0, $a0, 0x1",
                            "binary op=0 out=2 rd=0 rs=4 rt=4 imm=0x1", "label after_0",
                            "comment 0x80000410: lw $ra, 0x10($sp)", "binary op=35 out=2 rd=0 rs=29 rt=31 imm=0x10",
                            "comment 0x80000414: jr $ra", "comment 0x80000418: addiu $sp, $sp, 0x18",
                            "binary op=0 out=2 rd=0 rs=29 rt=29 imm=0x18", "return",
                            "comment 0x80000418: addiu $sp, $sp, 0x18", "binary op=0 out=2 rd=0 rs=29 rt=29 imm=0x18",
                            "end"));
    // The operations went to the generator, so the text stream should receive no code of its own
    // here.
    EXPECT_EQ(output_.str().find_first_not_of(" \n"), std::string::npos) << "only indentation and newlines";
}

// A likely branch runs its delay slot only when taken, so the slot sits inside the branch and
// "goto skip_0" carries the other path past the linear copy. Register 2 ends as 5 when taken and 7
// when not. The target follows from the immediate: 0x80000424 + 4 + 2 * 4 = 0x80000430.
TEST_F(TranslateFunction, LikelyBranchSkipsTheLinearCopyOfItsDelaySlot) {
    ASSERT_TRUE(translate("likely_skip"));
    EXPECT_THAT(generator_.operations(),
                ElementsAre("start likely_skip 2", "branch_open op=22 rd=0 rs=4 rt=0 imm=0x2",
                            "binary op=0 out=2 rd=0 rs=0 rt=2 imm=0x5", "goto L_80000430", "branch_end", "goto skip_0",
                            "binary op=0 out=2 rd=0 rs=0 rt=2 imm=0x5", "label skip_0",
                            "binary op=0 out=2 rd=0 rs=0 rt=2 imm=0x7", "label L_80000430", "return", "end"));
}

TEST_F(TranslateFunction, LabelNamesSpellTheTargetAddressInUpperCaseHex) {
    // The offset, 0x80000430 - 0x80000424 = 0xC, has to be taken before the loop overwrites the
    // function's address.
    const uint32_t target_offset = 0x80000430 - vram_of("likely_skip");
    // Between them the targets hold every hex digit.
    for (const uint32_t vram : {0x01234560u, 0x56789AB0u, 0xFEDCBA90u}) {
        // The branch is relative to its own address, so moving the function moves the target with
        // it while the words stay the same: 0x01234560 gives the label L_0123456C.
        function("likely_skip").vram = vram;
        ASSERT_TRUE(translate("likely_skip"));
        const std::string label = fmt::format("L_{:08X}", vram + target_offset);
        EXPECT_THAT(generator_.operations(),
                    ::testing::AllOf(::testing::Contains("goto " + label), ::testing::Contains("label " + label)));
    }
}

// Both self-jumps, at 0x80000438 and 0x80000440, keep their labels but have no goto, since a plain
// loop in the translated code would never let anything else run.
TEST_F(TranslateFunction, JumpToItselfIsOnlyAPause) {
    ASSERT_TRUE(translate("idle_loop"));
    EXPECT_THAT(generator_.operations(), ElementsAre("start idle_loop 3", "label L_80000438", "pause_self",
                                                     "label L_80000440", "pause_self", "return", "end"));
}

// The bound check (imm=0x3) sends larger indexes to 0x80000488, which leaves three cases. The
// shift's 0x7080 holds rd 14 and a shift of 2, so register 14 becomes index * 4. The table address
// is built from the two halves 0x8000 and 0x580.
TEST_F(TranslateFunction, JumpTableBecomesASwitchOverItsEntries) {
    ASSERT_TRUE(translate("jump_table"));
    const auto ops = generator_.operations();
    const std::vector<std::string> expected_head = {
        "start jump_table 4",
        "binary op=24 out=2 rd=0 rs=4 rt=1 imm=0x3",
        "branch_open op=22 rd=0 rs=1 rt=0 imm=0xC",
        "binary op=16 out=0 rd=14 rs=0 rt=4 imm=0x7080",
        "goto L_80000488",
        "branch_end",
        "binary op=16 out=0 rd=14 rs=0 rt=4 imm=0x7080",
        "unary op=5 out=2 rd=16 rs=0 rt=1 imm=0x8000",
        // The index addition keeps the offset, then adds as usual.
        "jump_table_addend 0x80000580 14",
        "binary op=0 out=0 rd=1 rs=1 rt=14 imm=0x821",
        // The table load computes the entry's address (addiu) instead of loading it.
        "binary op=0 out=2 rd=0 rs=1 rt=14 imm=0x580",
        // The jump's register is kept before its delay slot (a nop here) runs.
        "jump_register_copy 0x80000468 14",
        "switch 0x80000580 14",
        "case 0 L_80000470",
        "case 1 L_80000478",
        "case 2 L_80000480",
        "switch_default 0x80000468 0x80000580",
        "switch_end",
        "label L_80000470",
    };
    // Must be an ASSERT: with fewer operations the iterator range in the next check would run past
    // the end.
    ASSERT_GE(ops.size(), expected_head.size());
    // Only the head is compared in order; for the other case bodies it is enough that their labels
    // exist, as a case without a label would have nowhere to go.
    EXPECT_THAT(std::vector(ops.begin(), ops.begin() + expected_head.size()), ElementsAreArray(expected_head));
    EXPECT_THAT(ops, ::testing::Contains("label L_80000478"));
    EXPECT_THAT(ops, ::testing::Contains("label L_80000480"));
    EXPECT_THAT(ops, ::testing::Contains("label L_80000488"));
}

// A branch to the start of another function becomes a call followed by a return, here kept inside
// the branch so the untaken path goes on. The target is backwards: 0xFFE2 is -30, and 0x80000490 +
// 4 - 120 = 0x8000041C, where leaf starts.
TEST_F(TranslateFunction, TailCallsCallAndReturn) {
    const auto [out, err] = captured([&] { ASSERT_TRUE(translate("tail_calls")); });
    EXPECT_THAT(generator_.operations(),
                ElementsAre("start tail_calls 5", "branch_open op=23 rd=31 rs=4 rt=0 imm=0xFFE2", "direct_call leaf",
                            "return", "branch_end", "direct_call jal_shape", "return", "end"));
    // Tail calls are reported on standard output, with an "[Info]" prefix only for the second one;
    // standard error must stay empty because nothing failed.
    EXPECT_EQ(out, "Tail call in tail_calls to 0x8000041C\n[Info] Tail call in tail_calls to 0x80000400\n");
    EXPECT_EQ(err, "");

    // A jump through a register other than $ra with no jump table behind it has no known target,
    // so it is looked up at run time from the copy of register 25 and then returns.
    const auto [indirect_out, indirect_err] = captured([&] { ASSERT_TRUE(translate("indirect_tail")); });
    EXPECT_THAT(generator_.operations(), ElementsAre("start indirect_tail 6", "jump_register_copy 0x800004A0 25",
                                                     "lookup_call_register 25", "return", "end"));
    EXPECT_EQ(indirect_out, "[Info] Indirect tail call in indirect_tail\n");
}

// The register is copied before the delay slot, which could overwrite it. The slots are nops here,
// so "goto after_0" is directly followed by its label or by the end of the branch. Both functions
// use after_0, which shows that the numbering starts again for each function.
TEST_F(TranslateFunction, RegisterCallsAndLinkingBranchesGetAnAfterLabel) {
    ASSERT_TRUE(translate("register_call"));
    EXPECT_THAT(generator_.operations(),
                ElementsAre("start register_call 7", "binary op=0 out=2 rd=31 rs=29 rt=29 imm=0xFFE8",
                            "store op=3 rd=0 rs=29 rt=31 imm=0x10", "jump_register_copy 0x800004B0 25",
                            "lookup_call_register 25", "goto after_0", "label after_0",
                            "binary op=35 out=2 rd=0 rs=29 rt=31 imm=0x10",
                            "binary op=0 out=2 rd=0 rs=29 rt=29 imm=0x18", "return",
                            "binary op=0 out=2 rd=0 rs=29 rt=29 imm=0x18", "end"));
    ASSERT_TRUE(translate("linking_branch"));
    // The call and its goto stay inside the branch. When the branch is not taken, control passes
    // "branch_end" and reaches the same after_0 without calling.
    EXPECT_THAT(generator_.operations(),
                ElementsAre("start linking_branch 15", "binary op=0 out=2 rd=31 rs=29 rt=29 imm=0xFFE8",
                            "store op=3 rd=0 rs=29 rt=31 imm=0x10", "branch_open op=27 rd=31 rs=4 rt=17 imm=0xFFAE",
                            "direct_call leaf", "goto after_0", "branch_end", "label after_0",
                            "binary op=35 out=2 rd=0 rs=29 rt=31 imm=0x10",
                            "binary op=0 out=2 rd=0 rs=29 rt=29 imm=0x18", "return",
                            "binary op=0 out=2 rd=0 rs=29 rt=29 imm=0x18", "end"));
}

// 0x800004D4 lies in the section but no function symbol starts there, so the call gets a made-up
// name from the section index and the address.
TEST_F(TranslateFunction, StaticCallIsNamedAndListedOncePerCallSite) {
    ASSERT_TRUE(translate("static_call"));
    EXPECT_THAT(generator_.operations(), ElementsAre("start static_call 8", "named_call static_0_800004D4",
                                                     "goto after_0", "label after_0", "return", "end"));
    ASSERT_TRUE(translate("static_call"));
    // The one call site was translated twice and the list keeps both entries, so whoever reads it
    // has to expect duplicates.
    EXPECT_THAT(static_funcs_[0], ElementsAre(0x800004D4u, 0x800004D4u));

    // Without static-function lists (a mod batch) the call cannot be resolved.
    generator_.calls.clear();
    const auto [out, err] = captured(
        [&] { EXPECT_FALSE(translate_function(generator_, context_, index_of("static_call"), output_, {}, false)); });
    EXPECT_EQ(err,
              "No function found for jal target: 0x800004D4\nError in plixoiling static_call, clearing output file\n");
}

// Index 0 means before the first instruction and index -1 the start of the function. Only the hook
// at 0 becomes an event; 0x10 is recorded as decimal 16.
TEST_F(TranslateFunction, EventHookAtIndexZeroTriggersBeforeTheFirstComment) {
    function("leaf").hook_texts[0] = "@event:0x10";
    function("leaf").hook_texts[-1] = "@event:5";
    // The first three calls are compared with comments included, since the event's place ahead of
    // the first comment is what matters.
    ASSERT_TRUE(translate("leaf"));
    EXPECT_THAT(std::vector(generator_.calls.begin(), generator_.calls.begin() + 3),
                ElementsAre("start leaf 1", "event 16", "comment 0x8000041C: jr $ra"));
    // The start hook is text only.
    EXPECT_EQ(output_.str().rfind("    @event:5\n", 0), 0u);
    EXPECT_THAT(generator_.calls, ::testing::Contains(HasSubstr("event")).Times(1));
}

TEST_F(TranslateFunction, MalformedEventHookFailsTheFunction) {
    // The bad forms are no digits, trailing text, a bare prefix, a sign, and 4294967296, which is
    // one more than 32 bits can hold.
    for (const std::string text : {"@event:", "@event:12x", "@event:0x", "@event:-1", "@event:4294967296"}) {
        function("leaf").hook_texts[1] = text;
        bool ok = true;
        const auto [out, err] = captured([&] { ok = translate("leaf"); });
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(err, fmt::format("Invalid event hook \"{}\" at instruction 1 of leaf\n"
                                   "Error in plixoiling leaf, clearing output file\n",
                                   text));
    }
    // The largest 32-bit value is accepted, and a leading 0 means octal, so 010 is event 8.
    for (const auto& [text, number] : std::vector<std::pair<std::string, std::string>>{
             {"@event:4294967295", "event 4294967295"}, {"@event:010", "event 8"}, {"@event:7", "event 7"}}) {
        function("leaf").hook_texts[1] = text;
        ASSERT_TRUE(translate("leaf")) << text;
        // Instruction 1 of leaf is the delay slot of its jr, which is emitted twice, and its hook
        // goes along with both copies.
        EXPECT_THAT(generator_.calls, ::testing::Contains(number).Times(2)) << "linear copy and delay-slot copy";
    }
}

TEST_F(TranslateFunction, RelocatedOperandsAndReferenceCalls) {
    Section& section = context_.sections[0];
    section.relocatable = true;
    const uint32_t base = vram_of("relocated");
    // The three entries cover the function's first three instructions in order. The first two
    // point at an offset in a section of this program, the last at reference symbol 0.
    section.relocs = {
        Reloc{base, 0x10, no_symbol, 0, RelocType::R_MIPS_HI16, false},
        Reloc{base + 4, 0x10, no_symbol, 0, RelocType::R_MIPS_LO16, false},
        Reloc{base + 8, 0x20, 0, 0, RelocType::R_MIPS_26, true},
    };
    context_.reference_sections.push_back(ReferenceSection{0, 0x80100000, 0x1000, false});
    // The symbol's offset 0x20 equals the one in the R_MIPS_26 entry above, so the call goes to
    // the symbol itself with no addend.
    context_.reference_symbols.push_back(ReferenceSymbol{"base_func", 0, 0x20, true});
    // Section 0 is written as 3 in the recorded relocations and in symbol_call, so the remapping
    // has to reach both.
    context_.section_index_remap[0] = 3;
    ASSERT_TRUE(translate("relocated"));
    EXPECT_THAT(generator_.operations(),
                ElementsAre("start relocated 9", "unary op=5 out=2 rd=0 rs=0 rt=4 imm=0x0 reloc=5/3/0x10",
                            "binary op=0 out=2 rd=0 rs=4 rt=4 imm=0x0 reloc=6/3/0x10", "symbol_call 0x3 0 0x20",
                            "goto after_0", "label after_0", "return", "end"));

    // A call whose target offset differs from the symbol's is refused when addends are checked.
    context_.skip_reference_symbol_checks = false;
    // The relocation still asks for 0x20, so the call would now land 4 bytes before the symbol.
    context_.reference_symbols[0].section_offset = 0x24;
    const auto [out, err] = captured([&] { EXPECT_FALSE(translate("relocated")); });
    EXPECT_EQ(err, "Function relocated uses a MIPS_R_26 addend, which is not supported yet\n"
                   "Error in plixoiling relocated, clearing output file\n");
}

// The reference section is marked as not relocatable, so by default the low-half relocation
// disappears and the instruction keeps its own immediate.
TEST_F(TranslateFunction, ReferenceHalfRelocationIntoAFixedSectionIsDropped) {
    const uint32_t base = vram_of("relocated");
    context_.sections[0].relocs = {Reloc{base + 4, 0x10, 0, 0, RelocType::R_MIPS_LO16, true}};
    context_.reference_sections.push_back(ReferenceSection{0, 0x80100000, 0x1000, false});
    ASSERT_TRUE(translate("relocated"));
    EXPECT_THAT(generator_.operations(), ::testing::Contains("binary op=0 out=2 rd=0 rs=4 rt=4 imm=0x0"));
    // With this flag set and the last argument true, the same relocation is kept and marked "
    // ref", even though the section itself is still marked fixed.
    context_.references_relocatable = true;
    ASSERT_TRUE(translate_function(generator_, context_, index_of("relocated"), output_, static_funcs_, true));
    EXPECT_THAT(generator_.operations(),
                ::testing::Contains("binary op=0 out=2 rd=0 rs=4 rt=4 imm=0x0 reloc=6/0/0x10 ref"));
}

// The outside target 0x800004D4 is lower than the inner one, 0x80000508. If it were kept among the
// labels in address order it would come first and could push the real label off its instruction.
TEST_F(TranslateFunction, BranchOutsideTheFunctionDoesNotShiftLabels) {
    const auto [out, err] = captured([&] { ASSERT_TRUE(translate("branch_outside")); });
    EXPECT_EQ(err, "[Warn] Function branch_outside is branching outside of the function (to 0x800004D4)\n");
    const auto& calls = generator_.calls;
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains("label L_800004D4")));
    const auto label = std::find(calls.begin(), calls.end(), "label L_80000508");
    // Must be an ASSERT, as the next line reads the element after the one found.
    ASSERT_NE(label, calls.end());
    EXPECT_EQ(*(label + 1), "comment 0x80000508: jr $ra");
    // Exactly one label in total also rules out the outside target under some other spelling.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("label"); }), 1);
}

// The full call list is compared, so not even a comment for the ignored instructions may appear.
TEST_F(TranslateFunction, EmptyBodyStillReturns) {
    function("jal_shape").empty_body = true;
    ASSERT_TRUE(translate("jal_shape"));
    EXPECT_THAT(generator_.calls, ElementsAre("start jal_shape 0", "return", "end"));
}

// The syscall carries its own address, 0x80000524, and the multiply or divide passes register
// numbers 4 and 5 next to the decoder's instruction id.
TEST_F(TranslateFunction, SpecialInstructions) {
    ASSERT_TRUE(translate("special_ops"));
    EXPECT_THAT(generator_.operations(),
                ElementsAre("start special_ops 11", "status_read 8", "status_write 8", "get_cop1_cs 9", "set_cop1_cs 9",
                            "mul_div 80 4 5", "syscall 0x80000524", "return", "end"));
}

// The addition checks its destination 0 and its sources 2 and 4 with fr_check, then only the
// sources for NaN; "false" means single precision. The comparison (op=49) and the conversion
// (op=41) get fr_check for both of their registers but no NaN check, and of the two stores only
// the first has a check.
TEST_F(TranslateFunction, FloatOperationsGetTheirChecks) {
    ASSERT_TRUE(translate("fpu_ops"));
    EXPECT_THAT(generator_.operations(),
                ElementsAre("start fpu_ops 14", "fr_check 0", "fr_check 2", "fr_check 4", "nan_check 2 false",
                            "nan_check 4 false", "binary op=4 out=3 rd=2 rs=16 rt=4 imm=0x1000", "fr_check 2",
                            "store op=8 rd=0 rs=4 rt=2 imm=0x8", "store op=9 rd=0 rs=4 rt=2 imm=0x0",
                            "binary op=35 out=11 rd=0 rs=4 rt=3 imm=0x0", "fr_check 0", "fr_check 2",
                            "binary op=49 out=22 rd=0 rs=16 rt=2 imm=0x35", "branch_open op=22 rd=0 rs=8 rt=0 imm=0x2",
                            "goto L_80000550", "branch_end", "fr_check 6", "fr_check 8",
                            "unary op=41 out=9 rd=8 rs=16 rt=0 imm=0x418C", "label L_80000550", "return", "end"));
}

TEST_F(TranslateFunction, InstructionFailuresNameTheProblem) {
    struct Case {
        const char* function;
        const char* message;
    };
    for (const Case& c : {Case{"bad_cop0", "Unhandled cop0 register in mfc0: 9\n"},
                          Case{"unhandled", "Unhandled instruction: trunc.l.s\n"}}) {
        bool ok = true;
        const auto [out, err] = captured([&] { ok = translate(c.function); });
        EXPECT_FALSE(ok);
        // Two lines are expected: the cause first, then the general line that names the function.
        EXPECT_EQ(err, fmt::format("{}Error in plixoiling {}, clearing output file\n", c.message, c.function));
        // The generator is left in the middle of the function, so a caller has to drop what was
        // emitted.
        EXPECT_NE(generator_.calls.back(), "end") << "a failed function is not ended";
    }
}

// Builds three sections of 0x1000 bytes, the last one relocatable. A function's address need not
// lie inside the section it belongs to, and the lookup cases depend on that.
Context jal_context() {
    Context context;
    context.sections.resize(3);
    const uint32_t rams[] = {0x80000000, 0x80100000, 0x80200000};
    for (std::size_t i = 0; i < 3; ++i) {
        context.sections[i].ram = rams[i];
        context.sections[i].size = 0x1000;
    }
    context.sections[2].relocatable = true;
    // The order of the calls below sets the function indexes that the test compares against. One
    // zero word is enough to count as having code.
    const auto add = [&](uint32_t vram, uint16_t section, bool with_code = true) {
        Function function;
        function.vram = vram;
        function.section_index = section;
        if (with_code) {
            function.words = {0};
        }
        context.functions_by_vram[vram].push_back(context.functions.size());
        context.functions.push_back(function);
    };
    add(0x80300000, 0);        // 0: outside every section, in section 0
    add(0x80300000, 1);        // 1: same address in section 1
    add(0x80000100, 1);        // 2: inside section 0's range but belongs to section 1
    add(0x80400000, 2);        // 3: only a relocatable section has it
    add(0x80500000, 0, false); // 4: no code
    add(0x8F000000, 1, false); // 5: no code, but in the stand-in range
    return context;
}

// The cases go from a match in the caller's own section, through several or no candidates, to
// addresses that only the section's range can explain.
TEST(FindJalTarget, ResolvesByTheCallersSectionFirst) {
    Context context = jal_context();
    // No function has index 99, so a lookup that reports success without setting the index is
    // noticed.
    std::size_t index = 99;
    // Functions 0 and 1 share this address, and the caller's section 1 selects the second.
    EXPECT_EQ(find_jal_target(context, 1, 0x80300000, index), JalTargetKind::SingleFunction);
    EXPECT_EQ(index, 1u);
    // Section 2 owns neither of the two, so nothing decides between them.
    EXPECT_EQ(find_jal_target(context, 2, 0x80300000, index), JalTargetKind::Ambiguous);
    // The address is in section 0's own range, so function 2, which belongs to section 1, is not
    // taken; the target counts as an unlisted function of section 0.
    EXPECT_EQ(find_jal_target(context, 0, 0x80000100, index), JalTargetKind::StaticFunction);
    EXPECT_EQ(find_jal_target(context, 0, 0x80000200, index), JalTargetKind::StaticFunction);
    // The only function there is in a relocatable section, whose address is not fixed, so a caller
    // elsewhere cannot be tied to it.
    EXPECT_EQ(find_jal_target(context, 0, 0x80400000, index), JalTargetKind::NoTarget);
    EXPECT_EQ(find_jal_target(context, 0, 0x80500000, index), JalTargetKind::NoTarget);
    index = 99;
    // A function without words is normally passed over, as at 0x80500000, but is accepted at this
    // address.
    EXPECT_EQ(find_jal_target(context, 0, 0x8F000000, index), JalTargetKind::SingleFunction);
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(find_jal_target(context, 0, 0x80600000, index), JalTargetKind::NoTarget);
    // A special section value is no section: nothing is found rather than read out of range.
    EXPECT_EQ(find_jal_target(context, absolute_section, 0x80600000, index), JalTargetKind::NoTarget);
    context.all_calls_by_lookup = true;
    // This is the first lookup again; the flag overrules even a match in the caller's own section.
    EXPECT_EQ(find_jal_target(context, 1, 0x80300000, index), JalTargetKind::Ambiguous);
}

} // namespace
} // namespace N64Plixo
