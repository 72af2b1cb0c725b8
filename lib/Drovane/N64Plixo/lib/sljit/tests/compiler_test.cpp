/*
 * Builds small functions with the JIT compiler, runs them on the host and compares the words they
 * leave in memory with known results. Snippet-based tests pass an array of 64-bit words whose
 * address the generated code holds in S0; the code loads its inputs from there and stores its
 * results next to them. Tests of frames and unwinding drive a Compiler directly: label, enter,
 * body, return, generate_code, then a call through the label's address and free_code at the end.
 * Native functions called by generated code report through that same array or through globals,
 * which are reset before the run.
 */
#include "snippet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

using namespace jit;
using jit::testing::Snippet;

// Names the 64-bit word i of the test's array, so io(3) is the memory at S0 + 24. It works just as
// long as S0 holds the array's address, so code that overwrites S0 has to get it back first.
Operand io(int i) {
    return mem(S0, 8 * i);
}

// One row of inputs and the full 64-bit value expected in a register. For Size::bits32 that value
// has a zero upper half: 5 - 7 gives 0xFFFFFFFE, not 0xFFFFFFFFFFFFFFFE.
struct Op2Case {
    Op2 op;
    Size size;
    uint64_t a, b, expected;
};

TEST(JitCompiler, IntegerOperationsInEveryOperandForm) {
    // Several rows sit on edges. Shift counts wrap at the operand size: 65 & 63 is 1, so 1 << 65
    // gives 2, and 33 & 31 is 1, so 0x80000001 becomes 2 once the carry out of bit 31 is dropped.
    // The 32-bit right shifts must ignore the upper half: 0xFFFFFFFF80000000 >> 4 is 0x08000000,
    // with no ones shifted in from above.
    const Op2Case cases[] = {
        {Op2::ADD, Size::bits64, 0x7FFFFFFF, 1, 0x80000000},
        {Op2::ADD, Size::bits32, 0x7FFFFFFF, 1, 0x80000000},
        {Op2::SUB, Size::bits64, 5, 7, ~uint64_t{1}},
        {Op2::SUB, Size::bits32, 5, 7, 0xFFFFFFFE},
        {Op2::MUL, Size::bits64, 0x100000001, 3, 0x300000003},
        {Op2::AND, Size::bits64, 0xF0F0, 0xFF00, 0xF000},
        {Op2::AND, Size::bits64, 0xFFFFFFFFFFFFFF80, 0xFF, 0x80}, // the low byte or half, zero-extended
        {Op2::AND, Size::bits64, 0x123456789ABCDEF0, 0xFFFF, 0xDEF0},
        {Op2::AND, Size::bits32, 0xFFFFFFFF8000FFFF, 0xFFFF, 0xFFFF},
        {Op2::OR, Size::bits64, 0xF0F0, 0x0F0F, 0xFFFF},
        {Op2::XOR, Size::bits64, ~uint64_t{0}, 0x1234567890ABCDEF, ~uint64_t{0x1234567890ABCDEF}},
        {Op2::XOR, Size::bits64, 1, 0xFFFFFFFF80000000, 0xFFFFFFFF80000001},
        {Op2::SHL, Size::bits64, 1, 65, 2},
        {Op2::SHL, Size::bits32, 0x80000001, 33, 2},
        {Op2::LSHR, Size::bits64, 0x8000000000000000, 63, 1},
        {Op2::LSHR, Size::bits32, 0xFFFFFFFF80000000, 4, 0x08000000},
        {Op2::ASHR, Size::bits64, 0xFFFFFFFFF0000000, 4, 0xFFFFFFFFFF000000},
        {Op2::ASHR, Size::bits32, 0x80000000, 4, 0xF8000000},
        {Op2::ROTL, Size::bits64, 0x1122334455667788, 32, 0x5566778811223344},
    };
    for (const auto& t : cases) {
        // a and b from memory, b as a register (R3 for shifts: the count register), b as an
        // immediate; results to memory and to a register.
        Snippet s([&](Compiler& c) {
            // Everything in memory: both operands and the destination, which x86 cannot encode in
            // one instruction, so the compiler has to go through a register.
            c.op2(t.op, io(2), io(0), io(1), t.size);
            c.op1(Op1::MOV, reg(R3), io(1));
            c.op1(Op1::MOV, reg(R1), io(0));
            // The destination is also the first operand, the shape x86's two-operand instructions
            // have. The 64-bit MOV that follows stores the whole register, so leftover upper bits
            // after a 32-bit operation would show.
            c.op2(t.op, reg(R1), reg(R1), reg(R3), t.size);
            c.op1(Op1::MOV, io(3), reg(R1));
            // R3 still holds b here but is now just the destination, with a read from memory and b
            // given as an immediate. Some immediates need all 64 bits, such as 0x1234567890ABCDEF
            // in the XOR row.
            c.op2(t.op, reg(R3), io(0), imm(static_cast<int64_t>(t.b)), t.size);
            c.op1(Op1::MOV, io(4), reg(R3));
            c.op1(Op1::MOV, reg(R2), io(1));
            // The destination is the second operand. Loading a into R2 first would destroy b,
            // which matters most where order counts: 5 - 7 must not turn into 5 - 5 or 7 - 5.
            c.op2(t.op, reg(R2), io(0), reg(R2), t.size);
            c.op1(Op1::MOV, io(5), reg(R2));
            // An immediate into the register holding the first operand (R1 is rsi, whose low
            // byte needs a REX prefix).
            c.op1(Op1::MOV, reg(R1), io(0));
            c.op2(t.op, reg(R1), reg(R1), imm(static_cast<int64_t>(t.b)), t.size);
            c.op1(Op1::MOV, io(6), reg(R1));
        });
        ASSERT_TRUE(s.ok());
        uint64_t words[7] = {t.a, t.b, 0xDEAD, 0, 0, 0, 0};
        s(words);
        // A 32-bit operation writes four bytes to memory and leaves the upper half of the word as
        // it was, whereas a register result is zero-extended. The expected word therefore joins
        // the old upper half to the new lower one.
        const uint64_t in_memory = t.size == Size::bits32 ? (0xDEAD & ~0xFFFFFFFFull) | t.expected : t.expected;
        EXPECT_EQ(words[2], in_memory) << static_cast<int>(t.op);
        for (int i = 3; i < 7; ++i) {
            EXPECT_EQ(words[i], t.expected) << static_cast<int>(t.op) << " form " << i;
        }
    }
}

