// The code emitter that the function translator drives, one call per step of a guest
// function. Implementations give every operation the same run-time effect, whether they
// produce host machine code or C source text.
#pragma once

#include <N64Plixo/jump_table.h>
#include <N64Plixo/mips/instr_id.h>
#include <N64Plixo/operations.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace N64Plixo {

struct Context;

class Generator {
public:
    virtual ~Generator() = default;

    // output := op(operand 1, operand 2); nothing when the output is integer register 0.
    virtual void emit_binary_operation(const BinaryOperation& operation, const DecodedInstruction& instr) = 0;
    // output := op(input); nothing when the output is integer register 0.
    virtual void emit_unary_operation(const UnaryOperation& operation, const DecodedInstruction& instr) = 0;
    // Stores the value operand to rs + the sign-extended immediate (or its relocated form).
    virtual void emit_store_operation(const StoreOperation& operation, const DecodedInstruction& instr) = 0;

    // Starts the function with this C identifier and index within the batch.
    virtual void emit_function_start(std::string_view function_name, std::size_t function_index) = 0;
    // Ends it; every label a goto or jump table named must be defined by now.
    virtual void emit_function_end() = 0;

    // Calls the function loaded at the guest address, found at run time.
    virtual void emit_lookup_call(uint32_t target_vram) = 0;
    // As emit_lookup_call with the low 32 bits of the register: of the copy emit_jump_register_copy
    // kept of it for this jump, else of its current value.
    virtual void emit_lookup_call_register(uint32_t reg) = 0;
    // A register jump (jalr, jr) reads its register before its delay slot runs, and the slot
    // may overwrite it: keeps the register's value here, in front of the delay-slot copy, for
    // the emit_lookup_call_register or emit_switch of the jump at `jump_vram` that follows it.
    virtual void emit_jump_register_copy(uint32_t jump_vram, uint32_t reg) = 0;
    // A call of a symbol resolved after loading: import (section 0xFFFD), event (0xFFFC) or a
    // reference symbol of that section at that offset.
    virtual void emit_symbol_call(const Context& context, uint16_t section_index, std::size_t symbol_index,
                                  uint32_t section_offset) = 0;
    // Calls function `function_index` of the same batch.
    virtual void emit_direct_call(const Context& context, std::size_t function_index) = 0;
    // Calls the function of that name (only text output can express this).
    virtual void emit_named_call(std::string_view function_name) = 0;

    virtual void emit_goto(std::string_view label) = 0;
    virtual void emit_label(std::string_view label) = 0;
    // Remembers the table's byte offset, held in `reg` at the table's index addition.
    virtual void emit_jump_table_addend(const JumpTable& table, uint32_t reg) = 0;

    // The code up to emit_branch_end runs only when the condition holds. Branches do not nest.
    virtual void emit_branch_open(const BranchCondition& condition, const DecodedInstruction& instr) = 0;
    virtual void emit_branch_end() = 0;

    // Indirect jump through the table; `reg` holds the address of the selected entry (its copy
    // from emit_jump_register_copy when one was made for this jump).
    virtual void emit_switch(const Context& context, const JumpTable& table, uint32_t reg) = 0;
    virtual void emit_case(uint32_t case_index, std::string_view target_label) = 0;
    virtual void emit_switch_default(uint32_t jump_vram, uint32_t table_vram) = 0;
    virtual void emit_switch_end() = 0;

    // Runs the function's return hook, if any, and returns to the caller.
    virtual void emit_return(const Context& context, std::size_t function_index) = 0;

    virtual void emit_fr_check(uint32_t fpr) = 0;
    virtual void emit_nan_check(uint32_t fpr, bool is_double) = 0;

    // reg := the coprocessor-0 Status register; nothing for register 0.
    virtual void emit_status_read(uint32_t reg) = 0;
    virtual void emit_status_write(uint32_t reg) = 0;
    // reg := the FPU control word; nothing for register 0.
    virtual void emit_get_cop1_cs(uint32_t reg) = 0;
    virtual void emit_set_cop1_cs(uint32_t reg) = 0;

    // mult, multu, div, divu, dmult, dmultu, ddiv or ddivu into hi and lo.
    virtual void emit_mul_div(mips::InstrId instruction, uint32_t reg1, uint32_t reg2) = 0;
    virtual void emit_syscall(uint32_t instr_vram) = 0;
    virtual void emit_break(uint32_t instr_vram) = 0;
    // A jump to its own address: the guest's idle loop.
    virtual void emit_pause_self() = 0;
    virtual void emit_event_trigger(uint32_t event_index) = 0;
    virtual void emit_comment(std::string_view comment) = 0;

    // Whether the generator keeps comments and the translator's own text (indentation, hook
    // texts) in the output stream; a generator of machine code does not, and the translator
    // then spends nothing on them.
    virtual bool writes_text() const { return true; }
};

} // namespace N64Plixo
