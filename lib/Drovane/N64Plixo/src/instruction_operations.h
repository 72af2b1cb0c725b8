// What one instruction turns into by itself: its relocation, its operand record, the
// instructions translated by name, and the lookups in the operation tables.
#pragma once

#include <N64Plixo/context.h>
#include <N64Plixo/generator.h>
#include <N64Plixo/jump_table.h>
#include <N64Plixo/mips/instruction.h>
#include <N64Plixo/operation_tables.h>
#include <N64Plixo/operations.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>

namespace N64Plixo {

inline constexpr std::size_t no_reloc_symbol = std::numeric_limits<std::size_t>::max();

struct RelocationState {
    bool has_reloc = false;
    RelocType reloc_type = RelocType::R_MIPS_NONE;
    uint32_t reloc_section = 0;
    uint32_t reloc_offset = 0;
    std::size_t reloc_symbol = no_reloc_symbol;
};

// The relocation that applies to the instruction at `address`, looking only at the section's
// relocation number `reloc_index`.
RelocationState relocation_state(const Context& context, const Section& section, std::size_t reloc_index,
                                 uint32_t address);

// Inline: made for every instruction translated.
inline DecodedInstruction operand_record(const mips::Instruction& instr, const RelocationState& reloc,
                                         bool tag_reference_relocs) {
    DecodedInstruction record;
    record.rd = instr.rd();
    record.rs = instr.rs();
    record.rt = instr.rt();
    record.sa = instr.sa();
    record.fd = instr.fd();
    record.fs = instr.fs();
    record.ft = instr.ft();
    record.cop1cs = instr.cop1_cs();
    record.imm16 = instr.imm16();
    record.reloc_reference = tag_reference_relocs && reloc.reloc_symbol != no_reloc_symbol;
    record.reloc_type = reloc.reloc_type;
    record.reloc_section = reloc.reloc_section;
    record.reloc_offset = reloc.reloc_offset;
    return record;
}

enum class StepResult { not_handled, handled, failed };

// mult/div family, add/addu at a jump table's index addition, syscall, break, nop, the
// Status register and the FPU control register.
StepResult emit_special_instruction(Generator& generator, std::ostream& output, const Context& context,
                                    std::size_t function_index, std::span<const JumpTable> jump_tables,
                                    mips::InstrId id, const mips::Instruction& instr, const DecodedInstruction& record);

// Looks the instruction up in the binary, unary and store tables (the branch table belongs
// to the control transfers) and emits what it finds, with its FR and NaN checks. True when a
// table covered it.
bool emit_table_operation_in_full(Generator& generator, std::ostream& output, mips::InstrId id,
                                  const DecodedInstruction& record);
// The same; inline for the common cases, rows without checks when no text is written (an
// instruction is in one table at most).
inline bool emit_table_operation(Generator& generator, std::ostream& output, mips::InstrId id,
                                 const DecodedInstruction& record) {
    if (output.rdbuf() == nullptr) {
        if (const BinaryOperation* row = binary_operation_table.find(id)) {
            if (!row->check_fr && !row->check_nan) {
                generator.emit_binary_operation(*row, record);
                return true;
            }
        } else if (const StoreOperation* store = store_operation_table.find(id);
                   store != nullptr && store->op != StoreOpKind::SDC1) {
            generator.emit_store_operation(*store, record);
            return true;
        }
    }
    return emit_table_operation_in_full(generator, output, id, record);
}

// The message for an instruction nothing translated.
void report_unhandled_instruction(mips::InstrId id);

// An FR-mode check of the register an operand kind names (nothing for other kinds).
void emit_fr_check_of(Generator& generator, OperandKind kind, const DecodedInstruction& record);

} // namespace N64Plixo