// Word 0 is 0x12345678F00D8F80, chosen so that its low byte 0x80, and its low 32 bits 0xF00D8F80,
// have the sign bit set. Sign extension then fills the rest with ones, while the unsigned moves
// leave zeros: 0x8F80 and 0x80.
TEST(JitCompiler, MovesExtendAndStoreByWidth) {
    Snippet s([](Compiler& c) {
        // Word 1 starts as all ones, so the result 0xFFFFFFFFFFFFFF00 shows that the seven bytes
        // above the stored one were left alone.
        c.op1(Op1::MOV_S8, io(1), imm(0)); // stores one byte only
        c.op1(Op1::MOV_S8, reg(R0), io(0));
        c.op1(Op1::MOV, io(2), reg(R0));
        c.op1(Op1::MOV_U16, reg(R1), io(0));
        c.op1(Op1::MOV, io(3), reg(R1));
        c.op1(Op1::MOV_S32, reg(R2), io(0));
        c.op1(Op1::MOV, io(4), reg(R2));
        c.op1(Op1::MOV32, io(5), imm(-1));
        // This constant is not the sign extension of any 32-bit value. An x86-64 store to memory
        // takes at most a 32-bit immediate, so the value must reach memory another way.
        c.op1(Op1::MOV, io(6), imm(static_cast<int64_t>(0x8000000000000001)));
        // Copies the full word into a local at SP + 8, then reads one byte back. x86 is
        // little-endian, so the byte at the lowest address is the low one, 0x80.
        c.op1(Op1::MOV_P, mem(SP, 8), io(0)); // locals
        c.op1(Op1::MOV_U8, reg(R3), mem(SP, 8));
        c.op1(Op1::MOV, io(7), reg(R3));
    });
    uint64_t w[8] = {0x12345678F00D8F80, ~uint64_t{0}, 0, 0, 0, 0, 0, 0};
    s(w);
    EXPECT_EQ(w[1], 0xFFFFFFFFFFFFFF00);
    EXPECT_EQ(w[2], 0xFFFFFFFFFFFFFF80);
    EXPECT_EQ(w[3], 0x8F80u);
    EXPECT_EQ(w[4], 0xFFFFFFFFF00D8F80);
    EXPECT_EQ(w[5], 0xFFFFFFFFu);
    EXPECT_EQ(w[6], 0x8000000000000001);
    EXPECT_EQ(w[7], 0x80u);
}

TEST(JitCompiler, CompareAndJumpFollowsEveryCondition) {
    struct Case {
        Cond cond;
        uint64_t a, b;
        bool taken;
    };
    // All-ones is the largest unsigned value but -1 when signed, so the same operands give
    // opposite answers for LESS and SIG_LESS. The rows with 0x100000000 need a full 64-bit
    // compare, since its low 32 bits are 0 and would look equal to 0.
    const Case cases[] = {
        {Cond::EQUAL, 3, 3, true},
        {Cond::NOT_EQUAL, 3, 3, false},
        {Cond::LESS, 1, ~uint64_t{0}, true},
        {Cond::SIG_LESS, 1, ~uint64_t{0}, false},
        {Cond::GREATER_EQUAL, 5, 5, true},
        {Cond::SIG_GREATER_EQUAL, ~uint64_t{0}, 0, false},
        {Cond::GREATER, ~uint64_t{0}, 0, true},
        {Cond::SIG_GREATER, ~uint64_t{0}, 0, false},
        {Cond::LESS_EQUAL, 0, 0, true},
        {Cond::SIG_LESS_EQUAL, ~uint64_t{0}, 0, true},
        {Cond::LESS, 0, 0x100000000, true},
        // Registers against 0.
        {Cond::EQUAL, 0, 0, true},
        {Cond::NOT_EQUAL, 0x100000000, 0, true},
        {Cond::SIG_LESS, 0x8000000000000000, 0, true},
        {Cond::LESS, 5, 0, false},
    };
    for (const auto& t : cases) {
        // Each condition is tried in four ways: a jump, a set after memory against an immediate, a
        // select after register against memory, and a set after register against an immediate.
        Snippet s([&](Compiler& c) {
            c.op1(Op1::MOV, io(2), imm(0));
            // The jump is created before its target exists and is bound two lines further on. If
            // taken it skips the store of 1, so word 2 keeps the 0 written just before.
            const Jump j = c.cmp_jump(t.cond, io(0), io(1));
            c.op1(Op1::MOV, io(2), imm(1)); // runs when not taken
            c.set_label(j, c.emit_label());
            c.compare(io(0), imm(static_cast<int64_t>(t.b)));
            c.set_if(t.cond, io(3));
            // R0 and R1 are loaded before the compare so that nothing stands between the compare
            // and the select that uses its flags. The select puts 9 into R0 when the condition
            // holds and otherwise leaves the 7.
            c.op1(Op1::MOV, reg(R0), imm(7));
            c.op1(Op1::MOV, reg(R1), io(0));
            c.compare(reg(R1), io(1));
            c.select(t.cond, R0, imm(9));
            c.op1(Op1::MOV, io(4), reg(R0));
            c.compare(reg(R1), imm(static_cast<int64_t>(t.b)));
            c.set_if(t.cond, io(5));
        });
        // The result words start at 5, a value that none of the forms produces, so a store that
        // did not happen cannot pass for a 0 or a 1.
        uint64_t w[6] = {t.a, t.b, 5, 5, 5, 5};
        s(w);
        EXPECT_EQ(w[5], t.taken ? 1u : 0u) << static_cast<int>(t.cond) << " register against an immediate";
        EXPECT_EQ(w[2], t.taken ? 0u : 1u) << static_cast<int>(t.cond);
        EXPECT_EQ(w[3], t.taken ? 1u : 0u) << static_cast<int>(t.cond);
        EXPECT_EQ(w[4], t.taken ? 9u : 7u) << static_cast<int>(t.cond);
    }
}

