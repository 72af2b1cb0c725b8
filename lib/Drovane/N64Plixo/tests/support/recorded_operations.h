// Operations a test hands the live generator directly, as the translator would.
#pragma once

#include <N64Plixo/context.h>
#include <N64Plixo/generator.h>

#include <cstdint>

namespace N64Plixo::test {

// out := a + b, 32 bits.
inline BinaryOperation add32(OperandKind out, OperandKind a, OperandKind b) {
    return {BinaryOpKind::ADD32, out, {UnaryOpKind::NONE, UnaryOpKind::NONE, a, b}, false, false};
}

inline DecodedInstruction rd_rs_rt(uint32_t rd, uint32_t rs, uint32_t rt, uint16_t imm = 0) {
    DecodedInstruction instr;
    instr.rd = rd;
    instr.rs = rs;
    instr.rt = rt;
    instr.imm16 = imm;
    return instr;
}

} // namespace N64Plixo::test
