// The vocabulary in which the translator describes one MIPS instruction to a generator:
// operand kinds, operation kinds, and the records the operation tables are written in.
#pragma once

#include <cstdint>

namespace N64Plixo {

// A register view or constant that an operation reads or writes. Register numbers come from
// the DecodedInstruction field the kind names.
enum class OperandKind : uint32_t {
    Rd = 0,          // integer register rd (64-bit); register 0 reads as 0
    Rs = 1,          // integer register rs
    Rt = 2,          // integer register rt
    FdFloat = 3,     // float register fd, single view
    FsFloat = 4,     // fs, single view
    FtFloat = 5,     // ft, single view
    FdDouble = 6,    // fd, double view
    FsDouble = 7,    // fs, double view
    FtDouble = 8,    // ft, double view
    FdU32L = 9,      // fd as a 32-bit word (odd registers through f_odd)
    FsU32L = 10,     // fs as a 32-bit word
    FtU32L = 11,     // ft as a 32-bit word
    FdReserved = 12, // no operand: no generator supports it
    FsReserved = 13,
    FtReserved = 14,
    FdU64 = 15,  // fd, all 64 bits
    FsU64 = 16,  // fs, all 64 bits
    FtU64 = 17,  // ft, all 64 bits
    ImmU16 = 18, // the immediate, zero-extended
    ImmS16 = 19, // the immediate, sign-extended
    Sa = 20,     // the shift amount
    Sa32 = 21,   // the shift amount + 32
    Cop1cs = 22, // the function's FPU condition bit (0 or 1)
    Hi = 23,     // the function's hi register
    Lo = 24,     // the function's lo register
    Zero = 25,   // the constant 0
};

// Which float register field a kind names, if any (the groups used by the FR-mode checks).
enum class FloatRegisterField { none, fd, fs, ft };

constexpr FloatRegisterField float_register_field(OperandKind kind) noexcept {
    const auto value = static_cast<uint32_t>(kind);
    if (value < 3 || value > 17) {
        return FloatRegisterField::none;
    }
    switch (value % 3) {
    case 0:
        return FloatRegisterField::fd;
    case 1:
        return FloatRegisterField::fs;
    default:
        return FloatRegisterField::ft;
    }
}

// A unary operation, or the wrap applied to an operand of a binary operation or branch.
enum class UnaryOpKind : uint32_t {
    NONE = 0,       // x unchanged
    S32 = 1,        // low 32 bits, sign-extended
    U32 = 2,        // low 32 bits, zero-extended (wrap only)
    SIGNED = 3,     // x as signed 64-bit; makes a comparison signed (wrap only)
    UNSIGNED = 4,   // x as unsigned 64-bit (wrap only)
    LUI = 5,        // the immediate shifted left 16, low 32 bits sign-extended
    MASK5 = 6,      // x AND 31 (wrap only)
    MASK6 = 7,      // x AND 63 (wrap only)
    CAST_INT32 = 8, // low 32 bits, sign-extended
    NEG_S = 9,
    NEG_D = 10,
    ABS_S = 11,
    ABS_D = 12,
    SQRT_S = 13,
    SQRT_D = 14,
    CVT_S_W = 15,
    CVT_W_S = 16, // in the current rounding mode
    CVT_D_W = 17,
    CVT_W_D = 18, // in the current rounding mode
    CVT_D_S = 19,
    CVT_S_D = 20,
    CVT_D_L = 21,
    CVT_L_D = 22, // in the current rounding mode
    CVT_S_L = 23,
    CVT_L_S = 24, // in the current rounding mode
    TRUNC_W_S = 25,
    TRUNC_W_D = 26,
    TRUNC_L_S = 27,
    TRUNC_L_D = 28,
    ROUND_W_S = 29, // nearest, halves away from zero (C lround); the tables use ROUND_EVEN_*
    ROUND_W_D = 30,
    ROUND_L_S = 31,
    ROUND_L_D = 32,
    CEIL_W_S = 33,
    CEIL_W_D = 34,
    CEIL_L_S = 35,
    CEIL_L_D = 36,
    FLOOR_W_S = 37,
    FLOOR_W_D = 38,
    FLOOR_L_S = 39,
    FLOOR_L_D = 40,
    // The MIPS round.w and round.l conversions: nearest with halves to even, whatever the
    // current rounding mode (the VR4300 rounds 2.5 to 2 and -3.5 to -4).
    ROUND_EVEN_W_S = 41,
    ROUND_EVEN_W_D = 42,
    ROUND_EVEN_L_S = 43,
    ROUND_EVEN_L_D = 44,
};

// Operations of two operands (after their wraps). Integer operations are 64-bit unless the
// name ends in 32, whose result is the low 32 bits sign-extended.
enum class BinaryOpKind : uint32_t {
    ADD32 = 0,
    SUB32 = 1,
    ADD64 = 2,
    SUB64 = 3,
    ADD_S = 4,
    ADD_D = 5,
    SUB_S = 6,
    SUB_D = 7,
    MUL_S = 8,
    MUL_D = 9,
    DIV_S = 10,
    DIV_D = 11,
    AND = 12,
    OR = 13,
    NOR = 14,
    XOR = 15,
    SLL32 = 16,
    SLL64 = 17,
    SRL32 = 18,
    SRL64 = 19,
    SRA32 = 20,
    SRA64 = 21,
    EQ = 22, // 22-27 compare 64 bits; signed when operand 1's wrap is SIGNED
    NE = 23,
    LT = 24,
    LE = 25,
    GT = 26,
    GE = 27,
    EQ_S = 28, // 28-33 are false when either operand is a NaN
    LT_S = 29,
    LE_S = 30,
    EQ_D = 31,
    LT_D = 32,
    LE_D = 33,
    LD = 34, // 34-44 load from guest address a + b
    MEM_W = 35,
    MEM_WU = 36,
    MEM_H = 37,
    MEM_HU = 38,
    MEM_B = 39,
    MEM_BU = 40,
    do_ldl = 41, // 41-44 merge into the output's old value
    do_ldr = 42,
    do_lwl = 43,
    do_lwr = 44,
    ALWAYS_TRUE = 45,
    ALWAYS_FALSE = 46,
    // The unordered float compares: 1 when either operand is a NaN, else as named
    // (UN: never; UEQ: a = b; ULT: a < b; ULE: a <= b). c.un/c.ngle, c.ueq/c.ngl,
    // c.ult/c.nge and c.ule/c.ngt.
    UN_S = 47,
    UEQ_S = 48,
    ULT_S = 49,
    ULE_S = 50,
    UN_D = 51,
    UEQ_D = 52,
    ULT_D = 53,
    ULE_D = 54,
};

// Stores of a value to guest address rs + offset.
enum class StoreOpKind : uint32_t {
    SD = 0,
    SDL = 1,
    SDR = 2,
    SW = 3,
    SWL = 4,
    SWR = 5,
    SH = 6,
    SB = 7,
    SDC1 = 8, // as SD, the value a 64-bit float view
    SWC1 = 9, // as SW, the value a 32-bit float view
};

// ELF MIPS relocation numbers as the translator sees them.
enum class RelocType : uint8_t {
    R_MIPS_NONE = 0,
    R_MIPS_32 = 2,
    R_MIPS_26 = 4,
    R_MIPS_HI16 = 5,
    R_MIPS_LO16 = 6,
};

// Operand 1 is wrap1 applied to kind1, operand 2 wrap2 applied to kind2.
struct OperandPair {
    UnaryOpKind wrap1 = UnaryOpKind::NONE;
    UnaryOpKind wrap2 = UnaryOpKind::NONE;
    OperandKind kind1 = OperandKind::Zero;
    OperandKind kind2 = OperandKind::Zero;