// The label is declared outside the lambda because its address is needed after the code has been
// generated, when the test passes it in as data.
TEST(JitCompiler, LoopsOverBackwardLabelsAndJumpsThroughRegisters) {
    Label target;
    Snippet s([&](Compiler& c) {
        // io[1] := 1 + 2 + ... + io[0]
        c.op1(Op1::MOV, reg(R0), imm(0));
        c.op1(Op1::MOV, reg(R1), io(0));
        // The label is bound before the jump to it is emitted, the reverse of the forward jumps
        // above. The body runs before its test, so io[0] must be at least 1: a count of 0 would
        // wrap to the largest value and go on. With 10 the sum is 55.
        const Label top = c.emit_label();
        c.op2(Op2::ADD, reg(R0), reg(R0), reg(R1));
        c.op2(Op2::SUB, reg(R1), reg(R1), imm(1));
        c.set_label(c.cmp_jump(Cond::NOT_EQUAL, reg(R1), imm(0)), top);
        c.op1(Op1::MOV, io(1), reg(R0));
        // An indirect jump to an address held in memory, over code that must not run.
        c.op1(Op1::MOV, reg(R2), io(2));
        c.ijump(reg(R2));
        c.op1(Op1::MOV, io(3), imm(99));
        target = c.emit_label();
        c.op1(Op1::MOV, io(4), imm(1));
    });
    // Word 2 carries the absolute address of the target, which exists only once the snippet is
    // built. The jump lands past the store of 99, so word 3 stays 0 and word 4 becomes 1.
    uint64_t w[5] = {10, 0, s.compiler().label_addr(target), 0, 0};
    s(w);
    EXPECT_EQ(w[1], 55u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(w[4], 1u);
}

// R0 and R1 hold the operands and receive the results: low and high half for a multiply, quotient
// and remainder for a division. x86 does these on the fixed pair rdx:rax, so values have to be
// moved around them; 22 and 33 show that R2 and R3 come through unharmed.
TEST(JitCompiler, MultiplyAndDivideKeepR2AndR3) {
    struct Case {
        Op0 op;
        uint64_t a, b, r0, r1;
    };
    // The unsigned square of 2^64 - 1 is 2^128 - 2^65 + 1, so its low half is 1 and its high half
    // 2^64 - 2. Read as signed, the same operands are -1 * -1, with a high half of 0. Signed
    // division truncates toward zero and the remainder takes the dividend's sign: -100 / 7 is -14
    // with -2 left. The 32-bit forms return zero-extended results, so -7 / 2 gives 0xFFFFFFFD and
    // 0xFFFFFFFF.
    const Case cases[] = {
        {Op0::LMUL_UW, ~uint64_t{0}, ~uint64_t{0}, 1, ~uint64_t{1}},
        {Op0::LMUL_SW, ~uint64_t{0}, ~uint64_t{0}, 1, 0},
        {Op0::DIVMOD_UW, 100, 7, 14, 2},
        {Op0::DIVMOD_SW, static_cast<uint64_t>(-100), 7, static_cast<uint64_t>(-14), static_cast<uint64_t>(-2)},
        {Op0::DIVMOD_U32, 0xFFFFFFFF, 2, 0x7FFFFFFF, 1},
        {Op0::DIVMOD_S32, 0xFFFFFFF9, 2, 0xFFFFFFFD, 0xFFFFFFFF},
    };
    for (const auto& t : cases) {
        Snippet s([&](Compiler& c) {
            c.op1(Op1::MOV, reg(R0), io(0));
            c.op1(Op1::MOV, reg(R1), io(1));
            c.op1(Op1::MOV, reg(R2), imm(22));
            c.op1(Op1::MOV, reg(R3), imm(33));
            c.op0(t.op);
            c.op1(Op1::MOV, io(2), reg(R0));
            c.op1(Op1::MOV, io(3), reg(R1));
            c.op1(Op1::MOV, io(4), reg(R2));
            c.op1(Op1::MOV, io(5), reg(R3));
        });
        uint64_t w[6] = {t.a, t.b, 0, 0, 0, 0};
        s(w);
        EXPECT_EQ(w[2], t.r0) << static_cast<int>(t.op);
        EXPECT_EQ(w[3], t.r1) << static_cast<int>(t.op);
        EXPECT_EQ(w[4], 22u);
        EXPECT_EQ(w[5], 33u);
    }
}

// Copies the representation with memcpy, which is the well-defined way to view a double as an
// integer. Tests compare these patterns exactly, with no tolerance.
uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// The 32 bits are zero-extended, so a caller can OR in an upper half to build a word with a marker
// above the single.
uint64_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Later lines use results of earlier ones: word 2 (3.5) feeds the truncation and word 4 (-7) feeds
// both ABS and TO_S64, so their order matters. Singles and 32-bit integers occupy just the low
// half of a word.
TEST(JitCompiler, FloatingPointOperationsConversionsAndCompares) {
    Snippet s([](Compiler& c) {
        const Precision d = Precision::double_, f = Precision::single;
        c.fop2(FOp2::DIV, io(2), io(0), io(1), d); // 7 / 2
        c.fop1(FOp1::MOV, freg(FR0), io(0), d);
        c.fop2(FOp2::SUB, freg(FR0), freg(FR0), io(1), d); // 7 - 2
        c.fop2(FOp2::MUL, io(3), io(1), freg(FR0), d);     // 2 * 5
        c.fop1(FOp1::NEG, io(4), io(0), d);
        c.fop1(FOp1::ABS, io(5), io(4), d);
        // The precision names the result, so the source here is the double in word 0. The check
        // masks off the upper half, which a single does not define.
        c.fop1(FOp1::CONV_FROM_OTHER, io(6), io(0), f); // double 7 -> single
        c.fop1(FOp1::FROM_S32, io(7), imm(-3), d);
        c.fop1(FOp1::TO_S32, io(8), io(2), d); // trunc 3.5 -> 3 (32-bit store)
        c.fop1(FOp1::TO_S64, reg(R0), io(4), d);
        c.op1(Op1::MOV, io(9), reg(R0));
        c.fcompare_set(FCond::LESS, io(10), io(1), io(0), d);    // 2 < 7
        // An x86 floating-point compare sets the zero flag for unordered operands as well as for
        // equal ones. Testing that flag alone would call NaN equal to itself, so the parity flag
        // has to be taken into account.
        c.fcompare_set(FCond::EQUAL, io(11), io(12), io(12), d); // NaN == NaN
        c.fcompare_set(FCond::LESS_EQUAL, io(13), io(12), io(0), d);
        c.fop2(FOp2::ADD, io(14), io(15), io(15), f); // single 1.5 + 1.5
    });
    // The patterns 0xAAAAAAAA and 0xCCCCCCCC above the 32-bit results must survive, which shows
    // that those stores write four bytes. The 0xBBBBBBBB above the single input must have no
    // effect on the sum.
    uint64_t w[16] = {};
    w[0] = bits(7.0);
    w[1] = bits(2.0);
    w[8] = 0xAAAAAAAA00000000;
    w[12] = bits(std::numeric_limits<double>::quiet_NaN());
    w[15] = 0xBBBBBBBB00000000 | bits(1.5f);
    w[14] = 0xCCCCCCCC00000000;
    s(w);
    EXPECT_EQ(w[2], bits(3.5));
    EXPECT_EQ(w[3], bits(10.0));
    EXPECT_EQ(w[4], bits(-7.0));
    EXPECT_EQ(w[5], bits(7.0));
    EXPECT_EQ(w[6] & 0xFFFFFFFF, bits(7.0f));
    EXPECT_EQ(w[7], bits(-3.0));
    EXPECT_EQ(w[8], 0xAAAAAAAA00000003);
    EXPECT_EQ(w[9], static_cast<uint64_t>(-7));
    EXPECT_EQ(w[10], 1u);
    EXPECT_EQ(w[11], 0u);
    EXPECT_EQ(w[13], 0u);
    EXPECT_EQ(w[14], 0xCCCCCCCC00000000 | bits(3.0f));
}

TEST(JitCompiler, FloatComparesGiveEveryRelationWithAndWithoutNaNs) {
    // Columns: EQUAL, LESS, LESS_EQUAL, UNORDERED, UNORDERED_OR_EQUAL, UNORDERED_OR_LESS,
    // UNORDERED_OR_LESS_EQUAL.
    constexpr FCond kConds[] = {FCond::EQUAL,
                                FCond::LESS,
                                FCond::LESS_EQUAL,
                                FCond::UNORDERED,
                                FCond::UNORDERED_OR_EQUAL,
                                FCond::UNORDERED_OR_LESS,
                                FCond::UNORDERED_OR_LESS_EQUAL};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b;
        uint64_t expected[7];
    };
    // With a NaN on either side the three ordered relations are 0 and the four UNORDERED ones are
    // 1. Without one, each UNORDERED_OR relation agrees with its ordered counterpart: 2 vs 2 gives
    // 1 for EQUAL and for UNORDERED_OR_EQUAL.
    const Case cases[] = {
        {1.0, 2.0, {0, 1, 1, 0, 0, 1, 1}}, {2.0, 1.0, {0, 0, 0, 0, 0, 0, 0}}, {2.0, 2.0, {1, 0, 1, 0, 1, 0, 1}},
        {nan, 2.0, {0, 0, 0, 1, 1, 1, 1}}, {2.0, nan, {0, 0, 0, 1, 1, 1, 1}}, {nan, nan, {0, 0, 0, 1, 1, 1, 1}},
    };
    for (const Precision precision : {Precision::single, Precision::double_}) {
        // The code is generated once for each precision and then run on all six pairs. Words 0 and
        // 1 are the operands and words 2 to 8 take the seven relations in column order.
        Snippet s([&](Compiler& c) {
            for (int i = 0; i < 7; ++i) {
                c.fcompare_set(kConds[i], io(2 + i), io(0), io(1), precision);
            }
        });
        for (const Case& t : cases) {
            uint64_t w[9] = {};
            if (precision == Precision::single) {
                w[0] = bits(static_cast<float>(t.a));
                w[1] = bits(static_cast<float>(t.b));
            } else {
                w[0] = bits(t.a);
                w[1] = bits(t.b);
            }
            s(w);
            for (int i = 0; i < 7; ++i) {
                EXPECT_EQ(w[2 + i], t.expected[i]) << t.a << " vs " << t.b << " relation " << i;
            }
        }
    }
}

