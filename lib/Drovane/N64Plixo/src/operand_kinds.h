// What an operand kind names, for the native-code generator and its register cache.
#pragma once

#include <N64Plixo/operations.h>

#include <cstdint>

namespace N64Plixo {

inline bool is_gpr(OperandKind kind) {
    return kind == OperandKind::Rd || kind == OperandKind::Rs || kind == OperandKind::Rt;
}

// The integer register of an Rd, Rs or Rt kind.
inline uint32_t gpr_number(OperandKind kind, const DecodedInstruction& instr) {
    return kind == OperandKind::Rd ? instr.rd : kind == OperandKind::Rs ? instr.rs : instr.rt;
}

// A floating-point register as a 32-bit word (through f_odd for an odd register).
inline bool is_u32l(OperandKind kind) {
    return kind == OperandKind::FdU32L || kind == OperandKind::FsU32L || kind == OperandKind::FtU32L;
}

// A single-precision view, which is the low word of its slot.
inline bool is_float_view(OperandKind kind) {
    return kind == OperandKind::FdFloat || kind == OperandKind::FsFloat || kind == OperandKind::FtFloat;
}

// The floating-point register an operand kind names, or 32 for none.
inline uint32_t fpr_number(OperandKind kind, const DecodedInstruction& instr) {
    switch (kind) {
    case OperandKind::FdFloat:
    case OperandKind::FdDouble:
    case OperandKind::FdU32L:
    case OperandKind::FdU64:
        return instr.fd;
    case OperandKind::FsFloat:
    case OperandKind::FsDouble:
    case OperandKind::FsU32L:
    case OperandKind::FsU64:
        return instr.fs;
    case OperandKind::FtFloat:
    case OperandKind::FtDouble:
    case OperandKind::FtU32L:
    case OperandKind::FtU64:
        return instr.ft;
    default:
        return 32;
    }
}

// Loads of guest memory, the unaligned ones included.
inline bool is_load(BinaryOpKind op) {
    return op >= BinaryOpKind::LD && op <= BinaryOpKind::do_lwr;
}

} // namespace N64Plixo
