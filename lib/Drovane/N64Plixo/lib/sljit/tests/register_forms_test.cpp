// The register forms of the two-operand operations, which have encodings of their own, checked
// against a model of each operation: every way the destination can share a register with the
// operands, results stored to memory, and immediates that turn the operation into a move or
// into a shorter instruction.
#include "snippet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace {
// Helpers that the compiler tests of this program also define.
namespace register_forms {

using namespace jit;
using jit::testing::Snippet;

// The operation in T's width, shift and rotate counts masked to it.
template <typename T> T apply(Op2 op, T x, T y) {
    using Signed = std::make_signed_t<T>;
    constexpr unsigned kBits = 8 * sizeof(T);
    const unsigned n = static_cast<unsigned>(y) & (kBits - 1);
    switch (op) {
    case Op2::ADD:
        return x + y;
    case Op2::SUB:
        return x - y;
    case Op2::MUL:
        return x * y;
    case Op2::AND:
        return x & y;
    case Op2::OR:
        return x | y;
    case Op2::XOR:
        return x ^ y;
    case Op2::SHL:
        return x << n;
    case Op2::LSHR:
        return x >> n;
    case Op2::ASHR:
        return static_cast<T>(static_cast<Signed>(x) >> n);
    case Op2::ROTL:
        return n == 0 ? x : static_cast<T>((x << n) | (x >> (kBits - n)));
    }
    return 0;
}

// The result in a register: 32-bit results zero- or sign-extended as the size says.
uint64_t model(Op2 op, Size size, uint64_t a, uint64_t b) {
    if (size == Size::bits64) {
        return apply<uint64_t>(op, a, b);
    }
    const uint32_t w = apply<uint32_t>(op, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    return size == Size::bits32_sext ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w))) : w;
}

// What a result stored to a memory word that held `old` leaves there.
uint64_t stored(Size size, uint64_t old, uint64_t result) {
    return size == Size::bits32 ? (old & 0xFFFFFFFF00000000u) | (result & 0xFFFFFFFFu) : result;
}

Operand io(int i) {
    return mem(S0, 8 * i);
}

constexpr uint64_t kOld = 0xDDDDDDDDDDDDDDDDu;

TEST(JitRegisterForms, EveryAliasingOfTheDestinationWithTheOperands) {
    constexpr Op2 kOps[] = {Op2::ADD, Op2::SUB, Op2::MUL,  Op2::AND,  Op2::OR,
                            Op2::XOR, Op2::SHL, Op2::LSHR, Op2::ASHR, Op2::ROTL};
    constexpr Size kSizes[] = {Size::bits64, Size::bits32, Size::bits32_sext};
    // A value whose low word is negative, and one whose low bits make a shift count.
    constexpr uint64_t a = 0x89ABCDEF87654321u;
    constexpr uint64_t b = 0x123456789ABCDE23u;
    // S3 (r12) and S2 (r13) need REX prefixes, R1 (rsi) one for its low byte, R3 is rcx.
    const Reg x = S3, y = R1, z = S2;
    for (const Op2 op : kOps) {
        for (const Size size : kSizes) {
            std::vector<uint64_t> expected;
            Snippet s([&](Compiler& c) {
                int slot = 2;
                const auto load = [&] {
                    c.op1(Op1::MOV, reg(x), io(0));
                    c.op1(Op1::MOV, reg(y), io(1));
                };
                const auto keep = [&](Reg r, uint64_t value) {
                    c.op1(Op1::MOV, io(slot++), reg(r));
                    expected.push_back(value);
                };
                load();
                c.op2(op, reg(z), reg(x), reg(y), size); // all different
                keep(z, model(op, size, a, b));
                c.op2(op, reg(y), reg(x), reg(y), size); // the destination is the second operand
                keep(y, model(op, size, a, b));
                load();
                c.op2(op, reg(x), reg(x), reg(y), size); // the destination is the first
                keep(x, model(op, size, a, b));
                load();
                c.op2(op, reg(z), reg(x), reg(x), size); // both operands the same
                keep(z, model(op, size, a, a));
                c.op2(op, reg(x), reg(x), reg(x), size); // all three the same
                keep(x, model(op, size, a, a));
                load();
                c.op2(op, reg(R3), reg(y), reg(x), size); // into rcx, the shift count register
                keep(R3, model(op, size, b, a));
                c.op2(op, io(slot), reg(x), reg(y), size); // into memory
                expected.push_back(stored(size, kOld, model(op, size, a, b)));
                ++slot;
                // Immediates: moves (0, -1, a count of 0 or 32/64), zero extensions (0xFF,
                // 0xFFFF), and ordinary values of one and four bytes.
                for (const int64_t v : {0LL, -1LL, 32LL, 64LL, 0xFFLL, 0xFFFFLL, 5LL, -129LL, 0x12345678LL}) {
                    if (op == Op2::MUL) {
                        continue; // multiplies by a constant take the general path either way
                    }
                    c.op2(op, reg(z), reg(x), imm(v), size);
                    keep(z, model(op, size, a, static_cast<uint64_t>(v)));
                    load();
                    c.op2(op, reg(x), reg(x), imm(v), size);
                    keep(x, model(op, size, a, static_cast<uint64_t>(v)));
                    load();
                }
            });
            ASSERT_TRUE(s.ok());
            std::vector<uint64_t> words(2 + expected.size(), kOld);
            words[0] = a;
            words[1] = b;
            s(words.data());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(words[2 + i], expected[i])
                    << "op " << static_cast<int>(op) << " size " << static_cast<int>(size) << " form " << i;
            }
        }
    }
}