struct CallLog {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    int calls = 0;
};
// Global because generated code calls four_arguments by its bare address, which leaves no way to
// hand it a context.
CallLog g_log;

uint64_t four_arguments(uint64_t a, uint64_t b, uint32_t c, uint64_t d) {
    // The old count is read before the assignment replaces the record, so calls goes on counting
    // and a call made twice would show as 2.
    g_log = {a, b, c, d, g_log.calls + 1};
    return a + b + c + d;
}

double halve(double x) {
    return x / 2;
}

void first_target(uint64_t* io) {
    io[0] = 1;
}
void second_target(uint64_t* io) {
    io[0] = 2;
}

// Integer arguments go in R0 to R3 in order and the result comes back in R0; a double travels in
// FR0 both ways. S0 has to survive each call, because io() is used straight after it. The third
// argument is a uint32_t with its top bit set, so the sum 0x80000022 also shows that it was not
// sign-extended.
TEST(JitCompiler, CallsPassFourArgumentsAndReturnResults) {
    g_log = {};
    Snippet s([](Compiler& c) {
        c.op1(Op1::MOV, reg(R0), io(0));
        c.op1(Op1::MOV, reg(R1), io(1));
        c.op1(Op1::MOV32, reg(R2), imm(0x80000000));
        c.op1(Op1::MOV, reg(R3), imm(4));
        c.icall({4}, imm(reinterpret_cast<int64_t>(&four_arguments)));
        c.op1(Op1::MOV, io(2), reg(R0));
        c.fop1(FOp1::MOV, freg(FR0), io(3), Precision::double_);
        // The count in braces covers integer arguments alone, so a function that takes one double
        // is called with 0.
        c.icall({0}, imm(reinterpret_cast<int64_t>(&halve)));
        c.fop1(FOp1::MOV, io(3), freg(FR0), Precision::double_);
    });
    uint64_t w[4] = {10, 20, 0, bits(9.0)};
    s(w);
    EXPECT_EQ(g_log.calls, 1);
    EXPECT_EQ(g_log.a, 10u);
    EXPECT_EQ(g_log.b, 20u);
    EXPECT_EQ(g_log.c, 0x80000000u);
    EXPECT_EQ(g_log.d, 4u);
    EXPECT_EQ(w[2], 10u + 20u + 0x80000000u + 4u);
    EXPECT_EQ(w[3], bits(4.5));
}

TEST(JitCompiler, RewritableCallIsPatchedAfterTheCodeIsExecutable) {
    Jump call;
    Snippet s([&](Compiler& c) {
        c.op1(Op1::MOV, reg(R0), reg(S0));
        call = c.rewritable_call({1}, reinterpret_cast<uintptr_t>(&first_target));
    });
    uint64_t w[1] = {0};
    s(w);
    EXPECT_EQ(w[0], 1u);
    // Patches the call in code that has already run. The mapping that is executed is not writable,
    // so the executable offset is needed to find the same bytes in the writable view. The second
    // run of the same snippet then reaches second_target.
    set_jump_addr(s.compiler().jump_addr(call), reinterpret_cast<uintptr_t>(&second_target),
                  s.compiler().executable_offset());
    s(w);
    EXPECT_EQ(w[0], 2u);
}

