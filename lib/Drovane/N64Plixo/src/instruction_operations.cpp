/*
 * Turns one decoded MIPS instruction into calls on a generator. relocation_state first works out
 * which relocation applies, and its result goes into the operand record that the emitters read.
 * Instructions that need their own treatment are chosen by id, while the regular ones are rows in
 * the binary, unary and store tables, emitted after the checks those rows ask for. Text spacing
 * goes to the output stream next to the generator calls, and problems are reported on stderr and
 * through the return value.
 */
#include "instruction_operations.h"

#include <N64Plixo/operation_tables.h>

#include <fmt/core.h>

#include <cstdio>

namespace N64Plixo {
namespace {

using mips::InstrId;

constexpr uint32_t cop0_status_register = 12;
constexpr uint32_t fpu_control_status_register = 31;

void indent(std::ostream& output) {
    // The live generator's text goes to a stream with no buffer: skip formatting for it.
    if (output.rdbuf() != nullptr) {
        output << "    ";
    }
}

uint32_t float_register(OperandKind kind, const DecodedInstruction& record) {
    // Kinds that name no float register also end in the default branch and yield ft, so callers
    // must filter them out beforehand.
    switch (float_register_field(kind)) {
    case FloatRegisterField::fd:
        return record.fd;
    case FloatRegisterField::fs:
        return record.fs;
    default:
        return record.ft;
    }
}

void emit_nan_check_of(Generator& generator, OperandKind kind, const DecodedInstruction& record) {
    const auto value = static_cast<uint32_t>(kind);
    // The check relies on the numeric order of OperandKind: values 3 to 8 get a NaN check, and 6
    // to 8 pass true as its second argument. Reordering the enumeration would break this without a
    // compile error.
    if (value >= 3 && value <= 8) {
        generator.emit_nan_check(float_register(kind, record), value >= 6);
    }
}

uint16_t remapped_section(const Context& context, uint16_t section) {
    const auto it = context.section_index_remap.find(section);
    return it != context.section_index_remap.end() ? it->second : section;
}

} // namespace

RelocationState relocation_state(const Context& context, const Section& section, std::size_t reloc_index,
                                 uint32_t address) {
    RelocationState state;
    // Only one relocation is examined, so the caller has to move reloc_index along with the
    // address. With relocations at 0x100 and 0x108 and index 1, address 0x104 yields the empty
    // state and 0x108 yields the second relocation.
    if (reloc_index >= section.relocs.size() || section.relocs[reloc_index].address != address) {
        return state;
    }
    const Reloc& reloc = section.relocs[reloc_index];
    state.has_reloc = true;
    if (!reloc.reference) {
        // A special section value is never a section of the context, so it counts as fixed.
        const bool relocatable = reloc.target_section != absolute_section &&
                                 reloc.target_section < context.sections.size() &&
                                 context.sections[reloc.target_section].relocatable;
        // A fixed target still sets has_reloc but leaves the type at R_MIPS_NONE, so has_reloc
        // alone does not mean that the immediate will be replaced.
        if (relocatable) {
            state.reloc_type = reloc.type;
            state.reloc_offset = reloc.target_section_offset;
            state.reloc_section = remapped_section(context, reloc.target_section);
        } else {
            // Fixed target: the instruction keeps its own immediate.
            state.reloc_section = reloc.target_section;
        }
        return state;
    }
    state.reloc_type = reloc.type;
    state.reloc_offset = reloc.target_section_offset;
    const auto type = static_cast<uint8_t>(reloc.type);
    // Only types 4 to 6 carry a symbol. For other types reloc_symbol stays no_reloc_symbol, and
    // operand_record then does not mark the operand as a reference.
    if (type >= 4 && type <= 6) {
        state.reloc_symbol = reloc.symbol_index == no_symbol ? no_reloc_symbol : reloc.symbol_index;
        const uint16_t target = reloc.target_section;
        // Event and import sections are special values rather than indexes into
        // reference_sections, so they are tested first. The bounds test must come before the
        // lookup, and a section outside the list counts as fixed.
        const bool keeps_relocation = target == event_section || target == import_section ||
                                      context.references_relocatable ||
                                      (target != absolute_section && target < context.reference_sections.size() &&
                                       context.reference_sections[target].relocatable);
        // When the target is fixed, types 5 and 6 lose both relocation and symbol, leaving the
        // instruction its own immediate. Type 4 keeps both, so the symbol can still be identified.
        if (!keeps_relocation && type != 4) {
            state.reloc_type = RelocType::R_MIPS_NONE;
            state.reloc_symbol = no_reloc_symbol;
        }
    }
    state.reloc_section = remapped_section(context, reloc.target_section);
    return state;
}

void emit_fr_check_of(Generator& generator, OperandKind kind, const DecodedInstruction& record) {
    // This filter is what keeps float_register from answering ft for an operand that is no float
    // register.
    if (float_register_field(kind) != FloatRegisterField::none) {
        generator.emit_fr_check(float_register(kind, record));
    }
}

// Returns handled once the instruction is dealt with, failed after printing why it cannot be
// translated, and not_handled, with nothing emitted, for ids outside this switch.
StepResult emit_special_instruction(Generator& generator, std::ostream& output, const Context& context,
                                    std::size_t function_index, std::span<const JumpTable> jump_tables,
                                    mips::InstrId id, const mips::Instruction& instr,
                                    const DecodedInstruction& record) {
    switch (id) {
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
        indent(output);
        generator.emit_mul_div(id, record.rs, record.rt);
        return StepResult::handled;
    case InstrId::add:
    case InstrId::addu:
        // Records of one table reached by several jumps share the index addition; each
        // jump's switch reads its own copy of the offset.
        for (const JumpTable& table : jump_tables) {
            if (table.addu_vram == instr.vram()) {
                indent(output);
                generator.emit_jump_table_addend(table, table.addend_reg);
            }
        }
        return StepResult::handled;
    // The translated function returns right after the system call, so code following it in the
    // same function is not reached by falling through.
    case InstrId::syscall:
        indent(output);
        generator.emit_syscall(instr.vram());
        indent(output);
        generator.emit_return(context, function_index);
        return StepResult::handled;
    case InstrId::break_:
        indent(output);
        generator.emit_break(instr.vram());
        return StepResult::handled;
    case InstrId::nop:
        output << "\n";
        return StepResult::handled;
    case InstrId::mfc0:
        // Status is the only coprocessor 0 register translated. Others stop with an error, since
        // going on would leave rt with a stale value.
        if (instr.cop0_reg() != cop0_status_register) {
            fmt::print(stderr, "Unhandled cop0 register in mfc0: {}\n", instr.cop0_reg());
            return StepResult::failed;
        }
        indent(output);
        generator.emit_status_read(record.rt);
        return StepResult::handled;
    case InstrId::mtc0:
        if (instr.cop0_reg() != cop0_status_register) {
            fmt::print(stderr, "Unhandled cop0 register in mtc0: {}\n", instr.cop0_reg());
            return StepResult::failed;
        }
        indent(output);
        generator.emit_status_write(record.rt);
        return StepResult::handled;
    case InstrId::cfc1:
        // Register 31 holds the FPU's rounding mode and condition flag; reads of another control
        // register are refused.
        if (record.cop1cs != fpu_control_status_register) {
            fmt::print(stderr, "Invalid FP control register for cfc1: {}\n", record.cop1cs);
            return StepResult::failed;
        }
        indent(output);
        generator.emit_get_cop1_cs(record.rt);
        return StepResult::handled;
    case InstrId::ctc1:
        if (record.cop1cs != fpu_control_status_register) {
            fmt::print(stderr, "Invalid FP control register for ctc1: {}\n", record.cop1cs);
            return StepResult::failed;
        }
        indent(output);
        generator.emit_set_cop1_cs(record.rt);
        return StepResult::handled;
    default:
        return StepResult::not_handled;
    }
}

// Tries the binary, unary and store tables in turn and emits the first row found. Checks go out
// before the operation, so they see the registers as they were before it writes its result.
bool emit_table_operation_in_full(Generator& generator, std::ostream& output, mips::InstrId id,
                                  const DecodedInstruction& record) {
    if (const BinaryOperation* row = binary_operation_table.find(id)) {
        indent(output);
        // The output register is checked as well as the inputs, because the FR mode also governs
        // which registers a result may be written to.
        if (row->check_fr) {
            emit_fr_check_of(generator, row->output, record);
            emit_fr_check_of(generator, row->operands.kind1, record);
            emit_fr_check_of(generator, row->operands.kind2, record);
        }
        if (row->check_nan) {
            emit_nan_check_of(generator, row->operands.kind1, record);
            emit_nan_check_of(generator, row->operands.kind2, record);
            // The NaN checks end their line here, and the operation starts on a fresh, indented
            // one. On a stream without a buffer these writes do nothing.
            output << "\n";
            indent(output);
        }
        generator.emit_binary_operation(*row, record);
        return true;
    }
    if (const UnaryOperation* row = unary_operation_table.find(id)) {
        indent(output);
        if (row->check_fr) {
            emit_fr_check_of(generator, row->output, record);
            emit_fr_check_of(generator, row->input, record);
        }
        if (row->check_nan) {
            emit_nan_check_of(generator, row->input, record);
            output << "\n";
            indent(output);
        }
        generator.emit_unary_operation(*row, record);
        return true;
    }
    if (const StoreOperation* row = store_operation_table.find(id)) {
        indent(output);
        // SDC1 is the one store that gets an FR check, made on the register being stored.
        if (row->op == StoreOpKind::SDC1) {
            emit_fr_check_of(generator, row->value, record);
        }
        generator.emit_store_operation(*row, record);
        return true;
    }
    return false;
}

void report_unhandled_instruction(mips::InstrId id) {
    fmt::print(stderr, "Unhandled instruction: {}\n", mips::mnemonic(id));
}

} // namespace N64Plixo
