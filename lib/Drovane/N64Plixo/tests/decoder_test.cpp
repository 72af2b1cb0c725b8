/*
 * Feeds raw 32-bit MIPS words to the decoder and compares the resulting ids, control-flow and
 * register-write flags, branch targets and printed text with values worked out by hand. Pseudo
 * switches reach the decoder in two ways: as an explicit argument to decode_instr_id or
 * Instruction, or through process-wide settings when an Instruction is built without them. Tests
 * that depend on a particular pseudo form mostly pass the switches explicitly, so their order does
 * not matter. The test that changes the process-wide settings first saves them and puts them back
 * at the end, since later tests in the same process read the same state.
 */
#include <N64Plixo/mips/instruction.h>

#include <gtest/gtest.h>

#include <string>

namespace N64Plixo::mips {
namespace {

// Relies on the defaults of PseudoInstructions enabling every form: the others_on value beqz for
// beq $0, $0 holds only if pseudo_beqz starts out true.
constexpr PseudoInstructions all_forms_on{};

// Clears the switches by name from a default object, so a new switch that defaults to true stays
// on here until it is added to the list, and the checks against real forms would then run with it
// enabled.
PseudoInstructions all_forms_off() {
    PseudoInstructions forms{};
    forms.pseudo_b = forms.pseudo_beqz = forms.pseudo_bnez = forms.pseudo_move = false;
    forms.pseudo_not = forms.pseudo_bal = forms.pseudo_negu = false;
    return forms;
}

// Words whose reading depends on a pseudo switch: each switch turns exactly its own form on.
TEST(DecoderPseudoForms, EachSwitchControlsItsOwnForm) {
    struct Case {
        uint32_t word;
        // A pointer to member lets one loop set or clear a different switch for each row.
        bool PseudoInstructions::*form;
        InstrId pseudo;
        InstrId real;
        // Differs from real only where two forms overlap. With pseudo_b off, 0x10000003 still has
        // rt = $0 and falls to beqz; with that off as well it is plain beq.
        InstrId others_on; // with every other form on
    };
    const Case cases[] = {
        // beq $0, $0 is also a beq against $0.
        {0x10000003, &PseudoInstructions::pseudo_b, InstrId::b, InstrId::beq, InstrId::beqz},
        {0x10A00003, &PseudoInstructions::pseudo_beqz, InstrId::beqz, InstrId::beq, InstrId::beq}, // beq $a1, $0
        {0x14A00003, &PseudoInstructions::pseudo_bnez, InstrId::bnez, InstrId::bne, InstrId::bne}, // bne $a1, $0
        {0x00A02025, &PseudoInstructions::pseudo_move, InstrId::move, InstrId::or_, InstrId::or_}, // or $a0, $a1, $0
        {0x00A02027, &PseudoInstructions::pseudo_not, InstrId::not_, InstrId::nor, InstrId::nor},  // nor $a0, $a1, $0
        {0x04110003, &PseudoInstructions::pseudo_bal, InstrId::bal, InstrId::bgezal, InstrId::bgezal}, // bgezal $0
        {0x00062023, &PseudoInstructions::pseudo_negu, InstrId::negu, InstrId::subu, InstrId::subu}, // subu $a0,$0,$a2
    };
    for (const Case& c : cases) {
        PseudoInstructions only = all_forms_off();
        // One switch on alone must be enough, which shows that no form needs another one enabled.
        only.*c.form = true;
        EXPECT_EQ(decode_instr_id(c.word, only), c.pseudo) << std::hex << c.word;
        PseudoInstructions all_but = all_forms_on;
        // The opposite check: no other switch may produce this form once its own is off.
        all_but.*c.form = false;
        EXPECT_EQ(decode_instr_id(c.word, all_but), c.others_on) << std::hex << c.word;
        EXPECT_EQ(decode_instr_id(c.word, all_forms_off()), c.real) << std::hex << c.word;
    }
}

// Each word is one field away from a pseudo form, or does the same work with its operands swapped,
// and must not be folded even with every switch on.
TEST(DecoderPseudoForms, NeighbouringWordsKeepTheirRealForm) {
    const PseudoInstructions on = all_forms_on;
    EXPECT_EQ(decode_instr_id(0x10050003, on), InstrId::beq);    // beq $0, $a1: rt is not $0
    // or with rs = $0 also copies a register, but move is recognised only when rt is $0. Folding
    // both would lose which encoding the word had.
    EXPECT_EQ(decode_instr_id(0x00052025, on), InstrId::or_);    // or $a0, $0, $a1
    // Only rs = $0 makes bgezal unconditional, since zero is always >= 0; with $a1 the branch
    // depends on the register.
    EXPECT_EQ(decode_instr_id(0x04B10003, on), InstrId::bgezal); // bgezal $a1
    EXPECT_EQ(decode_instr_id(0x00C02023, on), InstrId::subu);   // subu $a0, $a2, $0
    EXPECT_EQ(decode_instr_id(0x50000003, on), InstrId::beql);   // beql $0, $0 has no pseudo form
    // sub traps on signed overflow and subu does not, so printing this as negu would change its
    // meaning.
    EXPECT_EQ(decode_instr_id(0x00062022, on), InstrId::sub);    // sub $a0, $0, $a2 stays sub
    EXPECT_EQ(decode_instr_id(0x0006202F, on), InstrId::dsubu);  // dsubu $a0, $0, $a2 stays dsubu
    EXPECT_EQ(decode_instr_id(0x00000040, on), InstrId::sll);    // sll $0, $0, 1 is not nop
}

TEST(DecoderPseudoForms, ZeroWordIsAlwaysNop) {
    EXPECT_EQ(decode_instr_id(0, all_forms_on), InstrId::nop);
    EXPECT_EQ(decode_instr_id(0, all_forms_off()), InstrId::nop);
}

// Covers the process-wide switches, which outlive the test, hence the save and restore around it.
TEST(DecoderPseudoForms, TranslationSetupKeepsOnlyBAndNegu) {
    const PseudoInstructions saved = pseudo_instructions();
    // Starts from every form on, so that the call below has to turn five of them off itself.
    set_pseudo_instructions(all_forms_on);
    N64Plixo::disable_decoder_pseudo_instructions();
    PseudoInstructions expected = all_forms_off();
    expected.pseudo_b = expected.pseudo_negu = true;
    EXPECT_EQ(pseudo_instructions(), expected);

    // Instructions built without explicit switches follow the process-wide ones.
    EXPECT_EQ(Instruction(0x10000003, 0x80001000).id(), InstrId::b);
    EXPECT_EQ(Instruction(0x00A02025, 0x80001000).id(), InstrId::or_);
    EXPECT_EQ(Instruction(0x04110003, 0x80001000).id(), InstrId::bgezal);
    EXPECT_EQ(Instruction(0x00062023, 0x80001000).id(), InstrId::negu);
    // Reached even after a failed check, because EXPECT_EQ carries on; an ASSERT_EQ above would
    // return early and leave the changed switches to later tests.
    set_pseudo_instructions(saved);
}

// The descriptors the translator and the function analysis rely on, by hand.
TEST(DecoderDescriptors, MatchHandTable) {
    struct Case {
        uint32_t word;
        InstrId id;
        // Branch and jump exclude each other, while link and likely refine them. The write flags
        // concern general registers named by the rd or rt field: jal links through an implicit $ra
        // and sets neither, jalr names its link register in rd, and sc writes its success flag to
        // rt. The rt field of lwc1 and mtc0 names a different target or a source, so they stay
        // false.
        bool branch, jump, link, likely, writes_rd, writes_rt;
    };
    const Case cases[] = {
        // word        id                branch jump  link   likely rd     rt
        {0x08000400, InstrId::j, false, true, false, false, false, false},
        {0x0C000400, InstrId::jal, false, true, true, false, false, false},
        {0x03E00008, InstrId::jr, false, true, false, false, false, false},
        {0x0060F809, InstrId::jalr, false, true, true, false, true, false},
        {0x10000003, InstrId::b, true, false, false, false, false, false},
        {0x10850003, InstrId::beq, true, false, false, false, false, false},
        {0x50850003, InstrId::beql, true, false, false, true, false, false},
        {0x1C800003, InstrId::bgtz, true, false, false, false, false, false},
        {0x04900003, InstrId::bltzal, true, false, true, false, false, false},
        {0x04930003, InstrId::bgezall, true, false, true, true, false, false},
        {0x04110003, InstrId::bal, true, false, true, false, false, false},
        {0x45000003, InstrId::bc1f, true, false, false, false, false, false},
        {0x45030003, InstrId::bc1tl, true, false, false, true, false, false},
        {0x00851021, InstrId::addu, false, false, false, false, true, false},
        {0x00062023, InstrId::negu, false, false, false, false, true, false},
        {0x00041080, InstrId::sll, false, false, false, false, true, false},
        {0x00001010, InstrId::mfhi, false, false, false, false, true, false},
        {0x00800011, InstrId::mthi, false, false, false, false, false, false},
        {0x00850018, InstrId::mult, false, false, false, false, false, false},
        {0x24820010, InstrId::addiu, false, false, false, false, false, true},
        {0x3C028010, InstrId::lui, false, false, false, false, false, true},
        {0x8C820010, InstrId::lw, false, false, false, false, false, true},
        {0xE0A40004, InstrId::sc, false, false, false, false, false, true},
        {0xAC820010, InstrId::sw, false, false, false, false, false, false},
        {0xC4820010, InstrId::lwc1, false, false, false, false, false, false},
        {0x40026000, InstrId::mfc0, false, false, false, false, false, true},
        {0x40826000, InstrId::mtc0, false, false, false, false, false, false},
        {0x44022000, InstrId::mfc1, false, false, false, false, false, true},
        {0x4442F800, InstrId::cfc1, false, false, false, false, false, true},
        {0x44822000, InstrId::mtc1, false, false, false, false, false, false},
        {0x46041000, InstrId::add_s, false, false, false, false, false, false},
        {0x0000000C, InstrId::syscall, false, false, false, false, false, false},
        {0x00000000, InstrId::nop, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Explicit switches keep the b, bal and negu rows independent of the process-wide ones.
        const Instruction instr(c.word, 0x80001000, all_forms_on);
        SCOPED_TRACE(std::string(instr.mnemonic()));
        EXPECT_EQ(instr.id(), c.id);
        EXPECT_EQ(instr.is_branch(), c.branch);
        EXPECT_EQ(instr.is_jump(), c.jump);
        EXPECT_EQ(instr.does_link(), c.link);
        EXPECT_EQ(instr.is_branch_likely(), c.likely);
        EXPECT_EQ(instr.modifies_rd(), c.writes_rd);
        EXPECT_EQ(instr.modifies_rt(), c.writes_rt);
    }
}

TEST(DecoderBranchTarget, FollowsJumpRegionAndBranchOffset) {
    // j keeps the top four bits of the delay slot's address.
    EXPECT_EQ(Instruction(0x0BFFFFFF, 0x80001000).branch_target(), 0x8FFFFFFCu);
    // The delay slot is at 0x90000000, so index 0x400 * 4 = 0x1000 lands in region 9, not in
    // region 8 where the jump itself sits.
    EXPECT_EQ(Instruction(0x08000400, 0x8FFFFFFC).branch_target(), 0x90001000u); // delay slot in next region
    // Code placed at 0 is a KSEG0 image.
    EXPECT_EQ(Instruction(0x0C000400, 0).branch_target(), 0x80001000u);
    // Branch offsets are signed, counted from the delay slot.
    EXPECT_EQ(Instruction(0x1000FFFF, 0x80001000).branch_target(), 0x80001000u);
    // Lowest offset: -0x8000 * 4 = -0x20000, added to the delay slot at 0x80021004.
    EXPECT_EQ(Instruction(0x10008000, 0x80021000).branch_target(), 0x80001004u);
    // Highest offset: 0x7FFF * 4 = 0x1FFFC, added to 0x80001004.
    EXPECT_EQ(Instruction(0x45007FFF, 0x80001000).branch_target(), 0x80021000u);
    // Neither jumps through registers nor other instructions have one.
    EXPECT_EQ(Instruction(0x03E00008, 0x80001000).branch_target(), 0u);
    EXPECT_EQ(Instruction(0x24820010, 0x80001000).branch_target(), 0u);
}

// The override replaces only the immediate, displacement or target; mnemonic, registers and the
// base in parentheses are still printed from the word.
TEST(DecoderText, PrintsOperandsAndTakesImmediateOverride) {
    const PseudoInstructions on = all_forms_on;
    EXPECT_EQ(Instruction(0x27BDFFE8, 0x80001000, on).text(), "addiu $sp, $sp, -0x18");
    // Unlike the addiu immediate, which prints signed (0xFFE8 as -0x18), the lui half is printed
    // unsigned.
    EXPECT_EQ(Instruction(0x3C018010, 0x80001000, on).text(), "lui $at, 0x8010");
    EXPECT_EQ(Instruction(0x8FBF0014, 0x80001000, on).text(), "lw $ra, 0x14($sp)");
    EXPECT_EQ(Instruction(0x8FBF0014, 0x80001000, on).text("%lo(sym)"), "lw $ra, %lo(sym)($sp)");
    EXPECT_EQ(Instruction(0x03E00008, 0x80001000, on).text(), "jr $ra");
    EXPECT_EQ(Instruction(0x00000000, 0x80001000, on).text(), "nop");
    EXPECT_EQ(Instruction(0x1000FFFF, 0x80001000, on).text(), "b 0x80001000");
    EXPECT_EQ(Instruction(0x1000FFFF, 0x80001000, on).text("L_80001000"), "b L_80001000");
    EXPECT_EQ(Instruction(0x1480FFFF, 0x80001000, all_forms_off()).text("L_80001000"), "bne $a0, $zero, L_80001000");
    EXPECT_EQ(Instruction(0x0C000400, 0x80001000, on).text("0x80001000"), "jal 0x80001000");
    EXPECT_EQ(Instruction(0x46041034, 0x80001000, on).text(), "c.olt.s $f2, $f4");
    EXPECT_EQ(Instruction(0x46801860, 0x80001000, on).text(), "cvt.s.w $f1, $f3");
    // Shows the raw five-bit field in decimal; dsll32 itself adds 32, so the real shift is 63.
    EXPECT_EQ(Instruction(0x00021FFC, 0x80001000, on).text(), "dsll32 $v1, $v0, 31");
    EXPECT_EQ(Instruction(0x40086000, 0x80001000, on).text(), "mfc0 $t0, $12");
    EXPECT_EQ(Instruction(0x0000000C, 0x80001000, on).text(), "syscall");
    // The code is the 20-bit field above the function bits: 0x0007000D >> 6 = 0x1C00.
    EXPECT_EQ(Instruction(0x0007000D, 0x80001000, on).text(), "break 0x1C00");
}

TEST(DecoderInvalid, UnknownEncodingsAreInvalid) {
    // Reserved opcode, cop1 W format without a conversion, cop0 without an operation,
    // cvt.s.s, a COP2 load and a reserved REGIMM function.
    for (const uint32_t word : {0x7C000000u, 0x46800005u, 0x42000000u, 0x46000020u, 0xC8000000u, 0x04140000u}) {
        const Instruction instr(word, 0x80001000);
        EXPECT_FALSE(instr.is_valid()) << std::hex << word;
        EXPECT_EQ(instr.mnemonic(), "INVALID");
        // With all flags false, code that asks only about branches or register writes gets no
        // effect from a word that did not decode.
        EXPECT_FALSE(instr.is_branch());
        EXPECT_FALSE(instr.modifies_rd());
        EXPECT_FALSE(instr.modifies_rt());
    }
}

TEST(DecoderIds, MultiplyAndDivideKeepTheirNumbers) {
    // These eight numbers are pinned as literals, so inserting or reordering ids ahead of them
    // fails here instead of silently changing what a stored or shared number means.
    EXPECT_EQ(index_of(InstrId::div), 80u);
    EXPECT_EQ(index_of(InstrId::divu), 81u);
    EXPECT_EQ(index_of(InstrId::ddiv), 84u);
    EXPECT_EQ(index_of(InstrId::ddivu), 85u);
    EXPECT_EQ(index_of(InstrId::mult), 103u);
    EXPECT_EQ(index_of(InstrId::multu), 104u);
    EXPECT_EQ(index_of(InstrId::dmult), 105u);
    EXPECT_EQ(index_of(InstrId::dmultu), 106u);
    // Neighbours keep the numbering dense, so mnemonics line up with the ids.
    EXPECT_EQ(mnemonic(InstrId::dsubu), "dsubu");
    EXPECT_EQ(mnemonic(InstrId::bgezall), "bgezall");
    EXPECT_EQ(mnemonic(InstrId::negu), "negu");
}

} // namespace
} // namespace N64Plixo::mips