#if !defined(_WIN32)
// The Windows build checks its views' protections and walks frames by its unwind tables
// instead (windows_frames_test.cpp).
TEST(JitCompiler, NoMappingIsEverWritableAndExecutable) {
    // The snippet stays alive while the maps are read, so its memory is among the lines checked.
    Snippet s([](Compiler& c) { c.op1(Op1::MOV, io(0), imm(1)); });
    ASSERT_TRUE(s.ok());
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps);
    std::string line;
    int executable = 0;
    while (std::getline(maps, line)) {
        // A line of maps starts with the address range and then the permissions, such as r-xp,
        // where index 1 is write and index 2 is execute.
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        EXPECT_FALSE(perms.size() >= 3 && perms[1] == 'w' && perms[2] == 'x') << line;
        executable += perms.size() >= 3 && perms[2] == 'x';
    }
    // Guards against passing for nothing: if the permission field were misread, no line would
    // count as executable.
    EXPECT_GT(executable, 0);
}
#endif

struct GuestAbort {
    int code;
};

// Marks word 1 before throwing, so the test can tell that the native was reached, and carries word
// 0 out as the exception's code.
void throwing_native(uint64_t* io) {
    io[1] = 1;
    throw GuestAbort{static_cast<int>(io[0])};
}

// The exception leaves through a frame that no C++ compiler made, so the unwinder depends on the
// unwind data supplied for the generated code. Without it the throw would end in std::terminate
// rather than in the handler.
TEST(JitCompiler, ExceptionsFromCalledNativesUnwindThroughGeneratedFrames) {
    Snippet s([](Compiler& c) {
        c.op1(Op1::MOV, reg(S2), imm(123)); // a saved register the unwinder must restore
        c.op1(Op1::MOV, reg(R0), reg(S0));
        c.icall({1}, imm(reinterpret_cast<int64_t>(&throwing_native)));
        c.op1(Op1::MOV, io(2), imm(1)); // never reached
    });
    // Three rounds through the same code, with codes 40, 41 and 42, show that unwinding out of it
    // once leaves it usable again.
    for (int round = 0; round < 3; ++round) {
        uint64_t w[3] = {static_cast<uint64_t>(40 + round), 0, 0};
        try {
            s(w);
            FAIL() << "no exception";
        } catch (const GuestAbort& abort) {
            EXPECT_EQ(abort.code, 40 + round);
        }
        EXPECT_EQ(w[1], 1u);
        EXPECT_EQ(w[2], 0u);
    }
}

#if !defined(_WIN32)
// Shared between the test, which sets the code range, run_and_walk, which sets the end of the
// walk, and walk_frames, which sets the two flags. It is global because the generated code passes
// walk_frames nothing but the word array.
struct FrameWalk {
    const void* outer = nullptr;
    uintptr_t code_begin = 0, code_end = 0;
    bool reached_outer = false;
    bool passed_generated_code = false;
};
FrameWalk g_walk;

// Must not be inlined, since the walk starts from this function's own frame. In each frame, slot 0
// holds the caller's saved rbp and slot 1 the return address.
__attribute__((noinline)) void walk_frames(uint64_t*) {
    // Follow the saved-rbp chain the way the crash reporter does.
    auto* frame = static_cast<void**>(__builtin_frame_address(0));
    // The limit of eight frames ends the walk if the chain never meets the outer frame. A null
    // link ends it too.
    for (int depth = 0; depth < 8 && frame != nullptr; ++depth) {
        const auto return_address = reinterpret_cast<uintptr_t>(frame[1]);
        // The return address is tested before stepping on, so the call from generated code is seen
        // in the very first frame. The range is half-open: code_end is the first byte past the
        // code.
        if (return_address >= g_walk.code_begin && return_address < g_walk.code_end) {
            g_walk.passed_generated_code = true;
        }
        frame = static_cast<void**>(frame[0]);
        if (frame == g_walk.outer) {
            g_walk.reached_outer = true;
            return;
        }
    }
}

// Kept out of line so that it has a frame of its own, whose address is the mark the walk must
// reach. That frame stays live for the whole run of the snippet.
__attribute__((noinline)) void run_and_walk(const Snippet& s, uint64_t* w) {
    g_walk.outer = __builtin_frame_address(0);
    s(w);
}

TEST(JitCompiler, FramePointerChainRunsThroughGeneratedFrames) {
    g_walk = {};
    Snippet s([](Compiler& c) {
        c.op1(Op1::MOV, reg(R0), reg(S0));
        c.icall({1}, imm(reinterpret_cast<int64_t>(&walk_frames)));
    });
    // Both bounds must be set before the run, since walk_frames compares against them. The code's
    // address is known only after the snippet has been generated.
    g_walk.code_begin = s.compiler().label_addr(Label{0});
    g_walk.code_end = g_walk.code_begin + s.compiler().code_size();
    uint64_t w[1] = {};
    run_and_walk(s, w);
    EXPECT_TRUE(g_walk.passed_generated_code);
    EXPECT_TRUE(g_walk.reached_outer);
}
#endif

// Follows f1 and f7 as raw 64-bit values. f1 goes from 0xAAAAAAAABBBBBBBB to 0xAAAAAAAA11223344,
// then gets 9.0f in its low word; f7 takes 1.5f, 3.0f and the integer 3 in its low word under a
// constant 0xCCCCCCCC. x86's plain 32-bit move into an xmm register clears the bits above, so
// keeping them takes a merge.
TEST(JitCompiler, FloatRegistersAsIntegersKeepTheirOtherBits) {
    Snippet s([](Compiler& c) {
        const auto f1 = freg(FReg::FR1);
        const auto f7 = freg(FReg::FR7);
        c.op1(Op1::MOV, f1, io(0));             // all 64 bits
        c.op1(Op1::MOV32, f1, imm(0x11223344)); // the low word only
        c.op1(Op1::MOV, io(1), f1);
        c.op1(Op1::MOV, reg(R5), io(2));
        c.op1(Op1::MOV, f7, reg(R5));
        c.op1(Op1::MOV32, f7, io(3)); // a word from memory
        c.op1(Op1::MOV, io(4), f7);
        c.op1(Op1::MOV_S32, reg(R6), f7);
        c.op1(Op1::MOV, io(5), reg(R6));
        c.op2(Op2::ADD, io(6), reg(R6), f1);              // the register's 64 bits as an operand
        c.op1(Op1::MOV32, io(7), f1);                     // a 32-bit store of its low word
        c.fop2(FOp2::ADD, f7, f7, f7, Precision::single); // a single in place
        // Has to come before the conversion below, which replaces the 3.0f in f7 with the integer
        // 3.
        c.fop2(FOp2::MUL, f1, f7, f7, Precision::single); // into another register
        c.fop1(FOp1::TO_S32, f7, f7, Precision::single);  // an integer into the low word
        c.op1(Op1::MOV, io(8), f1);
        c.op1(Op1::MOV, io(9), f7);
    });
    uint64_t w[10] = {0xAAAAAAAABBBBBBBB, 0, 0xCCCCCCCCDDDDDDDD, 0x99999999u | (bits(1.5f) << 0), 0, 0, 0, 0, 0, 0};
    // The upper half 0x55555555 must not reach f7, because the load from this word is 32 bits wide
    // and f7 keeps its own upper half.
    w[3] = 0x5555555500000000ull | bits(1.5f);
    s(w);
    EXPECT_EQ(w[1], 0xAAAAAAAA11223344ull);
    EXPECT_EQ(w[4], 0xCCCCCCCC00000000ull | bits(1.5f));
    EXPECT_EQ(w[5], bits(1.5f)); // positive: sign-extended to itself
    EXPECT_EQ(w[6], bits(1.5f) + 0xAAAAAAAA11223344ull);
    EXPECT_EQ(w[7] & 0xFFFFFFFF, 0x11223344u);
    EXPECT_EQ(w[8], 0xAAAAAAAA00000000ull | bits(9.0f)) << "3 * 3 in the low word of f1";
    EXPECT_EQ(w[9], 0xCCCCCCCC00000003ull) << "trunc(3.0) in the low word of f7";
}

