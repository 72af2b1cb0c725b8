/*
 * Checks the C text that CGenerator and translate_function_c print, character by character,
 * whitespace included. One test decodes instruction words, finds each word's row in an operation
 * table and prints it; others set relocation fields by hand, ask the generator for single
 * control-flow and system lines, or translate a whole guest function. A generator writes to the
 * stream it was built on, so every test that needs one makes a std::ostringstream and reads the
 * text back from it. The text is only compared here, not compiled.
 */
#include <N64Plixo/c_generator.h>
#include <N64Plixo/context.h>
#include <N64Plixo/mips/pseudo_instructions.h>
#include <N64Plixo/operation_tables.h>
#include <N64Plixo/translate.h>

#include "../src/instruction_operations.h"
#include "support/guest_context.h"

#include <test_support/build_path.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace N64Plixo {
namespace {

using mips::InstrId;

// The operand record of a decoded word, without relocation.
DecodedInstruction record_of(uint32_t word) {
    // Takes no object, so the setting outlives this call; it comes first so that the word below is
    // decoded under it.
    disable_decoder_pseudo_instructions();
    return operand_record(mips::Instruction(word, 0x80000400), RelocationState{}, false);
}

// What the C generator prints for the table row of the instruction `word` encodes.
std::string text_of(uint32_t word) {
    // Stream and generator are new for each word, so nothing printed or remembered for one word
    // reaches the next.
    std::ostringstream out;
    CGenerator generator(out);
    const mips::Instruction instr(word, 0x80000400);
    const DecodedInstruction record = record_of(word);
    // A table without a row for the id gives a null pointer, so the first table that has one picks
    // the emit method. Each later `row` hides the earlier ones, which are null by then.
    if (const auto* row = binary_operation_table.find(instr.id())) {
        generator.emit_binary_operation(*row, record);
    } else if (const auto* row = unary_operation_table.find(instr.id())) {
        generator.emit_unary_operation(*row, record);
    } else if (const auto* row = store_operation_table.find(instr.id())) {
        generator.emit_store_operation(*row, record);
    } else if (const auto* row = branch_condition_table.find(instr.id())) {
        generator.emit_branch_open(*row, record);
    } else {
        // The failure is recorded here because the function still returns an empty string, and the
        // `lw $zero` case expects exactly that. Without it, a missing row would pass for a
        // correctly dropped load.
        ADD_FAILURE() << "no row for " << instr.text();
    }
    return out.str();
}

TEST(CGenerator, InstructionLines) {
    // Immediates are printed as signed hex: the low half of 0x2484FFF0 is 0xFFF0, which is -16 and
    // comes out as -0X10. Even float registers are named directly, while odd ones go through f_odd
    // at (n - 1) * 2, so $f1 gives index 0 and $f5 index 8. Branches print only the opening of the
    // `if`, leaving the body and closing brace to the caller. Register 0 cannot change, so a load
    // into it prints nothing.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x2484FFF0, "ctx->r4 = ADD32(ctx->r4, -0X10);\n"},                     // addiu $a0, $a0, -16
        {0x0064102B, "ctx->r2 = ctx->r3 < ctx->r4 ? 1 : 0;\n"},                 // sltu $v0, $v1, $a0
        {0x0064102A, "ctx->r2 = SIGNED(ctx->r3) < SIGNED(ctx->r4) ? 1 : 0;\n"}, // slt
        {0x45000004, "if (!c1cs) {\n"},                                         // bc1f
        {0x45010004, "if (c1cs) {\n"},                                          // bc1t
        {0x10800004, "if (ctx->r4 == 0) {\n"},                                  // beq $a0, $zero
        {0x04800004, "if (SIGNED(ctx->r4) < 0) {\n"},                           // bltz $a0
        {0x88820003, "ctx->r2 = do_lwl(rdram, ctx->r2, ctx->r4, 0X3);\n"},      // lwl $v0, 3($a0)
        {0xAFA20008, "MEM_W(0X8, ctx->r29) = ctx->r2;\n"},                      // sw $v0, 8($sp)
        {0x8FA20008, "ctx->r2 = MEM_W(0X8, ctx->r29);\n"},                      // lw $v0, 8($sp)
        {0xC4810000, "ctx->f_odd[(1 - 1) * 2] = MEM_W(0X0, ctx->r4);\n"},       // lwc1 $f1, 0($a0)
        {0xA8820005, "do_swl(rdram, 0X5, ctx->r4, ctx->r2);\n"},                // swl $v0, 5($a0)
        {0xFC820010, "SD(ctx->r2, 0X10, ctx->r4);\n"},                          // sd $v0, 16($a0)
        {0x3C048010, "ctx->r4 = S32(0X8010 << 16);\n"},                         // lui $a0, 0x8010
        {0x00041080, "ctx->r2 = S32(ctx->r4 << 2);\n"},                         // sll $v0, $a0, 2
        {0x00041082, "ctx->r2 = S32(U32(ctx->r4) >> 2);\n"},                    // srl
        {0x00641027, "ctx->r2 = ~(ctx->r3 | ctx->r4);\n"},                      // nor
        {0x46062100, "ctx->f4.fl = ctx->f4.fl + ctx->f6.fl;\n"},                // add.s $f4, $f4, $f6
        {0x46062102, "ctx->f4.fl = MUL_S(ctx->f4.fl, ctx->f6.fl);\n"},          // mul.s
        {0x46062032, "c1cs = ctx->f4.fl == ctx->f6.fl;\n"},                     // c.eq.s
        {0x4606203C, "c1cs = ctx->f4.fl < ctx->f6.fl;\n"},                      // c.lt.s
        {0x46062030, "c1cs = 0;\n"},                                            // c.f.s
        // The unordered compares go through helpers that are true for a NaN.
        {0x46062031, "c1cs = UN_S(ctx->f4.fl, ctx->f6.fl);\n"},        // c.un.s
        {0x46262035, "c1cs = ULT_D(ctx->f4.d, ctx->f6.d);\n"},         // c.ult.d
        {0x4620410C, "ctx->f4.u32l = ROUND_EVEN_W_D(ctx->f8.d);\n"},   // round.w.d $f4, $f8
        {0x4600410D, "ctx->f4.u32l = TRUNC_W_S(ctx->f8.fl);\n"},       // trunc.w.s
        {0x44822000, "ctx->f4.u32l = ctx->r2;\n"},                     // mtc1 $v0, $f4
        {0x44022800, "ctx->r2 = (int32_t)ctx->f_odd[(5 - 1) * 2];\n"}, // mfc1 $v0, $f5
        {0x00001010, "ctx->r2 = hi;\n"},                               // mfhi
        {0x8C000008, ""},                                              // lw $zero: nothing
    };
    for (const auto& [word, expected] : cases) {
        // text_of returns a std::string, so this compares characters and not pointers. std::hex
        // makes a failure show the word as it is written in the table.
        EXPECT_EQ(text_of(word), expected) << std::hex << word;
    }
}

