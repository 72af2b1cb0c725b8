// One decoded VR4300 instruction: its id, its fields, what it does to control flow and to
// registers, and its assembler text.
#pragma once

#include <N64Plixo/mips/instr_id.h>
#include <N64Plixo/mips/pseudo_instructions.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace N64Plixo::mips {

// An operand as it appears in the instruction's text, in text order.
enum class OperandType : uint8_t {
    rs,        // integer register, bits 21-25
    rt,        // integer register, bits 16-20
    rd,        // integer register, bits 11-15
    sa,        // shift amount, bits 6-10
    fs,        // float register, bits 11-15
    ft,        // float register, bits 16-20
    fd,        // float register, bits 6-10
    cop0_reg,  // coprocessor-0 register, bits 11-15
    cop1_cs,   // FPU control register, bits 11-15
    imm_s16,   // 16-bit immediate, sign-extended
    imm_u16,   // 16-bit immediate, zero-extended
    mem,       // 16-bit signed offset and base register rs: "offset(base)"
    branch,    // branch target: address + 4 + 4 * signed offset
    jump,      // jump target: 26-bit field in the current 256 MiB region
    code,      // syscall/break code, bits 6-25 (shown only when non-zero)
    trap_code, // trap code, bits 6-15 (shown only when non-zero)
    cache_op,  // cache operation, bits 16-20
};

// "$zero", "$at", ... "$ra".
std::string_view gpr_name(uint32_t reg) noexcept;

class Instruction {
public:
    // Decodes `word` (host order) at guest address `vram` with the process-wide pseudo switches.
    Instruction(uint32_t word, uint32_t vram) noexcept;
    Instruction(uint32_t word, uint32_t vram, const PseudoInstructions& forms) noexcept;

    InstrId id() const noexcept { return id_; }
    uint32_t word() const noexcept { return word_; }
    uint32_t vram() const noexcept { return vram_; }
    bool is_valid() const noexcept { return id_ != InstrId::invalid; }

    uint32_t rs() const noexcept { return (word_ >> 21) & 31; }
    uint32_t rt() const noexcept { return (word_ >> 16) & 31; }
    uint32_t rd() const noexcept { return (word_ >> 11) & 31; }
    uint32_t sa() const noexcept { return (word_ >> 6) & 31; }
    uint32_t fs() const noexcept { return (word_ >> 11) & 31; }
    uint32_t ft() const noexcept { return (word_ >> 16) & 31; }
    uint32_t fd() const noexcept { return (word_ >> 6) & 31; }
    uint32_t cop0_reg() const noexcept { return (word_ >> 11) & 31; }
    uint32_t cop1_cs() const noexcept { return (word_ >> 11) & 31; }
    uint16_t imm16() const noexcept { return static_cast<uint16_t>(word_); }
    int32_t imm_s16() const noexcept { return static_cast<int16_t>(word_); }
    uint32_t jump_field() const noexcept { return word_ & 0x03FFFFFF; }
    uint32_t code() const noexcept { return (word_ >> 6) & 0xFFFFF; }
    uint32_t trap_code() const noexcept { return (word_ >> 6) & 0x3FF; }
    uint32_t cache_op() const noexcept { return (word_ >> 16) & 31; }

    // Conditional branches with their likely and linking forms, the FPU branches and the
    // pseudo forms b, beqz, bnez and bal; not j, jal, jr or jalr.
    bool is_branch() const noexcept;
    // j, jal, jr, jalr.
    bool is_jump() const noexcept;
    // Writes the return address: jal, jalr, the linking branches and bal.
    bool does_link() const noexcept;
    // The delay slot runs only when the branch is taken.
    bool is_branch_likely() const noexcept;
    // The instruction writes the integer register named by its rd / rt field.
    bool modifies_rd() const noexcept;
    bool modifies_rt() const noexcept;
    // j and jal: the target comes from the 26-bit field.
    bool has_jump_field() const noexcept;

    // The target of a jump with a 26-bit field (0x80000000 | field * 4 at address 0, since
    // code at 0 is a KSEG0 image placed without its address) or of a branch; 0 otherwise.
    uint32_t branch_target() const noexcept;

    std::string_view mnemonic() const noexcept { return mips::mnemonic(id_); }
    std::span<const OperandType> operands() const noexcept;

    // "addiu $sp, $sp, -0x18". A non-empty `immediate` replaces the text of the immediate,
    // offset, branch target or jump target operand.
    std::string text(std::string_view immediate = {}) const;

private:
    uint32_t word_;
    uint32_t vram_;
    InstrId id_;
};

// The instruction that `word` encodes, with the given pseudo switches applied.
InstrId decode_instr_id(uint32_t word, const PseudoInstructions& forms) noexcept;

} // namespace N64Plixo::mips