TEST(JitRegisterForms, ComparesOfARegisterWithEveryOperandKind) {
    // Each compare sets R0 to whether a < b signed; the same relation through a register,
    // an immediate (0 is a test), memory and memory with an index.
    struct Case {
        uint64_t a, b;
        Size size;
    };
    const Case cases[] = {
        {5, 7, Size::bits64},
        {7, 5, Size::bits64},
        {~uint64_t{0}, 0, Size::bits64},
        {0, 0, Size::bits64},
        {0x80000000u, 0, Size::bits32},
        {0x1FFFFFFFFu, 2, Size::bits32},
        {0x100000000u, 0, Size::bits32},
        {3, 0x7FFFFFFF, Size::bits32},
    };
    for (const Case& t : cases) {
        Snippet s([&](Compiler& c) {
            c.op1(Op1::MOV, reg(S3), io(0));
            c.op1(Op1::MOV, reg(R1), io(1));
            c.compare(reg(S3), reg(R1), t.size);
            c.set_if(Cond::SIG_LESS, io(2));
            c.compare(reg(S3), imm(static_cast<int64_t>(t.b)), t.size);
            c.set_if(Cond::SIG_LESS, io(3));
            c.compare(reg(S3), io(1), t.size);
            c.set_if(Cond::SIG_LESS, io(4));
            c.op1(Op1::MOV, reg(R2), imm(8));
            c.compare(reg(S3), mem(S0, R2, 0, 0), t.size);
            c.set_if(Cond::SIG_LESS, io(5));
            c.compare(reg(S3), imm(static_cast<int64_t>(t.b)), t.size);
            c.set_if(Cond::EQUAL, io(6));
        });
        ASSERT_TRUE(s.ok());
        uint64_t w[7] = {t.a, t.b, 9, 9, 9, 9, 9};
        s(w);
        const bool less = t.size == Size::bits64 ? static_cast<int64_t>(t.a) < static_cast<int64_t>(t.b)
                                                 : static_cast<int32_t>(t.a) < static_cast<int32_t>(t.b);
        const bool equal =
            t.size == Size::bits64 ? t.a == t.b : static_cast<uint32_t>(t.a) == static_cast<uint32_t>(t.b);
        for (int i = 2; i < 6; ++i) {
            EXPECT_EQ(w[i], less ? 1u : 0u) << t.a << " " << t.b << " form " << i;
        }
        EXPECT_EQ(w[6], equal ? 1u : 0u) << t.a << " " << t.b;
    }
}

} // namespace register_forms
} // namespace