TEST(CGenerator, RelocatedImmediates) {
    // record_of decodes without relocation, so the relocation fields are filled in by hand. The
    // immediate in the word is 0, and the expected text shows the relocation macro in its place.
    DecodedInstruction record = record_of(0x24210000); // addiu $at, $at, 0
    record.reloc_reference = true;
    record.reloc_type = RelocType::R_MIPS_LO16;
    record.reloc_section = 3;
    record.reloc_offset = 0x120;
    const auto& addiu = *binary_operation_table.find(InstrId::addiu);
    // The REF_ prefix comes from reloc_reference. The int16_t cast keeps the sign extension addiu
    // applies to its immediate: a low half of 0x8000 has to subtract 0x8000, not add it.
    EXPECT_EQ(binary_expression_text(addiu.op, addiu.operands, record, "ctx->r1"),
              "ADD32(ctx->r1, (int16_t)REF_RELOC_LO16(3, 0X120))");
    // Section 3 and offset 0x120 stay as set above; only the flag and the type change, so the
    // macro loses its REF_ prefix and becomes the HI16 one. The shift by 16 comes from the LUI
    // operation, not from the relocation.
    record.reloc_reference = false;
    record.reloc_type = RelocType::R_MIPS_HI16;
    EXPECT_EQ(print_operand(OperandKind::ImmU16, UnaryOpKind::LUI, record), "S32(RELOC_HI16(3, 0X120) << 16)");
    // R_MIPS_26 belongs to the 26-bit target of a jump, so it cannot fill a 16-bit immediate and
    // has to be refused instead of printed.
    record.reloc_type = RelocType::R_MIPS_26;
    // A plain try block is used because the message is checked as well as the type; the 4 in it is
    // the numeric value of R_MIPS_26.
    try {
        print_operand(OperandKind::ImmS16, UnaryOpKind::NONE, record);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unexpected reloc type 4\n");
    }
    std::ostringstream out;
    CGenerator generator(out);
    // The word is an ordinary `sw $v0, 0($a0)`, so its operands are valid and the out-of-range
    // operation kind is the only reason to throw.
    EXPECT_THROW(generator.emit_store_operation(StoreOperation{static_cast<StoreOpKind>(10), OperandKind::Rt},
                                                record_of(0xAC820000)),
                 std::runtime_error);
}

