/*
 * Checks the four lookup tables that describe MIPS instructions as data: unary operations, binary
 * operations, branch conditions and stores. The first tests look at the tables as a whole, their
 * sizes and that an instruction has a row in at most one of them. Later tests pin the contents of
 * chosen rows, comparing operation kind, operands and flags by value. The last test covers the
 * helper that maps an operand kind to the float register field it reads. The tests share no state
 * beyond the tables, so they can run in any order.
 */
#include <N64Plixo/operation_tables.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace N64Plixo {
namespace {

using mips::InstrId;

// Adding or removing a row means changing the count here and the matching term of the sum in
// NoInstructionInTwoTables.
TEST(OperationTables, RowCounts) {
    EXPECT_EQ(unary_operation_table.rows().size(), 35u);
    EXPECT_EQ(binary_operation_table.rows().size(), 92u);
    EXPECT_EQ(branch_condition_table.rows().size(), 20u);
    EXPECT_EQ(store_operation_table.rows().size(), 10u);
}

TEST(OperationTables, NoInstructionInTwoTables) {
    std::map<InstrId, int> keys;
    const auto count = [&](const auto& table) {
        for (const auto& row : table.rows()) {
            ++keys[row.id];
            // Compares addresses, so find must return the row's own operation and not an equal one
            // elsewhere. If a table held an id twice, at least one of the two rows would fail
            // here.
            EXPECT_EQ(table.find(row.id), &row.operation) << mips::mnemonic(row.id);
        }
    };
    count(unary_operation_table);
    count(binary_operation_table);
    count(branch_condition_table);
    count(store_operation_table);
    // 157 distinct ids: an id shared by two tables makes the map smaller than the sum.
    EXPECT_EQ(keys.size(), 35u + 92u + 20u + 10u);
    // The size check cannot tell which id is repeated; this loop names it.
    for (const auto& [id, uses] : keys) {
        EXPECT_EQ(uses, 1) << mips::mnemonic(id);
    }
}

TEST(OperationTables, InstructionsTranslatedElsewhereHaveNoRow) {
    // Control transfers, multiply/divide, coprocessor-0 and FPU control accesses, the
    // pseudo branch b, and the 64-bit rounding conversions that have no row at all.
    for (const InstrId id :
         {InstrId::j, InstrId::jal, InstrId::jr, InstrId::jalr, InstrId::b, InstrId::mult, InstrId::ddivu,
          InstrId::mfc0, InstrId::mtc0, InstrId::cfc1, InstrId::ctc1, InstrId::syscall, InstrId::break_, InstrId::nop,
          InstrId::trunc_l_s, InstrId::round_l_d, InstrId::ceil_l_s, InstrId::floor_l_d, InstrId::invalid}) {
        // InstrId::invalid is among the ids, so a lookup with it must give null too.
        EXPECT_EQ(binary_operation_table.find(id), nullptr) << mips::mnemonic(id);
        EXPECT_EQ(unary_operation_table.find(id), nullptr) << mips::mnemonic(id);
        EXPECT_EQ(branch_condition_table.find(id), nullptr) << mips::mnemonic(id);
        EXPECT_EQ(store_operation_table.find(id), nullptr) << mips::mnemonic(id);
    }
}

// negu is subu with the zero register as rs, so both share one description.
TEST(OperationTables, TrappingAndPlainArithmeticTranslateAlike) {
    const std::pair<InstrId, InstrId> pairs[] = {{InstrId::add, InstrId::addu},   {InstrId::sub, InstrId::subu},
                                                 {InstrId::dadd, InstrId::daddu}, {InstrId::dsub, InstrId::dsubu},
                                                 {InstrId::addi, InstrId::addiu}, {InstrId::daddi, InstrId::daddiu},
                                                 {InstrId::negu, InstrId::subu}};
    for (const auto& [a, b] : pairs) {
        // ASSERT leaves the test on null, before the next line dereferences the pointer.
        ASSERT_NE(binary_operation_table.find(a), nullptr) << mips::mnemonic(a);
        EXPECT_EQ(*binary_operation_table.find(a), *binary_operation_table.find(b)) << mips::mnemonic(a);
    }
}

TEST(OperationTables, SelectedRows) {
    using enum OperandKind;
    using U = UnaryOpKind;
    using B = BinaryOpKind;
    // sltiu compares unsigned against the sign-extended immediate.
    EXPECT_EQ(*binary_operation_table.find(InstrId::sltiu),
              (BinaryOperation{B::LT, Rt, OperandPair{U::UNSIGNED, U::NONE, Rs, ImmS16}, false, false}));
    // The shifted value comes first and the amount second. The mask keeps the low five bits of rs,
    // so an amount of 33 shifts by 1.
    EXPECT_EQ(*binary_operation_table.find(InstrId::srav),
              (BinaryOperation{B::SRA32, Rd, OperandPair{U::SIGNED, U::MASK5, Rt, Rs}, false, false}));
    // Sa32 is the shift field plus 32: a field of 4 shifts by 36.
    EXPECT_EQ(*binary_operation_table.find(InstrId::dsrl32),
              (BinaryOperation{B::SRL64, Rd, OperandPair{U::UNSIGNED, U::NONE, Rt, Sa32}, false, false}));
    EXPECT_EQ(*binary_operation_table.find(InstrId::add_s),
              (BinaryOperation{B::ADD_S, FdFloat, OperandPair{U::NONE, U::NONE, FsFloat, FtFloat}, true, true}));
    // Only ldc1 among the loads checks the FR mode.
    EXPECT_EQ(*binary_operation_table.find(InstrId::ldc1),
              (BinaryOperation{B::LD, FtU64, OperandPair{U::NONE, U::NONE, Rs, ImmS16}, true, false}));
    EXPECT_EQ(*binary_operation_table.find(InstrId::lwc1),
              (BinaryOperation{B::MEM_W, FtU32L, OperandPair{U::NONE, U::NONE, Rs, ImmS16}, false, false}));
    // Signalling compares follow their quiet partners; the unordered ones are true for a NaN.
    EXPECT_EQ(binary_operation_table.find(InstrId::c_un_s)->op, B::UN_S);
    EXPECT_EQ(binary_operation_table.find(InstrId::c_ngle_d)->op, B::UN_D);
    // Ordered operands and NaNs alike give false.
    EXPECT_EQ(binary_operation_table.find(InstrId::c_sf_d)->op, B::ALWAYS_FALSE);
    EXPECT_EQ(binary_operation_table.find(InstrId::c_seq_d)->op, B::EQ_D);
    EXPECT_EQ(binary_operation_table.find(InstrId::c_ueq_s)->op, B::UEQ_S);
    // Not greater or equal means less or unordered, hence the U form; c_ole_s below is ordered and
    // takes plain LE_S.
    EXPECT_EQ(binary_operation_table.find(InstrId::c_nge_d)->op, B::ULT_D);
    EXPECT_EQ(binary_operation_table.find(InstrId::c_ngt_s)->op, B::ULE_S);
    EXPECT_EQ(binary_operation_table.find(InstrId::c_ole_s)->op, B::LE_S);
    // The compare leaves its result in the operand that the bc1t row below tests.
    EXPECT_EQ(binary_operation_table.find(InstrId::c_ngt_s)->output, Cop1cs);
    EXPECT_FALSE(binary_operation_table.find(InstrId::c_eq_d)->check_nan);

    // The 32-bit word is sign-extended into the 64-bit register: 0x80000000 becomes
    // 0xFFFFFFFF80000000. dmfc1 moves all 64 bits and needs no conversion.
    EXPECT_EQ(*unary_operation_table.find(InstrId::mfc1), (UnaryOperation{U::CAST_INT32, Rt, FsU32L, false, false}));
    EXPECT_EQ(*unary_operation_table.find(InstrId::dmfc1), (UnaryOperation{U::NONE, Rt, FsU64, false, false}));
    EXPECT_EQ(*unary_operation_table.find(InstrId::cvt_l_s), (UnaryOperation{U::CVT_L_S, FdU64, FsFloat, true, true}));
    EXPECT_EQ(*unary_operation_table.find(InstrId::lui), (UnaryOperation{U::LUI, Rt, ImmU16, false, false}));
    // round.w rounds halves to even, as the VR4300 does.
    EXPECT_EQ(*unary_operation_table.find(InstrId::round_w_s),
              (UnaryOperation{U::ROUND_EVEN_W_S, FdU32L, FsFloat, true, false}));

    // The comparison must be signed, since an unsigned value is always at least zero. Both flags
    // are set because bgezall links and is also a likely branch, whose delay slot is skipped when
    // not taken; bc1t is neither.
    EXPECT_EQ(*branch_condition_table.find(InstrId::bgezall),
              (BranchCondition{B::GE, OperandPair{U::SIGNED, U::NONE, Rs, Zero}, true, true}));
    EXPECT_EQ(*branch_condition_table.find(InstrId::bc1t),
              (BranchCondition{B::NE, OperandPair{U::NONE, U::NONE, Cop1cs, Zero}, false, false}));

    EXPECT_EQ(*store_operation_table.find(InstrId::sdc1), (StoreOperation{StoreOpKind::SDC1, FtU64}));
    EXPECT_EQ(*store_operation_table.find(InstrId::swc1), (StoreOperation{StoreOpKind::SWC1, FtU32L}));
}

// The field follows from the register alone, whatever format the value is read in.
TEST(OperandKinds, FloatRegisterGroups) {
    using enum OperandKind;
    for (const OperandKind kind : {FdFloat, FdDouble, FdU32L, FdReserved, FdU64}) {
        EXPECT_EQ(float_register_field(kind), FloatRegisterField::fd);
    }
    for (const OperandKind kind : {FsFloat, FsDouble, FsU32L, FsReserved, FsU64}) {
        EXPECT_EQ(float_register_field(kind), FloatRegisterField::fs);
    }
    for (const OperandKind kind : {FtFloat, FtDouble, FtU32L, FtReserved, FtU64}) {
        EXPECT_EQ(float_register_field(kind), FloatRegisterField::ft);
    }
    // Cop1cs belongs to the FPU but is no numbered float register, so it has no field.
    for (const OperandKind kind : {Rd, Rs, Rt, ImmU16, ImmS16, Sa, Sa32, Cop1cs, Hi, Lo, Zero}) {
        EXPECT_EQ(float_register_field(kind), FloatRegisterField::none);
    }
}

} // namespace
} // namespace N64Plixo
