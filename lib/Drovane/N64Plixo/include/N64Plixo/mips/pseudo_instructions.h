// Which pseudo-instruction forms the decoder reports in place of the instruction beneath.
//
// The operation tables are keyed by the real instructions, so the translator switches most
// forms off once at start-up; b (beq $zero, $zero) and negu (subu rd, $zero, rt) stay on
// because the translator handles b itself and the tables carry a row for negu. The all-zero
// word decodes as nop whatever the switches say.
#pragma once

namespace N64Plixo::mips {

struct PseudoInstructions {
    bool pseudo_b = true;    // beq $zero, $zero, target -> b target
    bool pseudo_beqz = true; // beq rs, $zero, target -> beqz rs, target
    bool pseudo_bnez = true; // bne rs, $zero, target -> bnez rs, target
    bool pseudo_move = true; // or rd, rs, $zero -> move rd, rs
    bool pseudo_not = true;  // nor rd, rs, $zero -> not rd, rs
    bool pseudo_bal = true;  // bgezal $zero, target -> bal target
    bool pseudo_negu = true; // subu rd, $zero, rt -> negu rd, rt

    friend bool operator==(const PseudoInstructions&, const PseudoInstructions&) = default;
};

// The process-wide switches read by every Instruction built without explicit switches.
// Safe to read from any thread; meant to be set before translation starts.
PseudoInstructions pseudo_instructions() noexcept;
void set_pseudo_instructions(const PseudoInstructions& forms) noexcept;

} // namespace N64Plixo::mips

namespace N64Plixo {

// Start-up configuration of the decoder for translation: beqz, bnez, move, not and bal off;
// b and negu keep their current setting (on by default).
void disable_decoder_pseudo_instructions() noexcept;

} // namespace N64Plixo
