// A generator that writes each translated function as C source text. The text is compiled
// ahead of time against a header of macros and helpers (PLIXO_FUNC, LOOKUP_FUNC, ADD32,
// MEM_W, do_lwl, CHECK_FR, ...) and reads the guest register context at its fixed layout.
// Unsupported input (a store kind or relocation type it cannot print) throws
// std::runtime_error.
#pragma once

#include <N64Plixo/generator.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>

namespace N64Plixo {

// The C spelling of a binary operation: a prefix (a macro or unary operator) and an infix.
struct COperatorText {
    std::string_view prefix;
    std::string_view infix;
};

inline constexpr std::size_t binary_op_kind_count = static_cast<std::size_t>(BinaryOpKind::ULE_D) + 1;

// One entry per BinaryOpKind, each set exactly once.
std::array<COperatorText, binary_op_kind_count> init_c_operator_texts();

// The text of an operand kind with a wrap applied ("ctx->r4", "S32(ctx->r5)", "-0X10").
std::string print_operand(OperandKind kind, UnaryOpKind wrap, const DecodedInstruction& instr);

// The expression of a binary operation or branch condition. `output` is the output's text,
// which the unaligned loads merge into.
std::string binary_expression_text(BinaryOpKind op, const OperandPair& operands, const DecodedInstruction& instr,
                                   std::string_view output);

class CGenerator final : public Generator {
public:
    explicit CGenerator(std::ostream& output) : output_(output) {}

    void emit_binary_operation(const BinaryOperation& operation, const DecodedInstruction& instr) override;
    void emit_unary_operation(const UnaryOperation& operation, const DecodedInstruction& instr) override;
    void emit_store_operation(const StoreOperation& operation, const DecodedInstruction& instr) override;
    void emit_function_start(std::string_view function_name, std::size_t function_index) override;
    void emit_function_end() override;
    void emit_lookup_call(uint32_t target_vram) override;
    void emit_lookup_call_register(uint32_t reg) override;
    void emit_jump_register_copy(uint32_t jump_vram, uint32_t reg) override;
    void emit_symbol_call(const Context& context, uint16_t section_index, std::size_t symbol_index,
                          uint32_t section_offset) override;
    void emit_direct_call(const Context& context, std::size_t function_index) override;
    void emit_named_call(std::string_view function_name) override;
    void emit_goto(std::string_view label) override;
    void emit_label(std::string_view label) override;
    void emit_jump_table_addend(const JumpTable& table, uint32_t reg) override;
    void emit_branch_open(const BranchCondition& condition, const DecodedInstruction& instr) override;
    void emit_branch_end() override;
    void emit_switch(const Context& context, const JumpTable& table, uint32_t reg) override;
    void emit_case(uint32_t case_index, std::string_view target_label) override;
    void emit_switch_default(uint32_t jump_vram, uint32_t table_vram) override;
    void emit_switch_end() override;
    void emit_return(const Context& context, std::size_t function_index) override;
    void emit_fr_check(uint32_t fpr) override;
    void emit_nan_check(uint32_t fpr, bool is_double) override;
    void emit_status_read(uint32_t reg) override;
    void emit_status_write(uint32_t reg) override;
    void emit_get_cop1_cs(uint32_t reg) override;
    void emit_set_cop1_cs(uint32_t reg) override;
    void emit_mul_div(mips::InstrId instruction, uint32_t reg1, uint32_t reg2) override;
    void emit_syscall(uint32_t instr_vram) override;
    void emit_break(uint32_t instr_vram) override;
    void emit_pause_self() override;
    void emit_event_trigger(uint32_t event_index) override;
    void emit_comment(std::string_view comment) override;

private:
    std::ostream& output_;
    // The local that emit_jump_register_copy declared for the register jump in progress, and
    // the register it copied; empty when no copy is pending.
    std::string jump_copy_;
    uint32_t jump_copy_reg_ = 0;
};

} // namespace N64Plixo