// R4 is 0x7FFFFFFF and R5 is 1, so their 32-bit sum just crosses the sign bit. With bits32_sext it
// becomes 0xFFFFFFFF80000000; with bits32, at the end, it stays 0x80000000.
TEST(JitCompiler, WordOperationsSignExtendAndTrivialOperationsAreMoves) {
    Snippet s([](Compiler& c) {
        c.op1(Op1::MOV, reg(R4), io(0));
        c.op1(Op1::MOV, reg(R5), io(1));
        c.op2(Op2::ADD, reg(R6), reg(R4), reg(R5), Size::bits32_sext); // lea and extension
        c.op1(Op1::MOV, io(2), reg(R6));
        // Unlike a bits32 store, a sign-extending one fills the whole word: 1 - 0x7FFFFFFF is
        // 0x80000002 in 32 bits and is stored as 0xFFFFFFFF80000002.
        c.op2(Op2::SUB, io(3), reg(R5), reg(R4), Size::bits32_sext);   // into memory
        // Subtraction into its own second operand cannot be done as a plain x86 sub, which would
        // compute b - a. The result must be 0x7FFFFFFF - 1 = 0x7FFFFFFE.
        c.op2(Op2::SUB, reg(R5), reg(R4), reg(R5), Size::bits32_sext); // destination is b
        c.op1(Op1::MOV, io(4), reg(R5));
        c.op2(Op2::OR, reg(R6), reg(R4), imm(0)); // moves
        c.op1(Op1::MOV, io(5), reg(R6));
        // A 32-bit count of 32 wraps to 0, so the value is unchanged, but it must still be stored.
        // Only the low half of the word changes, under the 0xDDDDDDDD already there.
        c.op2(Op2::SHL, io(6), reg(R4), imm(32), Size::bits32);
        c.op2(Op2::AND, reg(R3), io(0), imm(-1), Size::bits32_sext);
        c.op1(Op1::MOV, io(7), reg(R3));
        c.op2(Op2::ADD, reg(R0), reg(R0), reg(R0));              // all three the same register
        c.op2(Op2::ADD, reg(R6), reg(R4), imm(1), Size::bits32); // a 32-bit lea
        c.op1(Op1::MOV, io(8), reg(R6));
    });
    uint64_t w[9] = {0x7FFFFFFF, 1, 0, 0, 0, 0, 0xDDDDDDDDDDDDDDDD, 0, 0};
    s(w);
    EXPECT_EQ(w[2], 0xFFFFFFFF80000000ull);
    EXPECT_EQ(w[3], 0xFFFFFFFF80000002ull);
    EXPECT_EQ(w[4], 0x7FFFFFFEull);
    EXPECT_EQ(w[5], 0x7FFFFFFFull);
    EXPECT_EQ(w[6], 0xDDDDDDDD7FFFFFFFull) << "a 32-bit shift by 0 stores the low word";
    EXPECT_EQ(w[7], 0x7FFFFFFFull);
    EXPECT_EQ(w[8], 0x80000000ull) << "a 32-bit sum is zero-extended";
}

TEST(JitCompiler, CompareSumAndSignExtendedWordTellAddressRanges) {
    // base + 0x60000000 is at least 0xFFFFFFFFE0000000 (unsigned) exactly for the sign-extended
    // addresses 0x80000000-0x9FFFFFFF; the upper word takes part in both checks.
    const uint64_t addresses[] = {0xFFFFFFFF80000000ull, 0xFFFFFFFF9FFFFFFCull, 0xFFFFFFFFA0000000ull,
                                  0x000000007FFFFFFCull, 0x0000000080000000ull, 0x0000000180000000ull,
                                  0xFFFFFFFE9FFFFFFCull, 0xFFFFFFFFFFFFFFFCull};
    Snippet s([&](Compiler& c) {
        for (int i = 0; i < 8; ++i) {
            c.op1(Op1::MOV, reg(R5), io(i));
            // Adding 0x60000000 lets one unsigned compare test both ends of the range.
            // 0xFFFFFFFF80000000 becomes 0xFFFFFFFFE0000000, the lowest value accepted, while
            // 0xFFFFFFFFA0000000 wraps round to 0 and fails.
            c.compare_sum(R5, 0x60000000, -0x20000000);
            c.set_if(Cond::GREATER_EQUAL, io(8 + i));
            // Equal when the register is the sign extension of its own low 32 bits: 0x7FFFFFFC
            // passes, but 0x80000000 would have to be 0xFFFFFFFF80000000. It reads R5 again, so
            // compare_sum must leave the register as it was.
            c.compare_with_sign_extended_word(R5);
            c.set_if(Cond::EQUAL, io(16 + i));
        }
    });
    uint64_t w[24] = {};
    std::copy(std::begin(addresses), std::end(addresses), w);
    s(w);
    const uint64_t in_kseg0[] = {1, 1, 0, 0, 0, 0, 0, 0};
    const uint64_t sign_extended[] = {1, 1, 1, 1, 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(w[8 + i], in_kseg0[i]) << std::hex << addresses[i];
        EXPECT_EQ(w[16 + i], sign_extended[i]) << std::hex << addresses[i];
        EXPECT_EQ(w[i], addresses[i]) << "the register is kept";
    }
}

// A generated function that saves only some saved registers (S2 and S4), puts other values
// into them and calls a native that throws; the unwinder must give its caller the values
// back from where the frame keeps them.
using CatcherFn = void (*)(uint64_t*);
struct InnerAbort {};
void inner_throw(uint64_t*) {
    throw InnerAbort{};
}