TEST(CGenerator, OperationLines) {
    std::ostringstream out;
    CGenerator g(out);
    Context context;
    JumpTable table;
    table.vram = 0x80001000;
    table.jr_vram = 0x80000468;
    // Empties the stream before each call, so an expectation sees the text of that call alone. The
    // generator itself is shared by all of them, so what it remembers carries over and the order
    // of the lines below matters.
    const auto line = [&](auto&& emit) {
        out.str({});
        emit();
        return out.str();
    };
    EXPECT_EQ(line([&] { g.emit_function_start("func_80000400", 0); }),
              "PLIXO_FUNC void func_80000400(uint8_t* rdram, plixo_context* ctx) {\n"
              "    uint64_t hi = 0, lo = 0, result = 0;\n    int c1cs = 0;\n");
    EXPECT_EQ(line([&] { g.emit_function_end(); }), ";}\n");
    EXPECT_EQ(line([&] { g.emit_lookup_call(0x80001234); }), "LOOKUP_FUNC(0x80001234)(rdram, ctx);\n");
    EXPECT_EQ(line([&] { g.emit_lookup_call_register(25); }), "LOOKUP_FUNC(ctx->r25)(rdram, ctx);\n");
    // A register jump calls through the copy taken before its delay slot, once.
    EXPECT_EQ(line([&] { g.emit_jump_register_copy(0x80000450, 25); }), "gpr jr_target_80000450 = ctx->r25;\n");
    EXPECT_EQ(line([&] { g.emit_lookup_call_register(25); }), "LOOKUP_FUNC(jr_target_80000450)(rdram, ctx);\n");
    EXPECT_EQ(line([&] { g.emit_lookup_call_register(25); }), "LOOKUP_FUNC(ctx->r25)(rdram, ctx);\n");
    EXPECT_EQ(line([&] { g.emit_goto("L_80000400"); }), "    goto L_80000400;\n");
    EXPECT_EQ(line([&] { g.emit_label("after_0"); }), "after_0:\n");
    // The copy is named after jr_vram, and the switch below reads it by that name instead of $r14,
    // which a delay slot may have changed in the meantime. Table entries are four bytes wide,
    // hence the shift by 2: an addend of 8 selects case 2.
    EXPECT_EQ(line([&] { g.emit_jump_table_addend(table, 14); }), "gpr jr_addend_80000468 = ctx->r14;\n");
    EXPECT_EQ(line([&] { g.emit_switch(context, table, 14); }), "switch (jr_addend_80000468 >> 2) {\n");
    EXPECT_EQ(line([&] { g.emit_case(2, "L_80000480"); }), "case 2: goto L_80000480; break;\n");
    EXPECT_EQ(line([&] { g.emit_switch_default(0x80000468, 0x80001000); }),
              "default: switch_error(__func__, 0x80000468, 0x80001000);\n");
    EXPECT_EQ(line([&] { g.emit_return(context, 0); }), "return;\n");
    // Stays set for the rest of the test; the return just above was printed with it off.
    context.trace_mode = true;
    EXPECT_EQ(line([&] { g.emit_return(context, 0); }), "TRACE_RETURN()\n    return;\n");
    // Ends in indentation instead of a bare newline, so that the statement printed next lines up
    // after it. The NaN check likewise ends in a space to share its line.
    EXPECT_EQ(line([&] { g.emit_fr_check(3); }), "CHECK_FR(ctx, 3);\n    ");
    EXPECT_EQ(line([&] { g.emit_nan_check(4, true); }), "NAN_CHECK(ctx->f4.d); ");
    EXPECT_EQ(line([&] { g.emit_status_read(8); }), "ctx->r8 = cop0_status_read(ctx);\n");
    // As with loads, a read into register 0 prints nothing.
    EXPECT_EQ(line([&] { g.emit_status_read(0); }), "");
    EXPECT_EQ(line([&] { g.emit_status_write(8); }), "cop0_status_write(ctx, ctx->r8);");
    EXPECT_EQ(line([&] { g.emit_get_cop1_cs(9); }), "ctx->r9 = get_cop1_cs();\n");
    EXPECT_EQ(line([&] { g.emit_set_cop1_cs(9); }), "set_cop1_cs(ctx->r9);\n");
    EXPECT_EQ(line([&] { g.emit_syscall(0x80000524); }), "plixo_syscall_handler(rdram, ctx, 0x80000524);\n");
    // The address is printed in decimal here, unlike in the syscall line: 2147483664 is
    // 0x80000010.
    EXPECT_EQ(line([&] { g.emit_break(0x80000010); }), "do_break(2147483664);\n");
    EXPECT_EQ(line([&] { g.emit_pause_self(); }), "pause_self(rdram);\n");
    EXPECT_EQ(line([&] { g.emit_event_trigger(16); }), "plixo_trigger_event(rdram, ctx, base_event_index + 16);\n");
    EXPECT_EQ(line([&] { g.emit_comment("0x80000400: nop"); }), "// 0x80000400: nop\n");
    // Both factors are sign-extended to 64 bits before multiplying, then the halves are split. For
    // 0x10000 * 0x10000 the product is 1 << 32, so lo is 0 and hi is 1.
    EXPECT_EQ(line([&] { g.emit_mul_div(InstrId::mult, 4, 5); }),
              "result = S64(S32(ctx->r4)) * S64(S32(ctx->r5)); lo = S32(result >> 0); hi = S32(result >> 32);\n");
    EXPECT_EQ(line([&] { g.emit_mul_div(InstrId::ddivu, 4, 5); }), "DDIVU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n");
    // Division goes through helpers with the console's result for a zero divisor.
    EXPECT_EQ(line([&] { g.emit_mul_div(InstrId::div, 4, 0); }), "DIV(S32(ctx->r4), S32(0), &lo, &hi);\n");
    EXPECT_EQ(line([&] { g.emit_mul_div(InstrId::divu, 4, 5); }), "DIVU(U32(ctx->r4), U32(ctx->r5), &lo, &hi);\n");
}