    friend constexpr bool operator==(const OperandPair&, const OperandPair&) = default;
};

struct UnaryOperation {
    UnaryOpKind op;
    OperandKind output;
    OperandKind input;
    bool check_fr;
    bool check_nan;

    friend constexpr bool operator==(const UnaryOperation&, const UnaryOperation&) = default;
};

struct BinaryOperation {
    BinaryOpKind op;
    OperandKind output;
    OperandPair operands;
    bool check_fr;
    bool check_nan;

    friend constexpr bool operator==(const BinaryOperation&, const BinaryOperation&) = default;
};

struct BranchCondition {
    BinaryOpKind op; // one of EQ ... GE
    OperandPair operands;
    bool link;
    bool likely;

    friend constexpr bool operator==(const BranchCondition&, const BranchCondition&) = default;
};

struct StoreOperation {
    StoreOpKind op;
    OperandKind value;

    friend constexpr bool operator==(const StoreOperation&, const StoreOperation&) = default;
};

// The fields of one instruction as the generator's operations receive them. With reloc_type
// HI16 or LO16 the immediate stands for that half of the relocated address (the current
// address of reloc_section plus reloc_offset) instead of imm16.
struct DecodedInstruction {
    uint32_t rd = 0;
    uint32_t rs = 0;
    uint32_t rt = 0;
    uint32_t sa = 0;
    uint32_t fd = 0;
    uint32_t fs = 0;
    uint32_t ft = 0;
    uint32_t cop1cs = 0; // FPU control register number
    uint16_t imm16 = 0;
    bool reloc_reference = false; // the section is one of the base game's, not the batch's own
    RelocType reloc_type = RelocType::R_MIPS_NONE;
    uint32_t reloc_section = 0;
    uint32_t reloc_offset = 0;
};

} // namespace N64Plixo
