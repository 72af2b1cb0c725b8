/*
 * Writes C source text for decoded MIPS instructions to output_. Expression helpers turn an
 * operand kind plus a wrapping operation into text, binary_expression_text joins two of them using
 * the operator table, and the emit methods put the result into statements. The generated code
 * works on rdram, ctx and the locals hi, lo, result and c1cs that emit_function_start declares.
 * Calls must come in the order of the output, with function, branch and switch openings matched by
 * their end calls. The one state carried between calls is the saved jump register, jump_copy_ with
 * jump_copy_reg_.
 */
#include <N64Plixo/c_generator.h>
#include <N64Plixo/context.h>

#include <fmt/core.h>
#include <fmt/ostream.h>

#include <stdexcept>

namespace N64Plixo {
namespace {

using B = BinaryOpKind;
using U = UnaryOpKind;
using enum OperandKind;

// Filled during static initialization and indexed by the enum value. An exception from the
// initializer therefore ends the program before main runs.
const std::array<COperatorText, binary_op_kind_count> c_operator_texts = init_c_operator_texts();

// Register 0 reads as the constant 0, so no ctx field is named for it.
std::string register_text(uint32_t reg) {
    return reg == 0 ? std::string("0") : fmt::format("ctx->r{}", reg);
}

// Tells whether the output is integer register 0, whose writes the hardware discards. Its text is
// the literal 0, so an assignment to it would not even compile. Float register 0 is an ordinary
// register and is not caught here.
bool writes_integer_zero(OperandKind output, const DecodedInstruction& instr) {
    switch (output) {
    case Rd:
        return instr.rd == 0;
    case Rs:
        return instr.rs == 0;
    case Rt:
        return instr.rt == 0;
    default:
        return false;
    }
}

// Prints a symbolic reference in place of the immediate, so the value can follow the section's
// final address. Section 3 with offset 0x1A4 gives RELOC_HI16(3, 0X1A4). Types other than HI16 and
// LO16 throw, since a 16-bit immediate has no text for them.
std::string reloc_text(const DecodedInstruction& instr) {
    const std::string_view prefix = instr.reloc_reference ? "REF_" : "";
    switch (instr.reloc_type) {
    case RelocType::R_MIPS_HI16:
        return fmt::format("{}RELOC_HI16({}, {:#X})", prefix, instr.reloc_section, instr.reloc_offset);
    case RelocType::R_MIPS_LO16:
        return fmt::format("{}RELOC_LO16({}, {:#X})", prefix, instr.reloc_section, instr.reloc_offset);
    default:
        throw std::runtime_error(fmt::format("Unexpected reloc type {}\n", static_cast<uint32_t>(instr.reloc_type)));
    }
}

// Even registers are named directly, odd ones through f_odd. Register 5 prints ctx->f_odd[(5 - 1)
// * 2], which leaves the arithmetic, here 8, to the C compiler.
std::string float_u32l_text(uint32_t reg) {
    if (reg % 2 == 0) {
        return fmt::format("ctx->f{}.u32l", reg);
    }
    return fmt::format("ctx->f_odd[({} - 1) * 2]", reg);
}

// Gives the operand's text before any wrapping. The reserved kinds yield an empty string, and so
// does a value outside the enum.
std::string bare_operand(OperandKind kind, const DecodedInstruction& instr) {
    switch (kind) {
    case Rd:
        return register_text(instr.rd);
    case Rs:
        return register_text(instr.rs);
    case Rt:
        return register_text(instr.rt);
    case FdFloat:
        return fmt::format("ctx->f{}.fl", instr.fd);
    case FsFloat:
        return fmt::format("ctx->f{}.fl", instr.fs);
    case FtFloat:
        return fmt::format("ctx->f{}.fl", instr.ft);
    case FdDouble:
        return fmt::format("ctx->f{}.d", instr.fd);
    case FsDouble:
        return fmt::format("ctx->f{}.d", instr.fs);
    case FtDouble:
        return fmt::format("ctx->f{}.d", instr.ft);
    case FdU32L:
        return float_u32l_text(instr.fd);
    case FsU32L:
        return float_u32l_text(instr.fs);
    case FtU32L:
        return float_u32l_text(instr.ft);
    case FdReserved:
    case FsReserved:
    case FtReserved:
        return {};
    case FdU64:
        return fmt::format("ctx->f{}.u64", instr.fd);
    case FsU64:
        return fmt::format("ctx->f{}.u64", instr.fs);
    case FtU64:
        return fmt::format("ctx->f{}.u64", instr.ft);
    case ImmU16:
        if (instr.reloc_type != RelocType::R_MIPS_NONE) {
            return reloc_text(instr);
        }
        return fmt::format("{:#X}", uint32_t{instr.imm16});
    case ImmS16:
        if (instr.reloc_type != RelocType::R_MIPS_NONE) {
            return "(int16_t)" + reloc_text(instr);
        }
        // The sign is kept in the text: 0xFFF8 prints as -0X8 here and as 0XFFF8 for ImmU16.
        return fmt::format("{:#X}", int32_t{static_cast<int16_t>(instr.imm16)});
    case Sa:
        return fmt::format("{}", instr.sa);
    case Sa32:
        // The 64-bit shifts by 32 or more encode the amount minus 32. A field of 4 prints (4 +
        // 32), a shift by 36, and the parentheses keep it one operand.
        return fmt::format("({} + 32)", instr.sa);
    case Cop1cs:
        // This and the hi and lo names below refer to the locals declared by emit_function_start.
        return "c1cs";
    case Hi:
        return "hi";
    case Lo:
        return "lo";
    case Zero:
        return "0";
    }
    return {};
}

// The helper macros of the conversions are named after the operation.
std::string_view conversion_name(UnaryOpKind wrap) {
    switch (wrap) {
    case U::CVT_S_W:
        return "CVT_S_W";
    case U::CVT_W_S:
        return "CVT_W_S";
    case U::CVT_D_W:
        return "CVT_D_W";
    case U::CVT_W_D:
        return "CVT_W_D";
    case U::CVT_D_S:
        return "CVT_D_S";
    case U::CVT_S_D:
        return "CVT_S_D";
    case U::CVT_D_L:
        return "CVT_D_L";
    case U::CVT_L_D:
        return "CVT_L_D";
    case U::CVT_S_L:
        return "CVT_S_L";
    case U::CVT_L_S:
        return "CVT_L_S";
    case U::TRUNC_W_S:
        return "TRUNC_W_S";
    case U::TRUNC_W_D:
        return "TRUNC_W_D";
    case U::TRUNC_L_S:
        return "TRUNC_L_S";
    case U::TRUNC_L_D:
        return "TRUNC_L_D";
    case U::ROUND_EVEN_W_S:
        return "ROUND_EVEN_W_S";
    case U::ROUND_EVEN_W_D:
        return "ROUND_EVEN_W_D";
    case U::ROUND_EVEN_L_S:
        return "ROUND_EVEN_L_S";
    case U::ROUND_EVEN_L_D:
        return "ROUND_EVEN_L_D";
    // Reached through wrap_text's default case, where an empty name leaves the operand merely in
    // parentheses.
    default:
        return {};
    }
}

// Applies a unary operation to text that is already an operand. Operations without a case of their
// own are printed as a call to the helper that conversion_name gives.
std::string wrap_text(UnaryOpKind wrap, const std::string& x) {
    switch (wrap) {
    case U::NONE:
    case U::UNSIGNED:
        return x;
    case U::S32:
        return "S32(" + x + ")";
    case U::U32:
        return "U32(" + x + ")";
    case U::SIGNED:
        return "SIGNED(" + x + ")";
    case U::LUI:
        return "S32(" + x + " << 16)";
    case U::MASK5:
        // MIPS uses just the low five bits of a 32-bit variable shift amount, while C leaves a
        // shift by the full width or more undefined. MASK6 does the same for 64-bit shifts: an
        // amount of 70 becomes 6.
        return "(" + x + " & 31)";
    case U::MASK6:
        return "(" + x + " & 63)";
    case U::CAST_INT32:
        return "(int32_t)" + x;
    case U::NEG_S:
    case U::NEG_D:
        return "-" + x;
    case U::ABS_S:
        return "fabsf(" + x + ")";
    case U::ABS_D:
        return "fabs(" + x + ")";
    case U::SQRT_S:
        return "sqrtf(" + x + ")";
    case U::SQRT_D:
        return "sqrt(" + x + ")";
    case U::ROUND_W_S:
        return "lroundf(" + x + ")";
    case U::ROUND_W_D:
        return "lround(" + x + ")";
    case U::ROUND_L_S:
        return "llroundf(" + x + ")";
    case U::ROUND_L_D:
        return "llround(" + x + ")";
    case U::CEIL_W_S:
        // The C function still returns a floating value, so the integer conversion is wrapped
        // around it, unlike lround and llround, which return integers.
        return "S32(ceilf(" + x + "))";
    case U::CEIL_W_D:
        return "S32(ceil(" + x + "))";
    case U::CEIL_L_S:
        return "S64(ceilf(" + x + "))";
    case U::CEIL_L_D:
        return "S64(ceil(" + x + "))";
    case U::FLOOR_W_S:
        return "S32(floorf(" + x + "))";
    case U::FLOOR_W_D:
        return "S32(floor(" + x + "))";
    case U::FLOOR_L_S:
        return "S64(floorf(" + x + "))";
    case U::FLOOR_L_D:
        return "S64(floor(" + x + "))";
    default:
        return std::string(conversion_name(wrap)) + "(" + x + ")";
    }
}

// Relies on the enum keeping LD through MEM_BU together with nothing but loads between them. The
// do_ldl to do_lwr group is handled apart.
bool is_load(BinaryOpKind op) {
    return op >= B::LD && op <= B::MEM_BU;
}

} // namespace

// The two texts choose the form of the expression: a prefix alone is a call, an infix alone is a C
// operator, and both together wrap the operator, as in ~(a | b) for NOR. Each operation must be
// entered exactly once, so a new enum value needs a line here.
std::array<COperatorText, binary_op_kind_count> init_c_operator_texts() {
    std::array<COperatorText, binary_op_kind_count> texts{};
    // Tracked separately because an empty pair of texts is a legitimate entry, as ALWAYS_TRUE and
    // ALWAYS_FALSE show.
    std::array<bool, binary_op_kind_count> set{};
    const auto entry = [&](BinaryOpKind op, std::string_view prefix, std::string_view infix) {
        const auto index = static_cast<std::size_t>(op);
        if (set[index]) {
            throw std::logic_error("C operator text set twice");
        }
        set[index] = true;
        texts[index] = {prefix, infix};
    };
    entry(B::ADD32, "ADD32", "");
    entry(B::SUB32, "SUB32", "");
    entry(B::ADD64, "", "+");
    entry(B::SUB64, "", "-");
    entry(B::ADD_S, "", "+");
    entry(B::ADD_D, "", "+");
    entry(B::SUB_S, "", "-");
    entry(B::SUB_D, "", "-");
    entry(B::MUL_S, "MUL_S", "");
    entry(B::MUL_D, "MUL_D", "");
    entry(B::DIV_S, "DIV_S", "");
    entry(B::DIV_D, "DIV_D", "");
    entry(B::AND, "", "&");
    entry(B::OR, "", "|");
    entry(B::NOR, "~", "|");
    entry(B::XOR, "", "^");
    entry(B::SLL32, "S32", "<<");
    entry(B::SLL64, "", "<<");
    entry(B::SRL32, "S32", ">>");
    entry(B::SRL64, "", ">>");
    entry(B::SRA32, "S32", ">>");
    entry(B::SRA64, "", ">>");
    entry(B::EQ, "", "==");
    entry(B::NE, "", "!=");
    entry(B::LT, "", "<");
    entry(B::LE, "", "<=");
    entry(B::GT, "", ">");
    entry(B::GE, "", ">=");
    entry(B::EQ_S, "", "==");
    entry(B::LT_S, "", "<");
    entry(B::LE_S, "", "<=");
    entry(B::EQ_D, "", "==");
    entry(B::LT_D, "", "<");
    entry(B::LE_D, "", "<=");
    entry(B::LD, "LD", "");
    entry(B::MEM_W, "MEM_W", "");
    entry(B::MEM_WU, "MEM_WU", "");
    entry(B::MEM_H, "MEM_H", "");
    entry(B::MEM_HU, "MEM_HU", "");
    entry(B::MEM_B, "MEM_B", "");
    entry(B::MEM_BU, "MEM_BU", "");
    entry(B::do_ldl, "do_ldl", "");
    entry(B::do_ldr, "do_ldr", "");
    entry(B::do_lwl, "do_lwl", "");
    entry(B::do_lwr, "do_lwr", "");
    entry(B::ALWAYS_TRUE, "", "");
    entry(B::ALWAYS_FALSE, "", "");
    // The unordered compares are true for a NaN operand, which C's relational operators
    // are not: they go through helpers.
    entry(B::UN_S, "UN_S", "");
    entry(B::UEQ_S, "UEQ_S", "");
    entry(B::ULT_S, "ULT_S", "");
    entry(B::ULE_S, "ULE_S", "");
    entry(B::UN_D, "UN_D", "");
    entry(B::UEQ_D, "UEQ_D", "");
    entry(B::ULT_D, "ULT_D", "");
    entry(B::ULE_D, "ULE_D", "");
    for (const bool was_set : set) {
        if (!was_set) {
            throw std::logic_error("C operator text missing");
        }
    }
    return texts;
}

std::string print_operand(OperandKind kind, UnaryOpKind wrap, const DecodedInstruction& instr) {
    return wrap_text(wrap, bare_operand(kind, instr));
}

// Builds the right-hand side or condition for one operation. The special cases come first because
// their table entries would also match the general forms below. The output text is used by the
// unaligned loads alone.
std::string binary_expression_text(BinaryOpKind op, const OperandPair& operands, const DecodedInstruction& instr,
                                   std::string_view output) {
    const std::string a = print_operand(operands.kind1, operands.wrap1, instr);
    const std::string b = print_operand(operands.kind2, operands.wrap2, instr);
    const COperatorText& text = c_operator_texts[static_cast<std::size_t>(op)];
    // Tests the operand kind, not its text. A register operand that happens to be register 0 also
    // prints as 0 but takes the ordinary path, giving ctx->r4 == 0 instead of !ctx->r4.
    const bool b_is_plain_zero = operands.kind2 == Zero && operands.wrap2 == U::NONE;
    if (op == B::EQ && b_is_plain_zero) {
        return "!" + a;
    }
    if (op == B::NE && b_is_plain_zero) {
        // As a C condition, a value is true exactly when it is not zero, so the comparison can be
        // left out.
        return a;
    }
    if (op == B::LT && !b_is_plain_zero && operands.kind1 != FsFloat && operands.kind1 != FsDouble) {
        return fmt::format("{} {} {} ? 1 : 0", a, text.infix, b);
    }
    // An unaligned load replaces just some bytes of its register, so the helper also gets the
    // register's current value. The range test needs these four operations to stay adjacent in the
    // enum.
    if (op >= B::do_ldl && op <= B::do_lwr) {
        return fmt::format("{}(rdram, {}, {}, {})", text.prefix, output, a, b);
    }
    if (!text.prefix.empty() && !text.infix.empty()) {
        return fmt::format("{}({} {} {})", text.prefix, a, text.infix, b);
    }
    if (!text.prefix.empty()) {
        // Loads name the offset first, as the memory macros do in stores.
        if (is_load(op)) {
            return fmt::format("{}({}, {})", text.prefix, b, a);
        }
        return fmt::format("{}({}, {})", text.prefix, a, b);
    }
    if (!text.infix.empty()) {
        return fmt::format("{} {} {}", a, text.infix, b);
    }
    if (op == B::ALWAYS_FALSE) {
        return "0";
    }
    if (op == B::ALWAYS_TRUE) {
        return "1";
    }
    return {};
}

// With operation ADD32, output register 2 and unwrapped inputs 4 and 5 this prints ctx->r2 =
// ADD32(ctx->r4, ctx->r5);. Nothing is printed for a write to register 0, so a load into it leaves
// out the memory access as well.
void CGenerator::emit_binary_operation(const BinaryOperation& operation, const DecodedInstruction& instr) {
    if (writes_integer_zero(operation.output, instr)) {
        return;
    }
    const std::string output = print_operand(operation.output, U::NONE, instr);
    fmt::print(output_, "{} = {};\n", output, binary_expression_text(operation.op, operation.operands, instr, output));
}

void CGenerator::emit_unary_operation(const UnaryOperation& operation, const DecodedInstruction& instr) {
    if (writes_integer_zero(operation.output, instr)) {
        return;
    }
    // The operation is applied as the wrap of the input. LUI with immediate 0x8001 into register 1
    // gives ctx->r1 = S32(0X8001 << 16);.
    fmt::print(output_, "{} = {};\n", print_operand(operation.output, U::NONE, instr),
               print_operand(operation.input, operation.op, instr));
}

// The address is base register plus signed immediate in every case, and a relocated immediate
// comes out as its macro. Integer and coprocessor stores of one width share their text, because
// operation.value already selects the register file.
void CGenerator::emit_store_operation(const StoreOperation& operation, const DecodedInstruction& instr) {
    const std::string base = print_operand(Rs, U::NONE, instr);
    const std::string offset = print_operand(ImmS16, U::NONE, instr);
    const std::string value = print_operand(operation.value, U::NONE, instr);
    switch (operation.op) {
    case StoreOpKind::SD:
    case StoreOpKind::SDC1:
        // SD takes the value as an argument, whereas the MEM macros below are printed as the left
        // side of an assignment.
        fmt::print(output_, "{}({}, {}, {});\n", "SD", value, offset, base);
        break;
    case StoreOpKind::SW:
    case StoreOpKind::SWC1:
        fmt::print(output_, "{}({}, {}) = {};\n", "MEM_W", offset, base, value);
        break;
    case StoreOpKind::SH:
        fmt::print(output_, "{}({}, {}) = {};\n", "MEM_H", offset, base, value);
        break;
    case StoreOpKind::SB:
        fmt::print(output_, "{}({}, {}) = {};\n", "MEM_B", offset, base, value);
        break;
    case StoreOpKind::SDL:
        fmt::print(output_, "{}(rdram, {}, {}, {});\n", "do_sdl", offset, base, value);
        break;
    case StoreOpKind::SDR:
        fmt::print(output_, "{}(rdram, {}, {}, {});\n", "do_sdr", offset, base, value);
        break;
    case StoreOpKind::SWL:
        fmt::print(output_, "{}(rdram, {}, {}, {});\n", "do_swl", offset, base, value);
        break;
    case StoreOpKind::SWR:
        fmt::print(output_, "{}(rdram, {}, {}, {});\n", "do_swr", offset, base, value);
        break;
    default:
        throw std::runtime_error("Unhandled store op");
    }
}

void CGenerator::emit_function_start(std::string_view function_name, std::size_t) {
    // A copy saved in an earlier function names a local that does not exist in this one.
    jump_copy_.clear();
    fmt::print(output_,
               "PLIXO_FUNC void {}(uint8_t* rdram, plixo_context* ctx) {{\n"
               "    uint64_t hi = 0, lo = 0, result = 0;\n"
               "    int c1cs = 0;\n",
               function_name);
}

void CGenerator::emit_function_end() {
    // The empty statement gives a label at the very end of the function something to attach to,
    // which C before C23 requires.
    output_ << ";}\n";
}

void CGenerator::emit_lookup_call(uint32_t target_vram) {
    fmt::print(output_, "LOOKUP_FUNC(0x{:08X})(rdram, ctx);\n", target_vram);
}

// Uses the saved copy when it was taken from the same register, so a delay slot that changes the
// register does not change the target. The copy is dropped either way, as it belongs to a single
// jump.
void CGenerator::emit_lookup_call_register(uint32_t reg) {
    const bool copied = !jump_copy_.empty() && jump_copy_reg_ == reg;
    fmt::print(output_, "LOOKUP_FUNC({})(rdram, ctx);\n", copied ? jump_copy_ : register_text(reg));
    jump_copy_.clear();
}

// Must be called before the delay slot is emitted. The jump's address makes the name unique: a
// jump at 0x80001234 through register 25 prints gpr jr_target_80001234 = ctx->r25;.
void CGenerator::emit_jump_register_copy(uint32_t jump_vram, uint32_t reg) {
    jump_copy_ = fmt::format("jr_target_{:08X}", jump_vram);
    jump_copy_reg_ = reg;
    fmt::print(output_, "gpr {} = {};\n", jump_copy_, register_text(reg));
}

// The section index picks the symbol list, with two special values for events and imports and
// everything else taken as a reference symbol. An index outside the chosen list throws
// std::out_of_range.
void CGenerator::emit_symbol_call(const Context& context, uint16_t section_index, std::size_t symbol_index, uint32_t) {
    const std::string* name = nullptr;
    if (section_index == event_section) {
        name = &context.event_symbols.at(symbol_index).name;
    } else if (section_index == import_section) {
        name = &context.import_symbols.at(symbol_index).name;
    } else {
        name = &context.reference_symbols.at(symbol_index).name;
    }
    fmt::print(output_, "{}(rdram, ctx);\n", *name);
}

void CGenerator::emit_direct_call(const Context& context, std::size_t function_index) {
    fmt::print(output_, "{}(rdram, ctx);\n", context.functions.at(function_index).name);
}

void CGenerator::emit_named_call(std::string_view function_name) {
    fmt::print(output_, "{}(rdram, ctx);\n", function_name);
}

void CGenerator::emit_goto(std::string_view label) {
    fmt::print(output_, "    goto {};\n", label);
}

void CGenerator::emit_label(std::string_view label) {
    fmt::print(output_, "{}:\n", label);
}

// Saves the index register before the table load can overwrite it. The name is built from the jr
// address exactly as in emit_switch, so the two must change together, and this must be emitted
// earlier in the same function.
void CGenerator::emit_jump_table_addend(const JumpTable& table, uint32_t reg) {
    fmt::print(output_, "gpr {} = {};\n", fmt::format("jr_addend_{:08X}", table.jr_vram), register_text(reg));
}

void CGenerator::emit_branch_open(const BranchCondition& condition, const DecodedInstruction& instr) {
    // Passes no output text, so the unaligned loads, which need one, cannot serve as conditions.
    // The brace stays open until emit_branch_end.
    fmt::print(output_, "if ({}) {{\n", binary_expression_text(condition.op, condition.operands, instr, ""));
}

void CGenerator::emit_branch_end() {
    output_ << "}\n";
}

void CGenerator::emit_switch(const Context&, const JumpTable& table, uint32_t) {
    // The case number comes from the addend kept at the table's index addition, which lies
    // before the delay slot too.
    jump_copy_.clear();
    // The addend is a byte offset into a table of 4-byte entries, so 12 selects case 3.
    fmt::print(output_, "switch ({} >> 2) {{\n", fmt::format("jr_addend_{:08X}", table.jr_vram));
}

void CGenerator::emit_case(uint32_t case_index, std::string_view target_label) {
    // case_index has to be the entry's position in the table, to agree with the shifted addend.
    fmt::print(output_, "case {}: goto {}; break;\n", case_index, target_label);
}

void CGenerator::emit_switch_default(uint32_t jump_vram, uint32_t table_vram) {
    // Catches an index beyond the entries found for the table, and reports both the jump and the
    // table address.
    fmt::print(output_, "default: switch_error(__func__, 0x{:08X}, 0x{:08X});\n", jump_vram, table_vram);
}

void CGenerator::emit_switch_end() {
    output_ << "}\n";
}

void CGenerator::emit_return(const Context& context, std::size_t) {
    if (context.trace_mode) {
        // Printed without a semicolon, so the macro has to expand to something that can stand
        // directly before the return statement.
        output_ << "TRACE_RETURN()\n    ";
    }
    output_ << "return;\n";
}

void CGenerator::emit_fr_check(uint32_t fpr) {
    fmt::print(output_, "CHECK_FR(ctx, {});\n    ", fpr);
}

void CGenerator::emit_nan_check(uint32_t fpr, bool is_double) {
    // Ends without a newline, leaving the check on the same line as the statement that follows.
    fmt::print(output_, "NAN_CHECK(ctx->f{}.{}); ", fpr, is_double ? "d" : "fl");
}

void CGenerator::emit_status_read(uint32_t reg) {
    // Without this test the output would be an assignment to the literal 0. Writing the status
    // from register 0 is valid and passes 0.
    if (reg != 0) {
        fmt::print(output_, "{} = cop0_status_read(ctx);\n", register_text(reg));
    }
}

void CGenerator::emit_status_write(uint32_t reg) {
    fmt::print(output_, "cop0_status_write(ctx, {});", register_text(reg));
}

void CGenerator::emit_get_cop1_cs(uint32_t reg) {
    if (reg != 0) {
        fmt::print(output_, "{} = get_cop1_cs();\n", register_text(reg));
    }
}

void CGenerator::emit_set_cop1_cs(uint32_t reg) {
    fmt::print(output_, "set_cop1_cs({});\n", register_text(reg));
}

// Leaves its results in the generated locals hi and lo, which later operands read. Instructions
// other than the eight handled here print nothing.
void CGenerator::emit_mul_div(mips::InstrId instruction, uint32_t reg1, uint32_t reg2) {
    const std::string a = register_text(reg1);
    const std::string b = register_text(reg2);
    switch (instruction) {
    case mips::InstrId::mult:
        fmt::print(output_, "result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a,
                   b);
        break;
    case mips::InstrId::multu:
        // The 64-bit product is split in two halves. For 0xFFFFFFFF times 2 it is 0x1FFFFFFFE, so
        // lo gets 0xFFFFFFFE and hi gets 1; mult reads the same operands as -1 and 2, and its hi
        // half is 0xFFFFFFFF.
        fmt::print(output_, "result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a,
                   b);
        break;
    case mips::InstrId::dmult:
        // The product needs up to 128 bits, more than result can hold, so a helper writes both
        // halves through pointers.
        fmt::print(output_, "DMULT(S64({}), S64({}), &lo, &hi);\n", a, b);
        break;
    case mips::InstrId::dmultu:
        fmt::print(output_, "DMULTU(U64({}), U64({}), &lo, &hi);\n", a, b);
        break;
    // Division goes through helpers because a zero divisor has a defined result on the
    // console (hi = dividend, lo = -1 or 1) and none in C.
    case mips::InstrId::div:
        fmt::print(output_, "DIV(S32({}), S32({}), &lo, &hi);\n", a, b);
        break;
    case mips::InstrId::divu:
        fmt::print(output_, "DIVU(U32({}), U32({}), &lo, &hi);\n", a, b);
        break;
    case mips::InstrId::ddiv:
        fmt::print(output_, "DDIV(S64({}), S64({}), &lo, &hi);\n", a, b);
        break;
    case mips::InstrId::ddivu:
        fmt::print(output_, "DDIVU(U64({}), U64({}), &lo, &hi);\n", a, b);
        break;
    default:
        break;
    }
}

void CGenerator::emit_syscall(uint32_t instr_vram) {
    fmt::print(output_, "plixo_syscall_handler(rdram, ctx, 0x{:08X});\n", instr_vram);
}

void CGenerator::emit_break(uint32_t instr_vram) {
    // The address is printed in decimal, unlike in emit_syscall: 0x80001000 appears as 2147487744.
    fmt::print(output_, "do_break({});\n", instr_vram);
}

void CGenerator::emit_pause_self() {
    output_ << "pause_self(rdram);\n";
}

void CGenerator::emit_event_trigger(uint32_t event_index) {
    // base_event_index must be in scope in the generated source, as the function opening does not
    // declare it. The index given here is relative to it.
    fmt::print(output_, "plixo_trigger_event(rdram, ctx, base_event_index + {});\n", event_index);
}

void CGenerator::emit_comment(std::string_view comment) {
    // The text has to be a single line, since anything after a line break would land in the output
    // as code.
    fmt::print(output_, "// {}\n", comment);
}

} // namespace N64Plixo