TEST(CGenerator, WholeFunctionText) {
    Context context = test::context_from_guest_elf(
        test_support::read_guest_elf(test_support::build_path(N64PLIXO_TRANSLATE_FIXTURES)));
    // One list per section, sized to match the context before it is handed to the translator.
    std::vector<std::vector<uint32_t>> static_funcs(context.sections.size());
    std::ostringstream out;
    // at() throws if the fixture has no likely_skip, and ASSERT stops the test before text from a
    // failed translation is compared.
    ASSERT_TRUE(translate_function_c(context, context.functions_by_name.at("likely_skip"), out, static_funcs, false));
    // The delay slot of a branch-likely runs only when the branch is taken, so it is printed
    // inside the `if` and again behind `goto skip_0`, where falling through cannot reach it. With
    // $a0 = 0, r2 becomes 5 and control goes to L_80000430; with $a0 = 1 the slot is skipped and
    // r2 becomes 7.
    EXPECT_EQ(out.str(), "PLIXO_FUNC void likely_skip(uint8_t* rdram, plixo_context* ctx) {\n"
                         "    uint64_t hi = 0, lo = 0, result = 0;\n"
                         "    int c1cs = 0;\n"
                         "    // 0x80000424: beql $a0, $zero, L_80000430\n"
                         "    if (ctx->r4 == 0) {\n"
                         "        // 0x80000428: addiu $v0, $zero, 0x5\n"
                         "        ctx->r2 = ADD32(0, 0X5);\n"
                         "            goto L_80000430;\n"
                         "    }\n"
                         "    goto skip_0;\n"
                         "    // 0x80000428: addiu $v0, $zero, 0x5\n"
                         "    ctx->r2 = ADD32(0, 0X5);\n"
                         "    skip_0:\n"
                         "    // 0x8000042C: addiu $v0, $zero, 0x7\n"
                         "    ctx->r2 = ADD32(0, 0X7);\n"
                         "L_80000430:\n"
                         "    // 0x80000430: jr $ra\n"
                         "    // 0x80000434: nop\n"
                         "\n"
                         "    return;\n"
                         "    // 0x80000434: nop\n"
                         "\n"
                         ";}\n");
}

} // namespace
} // namespace N64Plixo
