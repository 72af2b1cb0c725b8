/*
 * Maps MIPS instruction ids to short descriptions of what the instructions do, in four constexpr
 * tables: unary operations, binary operations, branch conditions and stores. Small builder
 * functions turn a row's columns into an id paired with a record, so the tables hold plain data
 * fixed at compile time. Loads sit among the binary operations, with base and offset as operands,
 * and floating-point compares do too, with the condition flag as output. The register cache reads
 * records of these same types to fold constants and to find which registers an operation reads and
 * writes, so a wrong operand kind in a row also upsets liveness and write-backs.
 */
#include <N64Plixo/operation_tables.h>

namespace N64Plixo {
namespace {

using I = mips::InstrId;
using enum OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;
using S = StoreOpKind;

// What these two words mean depends on the column: in unary and binary rows they are check_fr then
// check_nan, in branch rows link then likely. So "yes, no" is an FR check without a NaN check on
// mov_s, but a linking branch that is not likely on bgezal.
constexpr bool yes = true;
constexpr bool no = false;

// An input operand with its wrap; a bare OperandKind converts to the NONE wrap.
struct Wrapped {
    // Must stay implicit: rows pass a bare Rs or ImmS16 where the builders take a Wrapped, and
    // making this explicit would stop them compiling.
    constexpr Wrapped(OperandKind kind) : wrap(U::NONE), kind(kind) {}
    // Serves the braced pairs such as {U::MASK5, Rs}, wrap first. The two are different enum
    // types, so a swapped pair does not compile.
    constexpr Wrapped(UnaryOpKind wrap, OperandKind kind) : wrap(wrap), kind(kind) {}
    // Constant folding looks at the first operand's wrap alone, and only to choose signed or
    // unsigned comparison; shift amounts are masked there by the operation itself. sltiu shows the
    // effect: its immediate is sign-extended but compared unsigned, so 0xFFFF becomes 2^64 - 1 and
    // a register holding 5 gives 1.
    UnaryOpKind wrap;
    OperandKind kind;
};

// The output comes before the input, as in assembly. The output's kind decides how the register
// cache treats the write: FdDouble or FdU64 replaces the whole slot, while FdFloat or FdU32L
// replaces part of it, so the old value counts as read and the operation is never dropped as dead.
// In both this table and the binary one, a row that sets check_nan also sets check_fr.
constexpr UnaryOperationTable::Row unary(I id, U op, OperandKind output, OperandKind input, bool check_fr,
                                         bool check_nan) {
    // The fields are filled by position, and the last two are both bool, so swapping them would
    // compile and silently exchange the two checks.
    return {id, UnaryOperation{op, output, input, check_fr, check_nan}};
}

// Operand order carries meaning: a is the left side of a subtraction or compare and the value
// being shifted. Variable shifts therefore name Rt first and Rs second, the reverse of addu; sllv
// with rt = 3 and rs = 33 folds to 3 << (33 & 31) = 6. A row with a new load kind also needs that
// kind inside the range is_load tests, or effects_of would take it for a pure operation that may
// be removed when its result is unread.
constexpr BinaryOperationTable::Row binary(I id, B op, OperandKind output, Wrapped a, Wrapped b, bool check_fr,
                                           bool check_nan) {
    // OperandPair takes both wraps and then both kinds, not one operand after the other.
    // Exchanging a and b here would still compile and would reverse every subtraction, shift and
    // ordered compare.
    return {id, BinaryOperation{op, output, OperandPair{a.wrap, b.wrap, a.kind, b.kind}, check_fr, check_nan}};
}

// There is no output: the condition only decides whether the branch is taken. It uses the same
// operation kinds as the integer compares of the binary table, so slt and bltz share LT.
constexpr BranchConditionTable::Row branch(I id, B op, Wrapped a, Wrapped b, bool link, bool likely) {
    return {id, BranchCondition{op, OperandPair{a.wrap, b.wrap, a.kind, b.kind}, link, likely}};
}

// The value's kind is all that varies between rows, since effects_of adds the read of rs itself.
// For swc1 of an odd register, say f5, FtU32L names no cacheable entity: slots 4 and 5 both stay
// out of host registers and R1 is used as scratch. sdc1 of f5 names slot 5 directly.
constexpr StoreOperationTable::Row store(I id, S op, OperandKind value) {
    return {id, StoreOperation{op, value}};
}

} // namespace

// A 32-bit result must reach a 64-bit integer register sign-extended, hence CAST_INT32 on mfc1,
// while dmfc1 moves all 64 bits and needs no wrap. lui keeps its immediate unsigned because the
// LUI operation shifts and extends it: 0x8000 folds to 0xFFFFFFFF80000000. mtc1 and dmtc1 write
// the fs field, not fd.
constexpr UnaryOperationTable unary_operation_table{std::array{
    unary(I::lui, U::LUI, Rt, ImmU16, no, no),
    unary(I::mthi, U::NONE, Hi, Rs, no, no),
    unary(I::mtlo, U::NONE, Lo, Rs, no, no),
    unary(I::mfhi, U::NONE, Rd, Hi, no, no),
    unary(I::mflo, U::NONE, Rd, Lo, no, no),
    unary(I::mtc1, U::NONE, FsU32L, Rt, no, no),
    unary(I::mfc1, U::CAST_INT32, Rt, FsU32L, no, no),
    unary(I::dmtc1, U::NONE, FsU64, Rt, no, no),
    unary(I::dmfc1, U::NONE, Rt, FsU64, no, no),
    unary(I::mov_s, U::NONE, FdFloat, FsFloat, yes, no),
    unary(I::mov_d, U::NONE, FdDouble, FsDouble, yes, no),
    unary(I::neg_s, U::NEG_S, FdFloat, FsFloat, yes, yes),
    unary(I::neg_d, U::NEG_D, FdDouble, FsDouble, yes, yes),
    unary(I::abs_s, U::ABS_S, FdFloat, FsFloat, yes, yes),
    unary(I::abs_d, U::ABS_D, FdDouble, FsDouble, yes, yes),
    unary(I::sqrt_s, U::SQRT_S, FdFloat, FsFloat, yes, yes),
    unary(I::sqrt_d, U::SQRT_D, FdDouble, FsDouble, yes, yes),
    unary(I::cvt_s_w, U::CVT_S_W, FdFloat, FsU32L, yes, no),
    unary(I::cvt_w_s, U::CVT_W_S, FdU32L, FsFloat, yes, no),
    unary(I::cvt_d_w, U::CVT_D_W, FdDouble, FsU32L, yes, no),
    unary(I::cvt_w_d, U::CVT_W_D, FdU32L, FsDouble, yes, no),
    unary(I::cvt_d_s, U::CVT_D_S, FdDouble, FsFloat, yes, yes),
    unary(I::cvt_s_d, U::CVT_S_D, FdFloat, FsDouble, yes, yes),
    unary(I::cvt_d_l, U::CVT_D_L, FdDouble, FsU64, yes, no),
    unary(I::cvt_l_d, U::CVT_L_D, FdU64, FsDouble, yes, yes),
    unary(I::cvt_s_l, U::CVT_S_L, FdFloat, FsU64, yes, no),
    unary(I::cvt_l_s, U::CVT_L_S, FdU64, FsFloat, yes, yes),
    unary(I::trunc_w_s, U::TRUNC_W_S, FdU32L, FsFloat, yes, no),
    unary(I::trunc_w_d, U::TRUNC_W_D, FdU32L, FsDouble, yes, no),
    unary(I::round_w_s, U::ROUND_EVEN_W_S, FdU32L, FsFloat, yes, no),
    unary(I::round_w_d, U::ROUND_EVEN_W_D, FdU32L, FsDouble, yes, no),
    unary(I::ceil_w_s, U::CEIL_W_S, FdU32L, FsFloat, yes, no),
    unary(I::ceil_w_d, U::CEIL_W_D, FdU32L, FsDouble, yes, no),
    unary(I::floor_w_s, U::FLOOR_W_S, FdU32L, FsFloat, yes, no),
    unary(I::floor_w_d, U::FLOOR_W_D, FdU32L, FsDouble, yes, no),
}};

// negu is here because the decoder keeps that pseudo form (subu from $zero), so its
// operand 1 is always $zero.
constexpr BinaryOperationTable binary_operation_table{std::array{
    binary(I::addu, B::ADD32, Rd, Rs, Rt, no, no),
    binary(I::add, B::ADD32, Rd, Rs, Rt, no, no),
    binary(I::negu, B::SUB32, Rd, Rs, Rt, no, no),
    binary(I::subu, B::SUB32, Rd, Rs, Rt, no, no),
    binary(I::sub, B::SUB32, Rd, Rs, Rt, no, no),
    binary(I::daddu, B::ADD64, Rd, Rs, Rt, no, no),
    binary(I::dadd, B::ADD64, Rd, Rs, Rt, no, no),
    binary(I::dsubu, B::SUB64, Rd, Rs, Rt, no, no),
    binary(I::dsub, B::SUB64, Rd, Rs, Rt, no, no),
    binary(I::addi, B::ADD32, Rt, Rs, ImmS16, no, no),
    binary(I::addiu, B::ADD32, Rt, Rs, ImmS16, no, no),
    binary(I::daddi, B::ADD64, Rt, Rs, ImmS16, no, no),
    binary(I::daddiu, B::ADD64, Rt, Rs, ImmS16, no, no),
    binary(I::and_, B::AND, Rd, Rs, Rt, no, no),
    binary(I::or_, B::OR, Rd, Rs, Rt, no, no),
    binary(I::nor, B::NOR, Rd, Rs, Rt, no, no),
    binary(I::xor_, B::XOR, Rd, Rs, Rt, no, no),
    binary(I::andi, B::AND, Rt, Rs, ImmU16, no, no),
    binary(I::ori, B::OR, Rt, Rs, ImmU16, no, no),
    binary(I::xori, B::XOR, Rt, Rs, ImmU16, no, no),
    binary(I::sllv, B::SLL32, Rd, Rt, {U::MASK5, Rs}, no, no),
    binary(I::dsllv, B::SLL64, Rd, Rt, {U::MASK6, Rs}, no, no),
    binary(I::srlv, B::SRL32, Rd, {U::U32, Rt}, {U::MASK5, Rs}, no, no),
    binary(I::dsrlv, B::SRL64, Rd, {U::UNSIGNED, Rt}, {U::MASK6, Rs}, no, no),
    binary(I::srav, B::SRA32, Rd, {U::SIGNED, Rt}, {U::MASK5, Rs}, no, no),
    binary(I::dsrav, B::SRA64, Rd, {U::SIGNED, Rt}, {U::MASK6, Rs}, no, no),
    binary(I::sll, B::SLL32, Rd, Rt, Sa, no, no),
    binary(I::dsll, B::SLL64, Rd, Rt, Sa, no, no),
    binary(I::dsll32, B::SLL64, Rd, Rt, Sa32, no, no),
    binary(I::srl, B::SRL32, Rd, {U::U32, Rt}, Sa, no, no),
    binary(I::dsrl, B::SRL64, Rd, {U::UNSIGNED, Rt}, Sa, no, no),
    binary(I::dsrl32, B::SRL64, Rd, {U::UNSIGNED, Rt}, Sa32, no, no),
    binary(I::sra, B::SRA32, Rd, {U::SIGNED, Rt}, Sa, no, no),
    binary(I::dsra, B::SRA64, Rd, {U::SIGNED, Rt}, Sa, no, no),
    binary(I::dsra32, B::SRA64, Rd, {U::SIGNED, Rt}, Sa32, no, no),
    binary(I::slt, B::LT, Rd, {U::SIGNED, Rs}, {U::SIGNED, Rt}, no, no),
    binary(I::sltu, B::LT, Rd, {U::UNSIGNED, Rs}, {U::UNSIGNED, Rt}, no, no),
    binary(I::slti, B::LT, Rt, {U::SIGNED, Rs}, ImmS16, no, no),
    binary(I::sltiu, B::LT, Rt, {U::UNSIGNED, Rs}, ImmS16, no, no),
    binary(I::add_s, B::ADD_S, FdFloat, FsFloat, FtFloat, yes, yes),
    binary(I::add_d, B::ADD_D, FdDouble, FsDouble, FtDouble, yes, yes),
    binary(I::sub_s, B::SUB_S, FdFloat, FsFloat, FtFloat, yes, yes),
    binary(I::sub_d, B::SUB_D, FdDouble, FsDouble, FtDouble, yes, yes),
    binary(I::mul_s, B::MUL_S, FdFloat, FsFloat, FtFloat, yes, yes),
    binary(I::mul_d, B::MUL_D, FdDouble, FsDouble, FtDouble, yes, yes),
    binary(I::div_s, B::DIV_S, FdFloat, FsFloat, FtFloat, yes, yes),
    binary(I::div_d, B::DIV_D, FdDouble, FsDouble, FtDouble, yes, yes),
    // The signalling compares (c.sf, c.seq, c.lt, c.le, c.ngle, c.ngl, c.nge, c.ngt) give the
    // same condition as their quiet partners; the unordered ones are true for a NaN operand.
    binary(I::c_f_s, B::ALWAYS_FALSE, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_sf_s, B::ALWAYS_FALSE, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_un_s, B::UN_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_ngle_s, B::UN_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_eq_s, B::EQ_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_seq_s, B::EQ_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_ueq_s, B::UEQ_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_ngl_s, B::UEQ_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_olt_s, B::LT_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_lt_s, B::LT_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_ult_s, B::ULT_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_nge_s, B::ULT_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_ole_s, B::LE_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_le_s, B::LE_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_ule_s, B::ULE_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_ngt_s, B::ULE_S, Cop1cs, FsFloat, FtFloat, yes, no),
    binary(I::c_f_d, B::ALWAYS_FALSE, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_sf_d, B::ALWAYS_FALSE, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_un_d, B::UN_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_ngle_d, B::UN_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_eq_d, B::EQ_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_seq_d, B::EQ_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_ueq_d, B::UEQ_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_ngl_d, B::UEQ_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_olt_d, B::LT_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_lt_d, B::LT_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_ult_d, B::ULT_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_nge_d, B::ULT_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_ole_d, B::LE_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_le_d, B::LE_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_ule_d, B::ULE_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::c_ngt_d, B::ULE_D, Cop1cs, FsDouble, FtDouble, yes, no),
    binary(I::ld, B::LD, Rt, Rs, ImmS16, no, no),
    binary(I::lw, B::MEM_W, Rt, Rs, ImmS16, no, no),
    binary(I::lwu, B::MEM_WU, Rt, Rs, ImmS16, no, no),
    binary(I::lh, B::MEM_H, Rt, Rs, ImmS16, no, no),
    binary(I::lhu, B::MEM_HU, Rt, Rs, ImmS16, no, no),
    binary(I::lb, B::MEM_B, Rt, Rs, ImmS16, no, no),
    binary(I::lbu, B::MEM_BU, Rt, Rs, ImmS16, no, no),
    binary(I::ldl, B::do_ldl, Rt, Rs, ImmS16, no, no),
    binary(I::ldr, B::do_ldr, Rt, Rs, ImmS16, no, no),
    binary(I::lwl, B::do_lwl, Rt, Rs, ImmS16, no, no),
    binary(I::lwr, B::do_lwr, Rt, Rs, ImmS16, no, no),
    binary(I::lwc1, B::MEM_W, FtU32L, Rs, ImmS16, no, no),
    binary(I::ldc1, B::LD, FtU64, Rs, ImmS16, yes, no),
}};

// Ordered compares with zero need the SIGNED wrap: read as unsigned, -1 would be 2^64 - 1, so bltz
// could never be taken and bgez always would be. Equality is the same either way, and beq and bne
// must stay unwrapped, because register_tested gives up on a wrapped operand and the branch could
// then no longer absorb the slt before it. bc1f and bc1t test the condition flag for zero and
// nonzero.
constexpr BranchConditionTable branch_condition_table{std::array{
    branch(I::beq, B::EQ, Rs, Rt, no, no),
    branch(I::beql, B::EQ, Rs, Rt, no, yes),
    branch(I::bne, B::NE, Rs, Rt, no, no),
    branch(I::bnel, B::NE, Rs, Rt, no, yes),
    branch(I::bgez, B::GE, {U::SIGNED, Rs}, Zero, no, no),
    branch(I::bgezl, B::GE, {U::SIGNED, Rs}, Zero, no, yes),
    branch(I::bgtz, B::GT, {U::SIGNED, Rs}, Zero, no, no),
    branch(I::bgtzl, B::GT, {U::SIGNED, Rs}, Zero, no, yes),
    branch(I::blez, B::LE, {U::SIGNED, Rs}, Zero, no, no),
    branch(I::blezl, B::LE, {U::SIGNED, Rs}, Zero, no, yes),
    branch(I::bltz, B::LT, {U::SIGNED, Rs}, Zero, no, no),
    branch(I::bltzl, B::LT, {U::SIGNED, Rs}, Zero, no, yes),
    branch(I::bgezal, B::GE, {U::SIGNED, Rs}, Zero, yes, no),
    branch(I::bgezall, B::GE, {U::SIGNED, Rs}, Zero, yes, yes),
    branch(I::bltzal, B::LT, {U::SIGNED, Rs}, Zero, yes, no),
    branch(I::bltzall, B::LT, {U::SIGNED, Rs}, Zero, yes, yes),
    branch(I::bc1f, B::EQ, Cop1cs, Zero, no, no),
    branch(I::bc1fl, B::EQ, Cop1cs, Zero, no, yes),
    branch(I::bc1t, B::NE, Cop1cs, Zero, no, no),
    branch(I::bc1tl, B::NE, Cop1cs, Zero, no, yes),
}};

// The address comes from rs and the instruction's offset; a row names only the value.
constexpr StoreOperationTable store_operation_table{std::array{
    store(I::sd, S::SD, Rt),
    store(I::sdl, S::SDL, Rt),
    store(I::sdr, S::SDR, Rt),
    store(I::sw, S::SW, Rt),
    store(I::swl, S::SWL, Rt),
    store(I::swr, S::SWR, Rt),
    store(I::sh, S::SH, Rt),
    store(I::sb, S::SB, Rt),
    store(I::sdc1, S::SDC1, FtU64),
    store(I::swc1, S::SWC1, FtU32L),
}};

} // namespace N64Plixo
