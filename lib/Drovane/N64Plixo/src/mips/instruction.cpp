/*
 * Answers questions about a decoded MIPS instruction and renders it as disassembly text. The id
 * chosen at construction is the key to everything: the predicates and the operand list look it up
 * through instr_info(), while register numbers and immediates come from the instruction word.
 * Rendering walks the operand list in table order and calls branch_target() for branch and jump
 * operands, so the address given at construction must be right for printed targets to be right.
 */
#include <N64Plixo/mips/instruction.h>

#include "mips/instr_info.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

namespace N64Plixo::mips {
namespace {

constexpr std::array<std::string_view, 32> gpr_names = {
    "$zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3", "$t0", "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7",
    "$s0",   "$s1", "$s2", "$s3", "$s4", "$s5", "$s6", "$s7", "$t8", "$t9", "$k0", "$k1", "$gp", "$sp", "$fp", "$ra",
};

// "-0x18" / "0x18": how signed immediates and offsets read in a disassembly.
void append_signed_hex(std::string& out, int32_t value) {
    if (value < 0) {
        // Widened before negating because -INT32_MIN does not fit in 32 bits; that value prints as
        // -0x80000000.
        fmt::format_to(std::back_inserter(out), "-0x{:X}", -static_cast<int64_t>(value));
    } else {
        fmt::format_to(std::back_inserter(out), "0x{:X}", value);
    }
}

} // namespace

std::string_view gpr_name(uint32_t reg) noexcept {
    // The mask keeps the index inside the 32 names, so 33 reads as register 1, $at.
    return gpr_names[reg & 31];
}

// The pseudo-instruction forms are read once, here, and settle the id; changing them later does
// not alter an existing instruction.
Instruction::Instruction(uint32_t word, uint32_t vram) noexcept : Instruction(word, vram, pseudo_instructions()) {}


bool Instruction::is_branch() const noexcept {
    return (instr_info(id_).flags & instr_flag::branch) != 0;
}
bool Instruction::is_jump() const noexcept {
    return (instr_info(id_).flags & instr_flag::jump) != 0;
}
bool Instruction::does_link() const noexcept {
    return (instr_info(id_).flags & instr_flag::link) != 0;
}
bool Instruction::is_branch_likely() const noexcept {
    return (instr_info(id_).flags & instr_flag::likely) != 0;
}
bool Instruction::modifies_rd() const noexcept {
    return (instr_info(id_).flags & instr_flag::modifies_rd) != 0;
}
bool Instruction::modifies_rt() const noexcept {
    return (instr_info(id_).flags & instr_flag::modifies_rt) != 0;
}
bool Instruction::has_jump_field() const noexcept {
    return (instr_info(id_).flags & instr_flag::jump_field) != 0;
}

uint32_t Instruction::branch_target() const noexcept {
    if (has_jump_field()) {
        if (vram_ == 0) {
            // With address 0 there is no region to take, so the top bits are fixed at 0x8: a field
            // of 0x100 gives 0x80000400.
            return 0x80000000 | (jump_field() << 2);
        }
        // The top four bits come from the delay slot's address, not the jump's own. A jump at
        // 0x8FFFFFFC with field 0x100 therefore goes to 0x90000400.
        return ((vram_ + 4) & 0xF0000000) | (jump_field() << 2);
    }
    if (is_branch()) {
        // The offset counts words from the delay slot. It is multiplied while signed and then
        // wraps as unsigned, so -1 at 0x80001000 gives 0x80001004 - 4, the branch itself.
        return vram_ + 4 + static_cast<uint32_t>(imm_s16() * 4);
    }
    // Zero means that the id has neither a jump field nor a relative offset.
    return 0;
}

std::span<const OperandType> Instruction::operands() const noexcept {
    const InstrInfo& info = instr_info(id_);
    // The span points into the table entry instead of copying it, cut to the operands in use.
    return std::span<const OperandType>(info.operands.data(), info.operand_count);
}

// A non-empty immediate replaces the number printed for an immediate, a memory offset or a branch
// or jump target; registers and codes still come from the word.
std::string Instruction::text(std::string_view immediate) const {
    std::string out(mnemonic());
    if (id_ == InstrId::invalid) {
        // An undecodable word has no operand layout to follow, so the whole word is shown and
        // immediate is ignored.
        fmt::format_to(std::back_inserter(out), " 0x{:08X}", word_);
        return out;
    }
    bool first = true;
    for (const OperandType operand : operands()) {
        // Codes that are zero are not shown at all, separator included.
        if ((operand == OperandType::code && code() == 0) || (operand == OperandType::trap_code && trap_code() == 0)) {
            continue;
        }
        // Chosen after the skip above, so a hidden zero code never leaves a stray comma before the
        // next operand.
        out += first ? " " : ", ";
        first = false;
        switch (operand) {
        case OperandType::rs:
            out += gpr_name(rs());
            break;
        case OperandType::rt:
            out += gpr_name(rt());
            break;
        case OperandType::rd:
            out += gpr_name(rd());
            break;
        case OperandType::sa:
            fmt::format_to(std::back_inserter(out), "{}", sa());
            break;
        case OperandType::fs:
            fmt::format_to(std::back_inserter(out), "$f{}", fs());
            break;
        case OperandType::ft:
            fmt::format_to(std::back_inserter(out), "$f{}", ft());
            break;
        case OperandType::fd:
            fmt::format_to(std::back_inserter(out), "$f{}", fd());
            break;
        case OperandType::cop0_reg:
            fmt::format_to(std::back_inserter(out), "${}", cop0_reg());
            break;
        case OperandType::cop1_cs:
            fmt::format_to(std::back_inserter(out), "${}", cop1_cs());
            break;
        case OperandType::imm_s16:
            if (immediate.empty()) {
                append_signed_hex(out, imm_s16());
            } else {
                out += immediate;
            }
            break;
        case OperandType::imm_u16:
            if (immediate.empty()) {
                // Printed without a sign: the bits 0xFFFF read 0xFFFF here but -0x1 as imm_s16.
                fmt::format_to(std::back_inserter(out), "0x{:X}", imm16());
            } else {
                out += immediate;
            }
            break;
        case OperandType::mem:
            if (immediate.empty()) {
                append_signed_hex(out, imm_s16());
            } else {
                out += immediate;
            }
            // Added in both cases, so a replacement of %lo(x) with base 29 reads %lo(x)($sp).
            fmt::format_to(std::back_inserter(out), "({})", gpr_name(rs()));
            break;
        case OperandType::branch:
        case OperandType::jump:
            if (immediate.empty()) {
                fmt::format_to(std::back_inserter(out), "0x{:08X}", branch_target());
            } else {
                out += immediate;
            }
            break;
        case OperandType::code:
            fmt::format_to(std::back_inserter(out), "0x{:X}", code());
            break;
        case OperandType::trap_code:
            fmt::format_to(std::back_inserter(out), "0x{:X}", trap_code());
            break;
        case OperandType::cache_op:
            fmt::format_to(std::back_inserter(out), "0x{:X}", cache_op());
            break;
        }
    }
    return out;
}

} // namespace N64Plixo::mips