// The calls run outer, catcher, inner, inner_throw, and the exception stops in the catcher, which
// returns to outer as usual. Inner has put -2 and -4 into S2 and S4, so outer finds its 12 and 14
// there only if the unwinder reloaded them from the right slots of inner's frame.
TEST(JitCompiler, UnwindingRestoresTheSavedRegistersOfAPartialFrame) {
    Compiler c;
    const Label inner = c.emit_label();
    c.enter({.args = 1, .saved_mask = 0b10101}); // S0, S2, S4
    c.op1(Op1::MOV, reg(S2), imm(-2));
    c.op1(Op1::MOV, reg(S4), imm(-4));
    c.op1(Op1::MOV, reg(R0), reg(S0));
    c.icall({1}, imm(reinterpret_cast<int64_t>(&inner_throw)));
    c.return_void();
    // outer(io, catcher): S0-S4 := 10..14, catcher(io), then S0-S4 to io[0..4].
    const Label outer = c.emit_label();
    c.enter({.args = 2, .saveds = 5});
    // The second argument arrives in S1, which the loop below overwrites, so the catcher's address
    // moves to R3 until the call.
    c.op1(Op1::MOV, reg(R3), reg(S1));
    c.op1(Op1::MOV, mem(S0, 40), reg(S0));
    // Starts at 1 because S0 must go on holding the array: S1 to S4 receive 11 to 14.
    for (int i = 1; i < 5; ++i) {
        c.op1(Op1::MOV, reg(static_cast<Reg>(static_cast<int>(S0) + i)), imm(10 + i));
    }
    c.op1(Op1::MOV, reg(R0), reg(S0));
    c.icall({1}, reg(R3));
    for (int i = 1; i < 5; ++i) {
        c.op1(Op1::MOV, mem(S0, 8 * i), reg(static_cast<Reg>(static_cast<int>(S0) + i)));
    }
    c.return_void();
    void* code = c.generate_code();
    ASSERT_NE(code, nullptr);
    // Static so that the lambda can use it without a capture; a lambda with captures would not
    // convert to the plain function pointer that the generated code calls. It is filled in after
    // generate_code, when the label has an address.
    static void (*inner_entry)(uint64_t*) = nullptr;
    inner_entry = reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(inner));
    const CatcherFn catcher = [](uint64_t* io) {
        try {
            inner_entry(io);
        } catch (const InnerAbort&) {
            io[5] = 1;
        }
    };
    uint64_t w[6] = {};
    reinterpret_cast<void (*)(uint64_t*, CatcherFn)>(c.label_addr(outer))(w, catcher);
    EXPECT_EQ(w[5], 1u);
    EXPECT_EQ(w[1], 11u);
    EXPECT_EQ(w[2], 12u);
    EXPECT_EQ(w[3], 13u);
    EXPECT_EQ(w[4], 14u);
    free_code(code);
}

// A C++ function that keeps values across a call in the registers its convention keeps
// (GCC places them in callee-saved registers, integer and xmm) and catches the exception
// thrown below a generated frame that uses every register the kit has. The unwinder must
// hand each of them back as it was.
struct EveryRegisterAbort {};
void throw_every_register_abort(uint64_t*) {
    throw EveryRegisterAbort{};
}

// Kept out of line so that it is a real caller with registers of its own to preserve. It computes
// the values before the call and writes them out after the catch: integers to words 10 to 17,
// doubles to words 18 to 27.
__attribute__((noinline)) void keep_values_across(void (*generated)(uint64_t*), uint64_t* io) {
    uint64_t v[8];
    double d[10];
    for (int i = 0; i < 8; ++i) {
        v[i] = io[i] * 3 + 1;
    }
    for (int i = 0; i < 10; ++i) {
        d[i] = static_cast<double>(io[i]) * 0.5 + 0.25;
    }
    // The empty asm claims to change each value in a register, so the optimizer cannot recompute
    // it later from io and has to carry it across the call.
    asm volatile("" : "+r"(v[0]), "+r"(v[1]), "+r"(v[2]), "+r"(v[3]), "+r"(v[4]), "+r"(v[5]), "+r"(v[6]),
                 "+r"(v[7]));
    // Ten doubles match the ten registers, xmm6 to xmm15, that the Windows x64 convention
    // preserves. System V preserves no xmm register, so there the compiler has to keep these
    // values on the stack.
    asm volatile("" : "+x"(d[0]), "+x"(d[1]), "+x"(d[2]), "+x"(d[3]), "+x"(d[4]), "+x"(d[5]), "+x"(d[6]),
                 "+x"(d[7]), "+x"(d[8]), "+x"(d[9]));
    try {
        generated(io);
        io[30] = 1; // never reached
    } catch (const EveryRegisterAbort&) {
        io[31] = 1;
    }
    // The same barrier after the catch makes the compiler produce the values from wherever it kept
    // them, before they are written out.
    asm volatile("" : "+r"(v[0]), "+r"(v[1]), "+r"(v[2]), "+r"(v[3]), "+r"(v[4]), "+r"(v[5]), "+r"(v[6]),
                 "+r"(v[7]));
    asm volatile("" : "+x"(d[0]), "+x"(d[1]), "+x"(d[2]), "+x"(d[3]), "+x"(d[4]), "+x"(d[5]), "+x"(d[6]),
                 "+x"(d[7]), "+x"(d[8]), "+x"(d[9]));
    for (int i = 0; i < 8; ++i) {
        io[10 + i] = v[i];
    }
    for (int i = 0; i < 10; ++i) {
        std::memcpy(&io[18 + i], &d[i], 8);
    }
}

TEST(JitCompiler, UnwindingGivesACatcherBackEveryRegisterItKeeps) {
    Compiler c;
    const Label entry = c.emit_label();
    c.enter({.args = 1, .scratches = 7, .fscratches = kFloatCount, .saveds = 5, .local_size = 32});
    c.op1(Op1::MOV, reg(R0), reg(S0));
    // S0 is about to be overwritten with the other registers, so the array's address waits in a
    // local until it is needed as the native's argument.
    c.op1(Op1::MOV, mem(SP, 0), reg(R0));
    for (const Reg r : {S0, S1, S2, S3, S4, R5, R6}) {
        c.op1(Op1::MOV, reg(r), imm(-77));
    }
    // Overwrites every floating-point register, so a callee-saved one that the frame failed to
    // save or the unwinder failed to restore would reach the catcher as this pattern.
    for (int f = 0; f < kFloatCount; ++f) {
        c.op1(Op1::MOV, freg(static_cast<FReg>(f)), imm(-77));
    }
    // The kit's own floating-point registers, through a negation.
    c.fop1(FOp1::NEG, freg(FR0), freg(FR0), Precision::double_);
    c.op1(Op1::MOV, reg(R0), mem(SP, 0));
    c.icall({1}, imm(reinterpret_cast<int64_t>(&throw_every_register_abort)));
    c.return_void();
    void* code = c.generate_code();
    ASSERT_NE(code, nullptr);
    uint64_t w[32] = {};
    for (int i = 0; i < 10; ++i) {
        w[i] = 100 + static_cast<uint64_t>(i);
    }
    keep_values_across(reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(entry)), w);
    EXPECT_EQ(w[30], 0u);
    EXPECT_EQ(w[31], 1u);
    // Inputs are 100 and up, so the first integer is 301 and the first double 50.25. Halves and
    // quarters are exact in binary, which allows the doubles to be compared with EXPECT_EQ.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(w[10 + i], (100u + i) * 3 + 1) << "integer value " << i;
    }
    for (int i = 0; i < 10; ++i) {
        double d = 0;
        std::memcpy(&d, &w[18 + i], 8);
        EXPECT_EQ(d, (100.0 + i) * 0.5 + 0.25) << "floating-point value " << i;
    }
    free_code(code);
}

void count_aligned_frame(uint64_t* io) {
    // Called with rsp 16-byte aligned, this function's own frame is aligned too. At the
    // first call, from the generated function's body, the caller's frame (its rbp is saved
    // at ours) reaches down past its locals.
    auto* const frame = static_cast<uintptr_t*>(__builtin_frame_address(0));
    // Adds 1 for an aligned call and 100 for a misaligned one, so after two calls just the value 2
    // means that both were aligned.
    io[1] += reinterpret_cast<uintptr_t>(frame) % 16 == 0 ? 1 : 100;
    // Measured on the first call only. In a tail call the generated frame is already gone, and the
    // saved rbp would belong to a function further out.
    if (io[2] == 0) {
        io[2] = frame[0] - reinterpret_cast<uintptr_t>(frame);
    }
}

TEST(JitCompiler, FramesOfEverySizeAndTailCallsKeepTheStackAligned) {
    // Locals below and above what an 8-bit immediate adjusts rsp by, with and without a
    // leftover 8 bytes of padding; the function leaves by a return or a tail call.
    for (const uint32_t locals : {0u, 8u, 120u, 128u, 136u, 4096u}) {
        for (const bool tail : {false, true}) {
            Compiler c;
            const Label entry = c.emit_label();
            c.enter({.args = 1, .saveds = 3, .local_size = locals});
            // Parks S0 in the highest local slot, clears it and loads it back, so a slot that
            // overlapped saved state or lay at a wrong offset would break the run. With no locals
            // there is no slot, and locals - 8 would wrap around.
            if (locals != 0) {
                c.op1(Op1::MOV, mem(SP, static_cast<int32_t>(locals - 8)), reg(S0));
                c.op1(Op1::MOV, reg(S0), imm(0));
                c.op1(Op1::MOV, reg(S0), mem(SP, static_cast<int32_t>(locals - 8)));
            }
            c.op1(Op1::MOV, reg(R0), reg(S0));
            c.icall({1}, imm(reinterpret_cast<int64_t>(&count_aligned_frame)));
            // The argument is loaded again because a call may overwrite R0, while S0 is preserved.
            c.op1(Op1::MOV, reg(R0), reg(S0));
            if (tail) {
                // The frame is taken down before the jump, so the native returns straight to the
                // test and no return_void follows. Alignment must hold at this point as well,
                // after the locals and saved registers have been released.
                c.tail_call({1}, imm(reinterpret_cast<int64_t>(&count_aligned_frame)));
            } else {
                c.icall({1}, imm(reinterpret_cast<int64_t>(&count_aligned_frame)));
                c.return_void();
            }
            void* code = c.generate_code();
            ASSERT_NE(code, nullptr);
            uint64_t w[3] = {0, 0, 0};
            reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(entry))(w);
            EXPECT_EQ(w[1], 2u) << locals << " bytes of locals" << (tail ? ", tail call" : "");
#if !defined(_WIN32) // a Windows frame's rbp is its base, below the locals
            // Three saved registers, the locals, the return address and the saved rbp.
            EXPECT_GE(w[2], 24u + locals + 16u) << locals << " bytes of locals";
            // The extra 8 bytes are the padding that keeps rsp aligned. With no locals, 24 + 16 is
            // 40 and is padded to 48; with 8 bytes of locals the sum is already 48.
            EXPECT_LE(w[2], 24u + locals + 16u + 8u) << locals << " bytes of locals";
#endif
            free_code(code);
        }
    }
}

// The jump is given neither a label nor an address. Generation must report this with a null
// pointer rather than hand out code with an unresolved branch, and there is then nothing to free.
TEST(JitCompiler, UnboundJumpFailsGeneration) {
    Compiler c;
    c.enter({.args = 1, .saveds = 1});
    (void)c.jump();
    c.return_void();
    EXPECT_EQ(c.generate_code(), nullptr);
}

} // namespace

namespace {

TEST(JitCompiler, CodeTurnedIntoNoOperationsRunsThroughToWhatFollows) {
    // Ten increments of four bytes each; the first k are blanked, whatever the mix of
    // no-operation lengths that takes.
    for (int blanked = 0; blanked <= 5; ++blanked) {
        Snippet s([&](Compiler& c) {
            c.op1(Op1::MOV, reg(R0), imm(0));
            // Taken after the MOV, so the blanked range starts exactly at the first increment.
            const std::size_t start = c.offset();
            for (int i = 0; i < 10; ++i) {
                c.op2(Op2::ADD, reg(R0), reg(R0), imm(1));
            }
            // The length of one increment is measured, not assumed. This relies on all ten being
            // encoded alike; otherwise the range could end inside an instruction.
            const std::size_t each = (c.offset() - start) / 10;
            // Overwrites code already emitted while the buffer is still being built, and the store
            // after it is appended as usual. With 3 blanked, 12 bytes become no-operations and the
            // seven increments left give 7; with 0 the range is empty.
            c.fill_nops(start, each * static_cast<std::size_t>(blanked));
            c.op1(Op1::MOV, io(0), reg(R0));
        });
        uint64_t w[1] = {99};
        s(w);
        EXPECT_EQ(w[0], static_cast<uint64_t>(10 - blanked)) << blanked << " blanked";
    }
}

} // namespace
