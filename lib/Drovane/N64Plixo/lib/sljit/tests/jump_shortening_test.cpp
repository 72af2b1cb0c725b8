// Jumps to near targets get their two-byte form when the code is generated, and the code
// after them moves up: what runs, where labels are, rewritable calls and unwinding through
// the moved code must all stay as they were.
#include "snippet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace jit;
using jit::testing::Snippet;

// Exactly `bytes` (at least 6) of increments of R0, as 3-byte 32-bit and 4-byte 64-bit adds;
// returns how many increments that is.
int filler(Compiler& c, int bytes) {
    int long_adds = 0;
    while ((bytes - 4 * long_adds) % 3 != 0) {
        ++long_adds;
    }
    const std::size_t start = c.offset();
    for (int i = 0; i < long_adds; ++i) {
        c.op2(Op2::ADD, reg(R0), reg(R0), imm(1));
    }
    for (int i = 0; i < (bytes - 4 * long_adds) / 3; ++i) {
        c.op2(Op2::ADD, reg(R0), reg(R0), imm(1), Size::bits32);
    }
    EXPECT_EQ(c.offset() - start, static_cast<std::size_t>(bytes));
    return long_adds + (bytes - 4 * long_adds) / 3;
}

// The bytes just before a label of generated code.
const uint8_t* before(const Snippet& f, Label label, int back) {
    return reinterpret_cast<const uint8_t*>(f.compiler().label_addr(label)) - back;
}

bool is_short_jmp(const Snippet& f, Label after) {
    return before(f, after, 2)[0] == 0xEB;
}
bool is_long_jmp(const Snippet& f, Label after) {
    return before(f, after, 5)[0] == 0xE9;
}
bool is_short_jcc(const Snippet& f, Label after) {
    return (before(f, after, 2)[0] & 0xF0) == 0x70;
}
bool is_long_jcc(const Snippet& f, Label after) {
    return before(f, after, 6)[0] == 0x0F && (before(f, after, 6)[1] & 0xF0) == 0x80;
}

TEST(JitJumpShortening, EveryDistanceUpToTheByteRangeAndNoFurther) {
    enum class Shape { forward_jmp, forward_jcc, backward_jcc, backward_jmp };
    struct Case {
        Shape shape;
        int filler_bytes;
        bool short_form;
    };
    // Forward: the filler lies between the jump and its target (127 bytes still in reach).
    // Backward jcc: filler, a 4-byte decrement and the 2-byte jump itself (128 in reach).
    // Backward jmp: filler, decrement, a 2-byte exit jcc and the jump itself.
    const Case cases[] = {
        {Shape::forward_jmp, 6, true},     {Shape::forward_jmp, 126, true},   {Shape::forward_jmp, 127, true},
        {Shape::forward_jmp, 128, false},  {Shape::forward_jmp, 400, false},  {Shape::forward_jcc, 127, true},
        {Shape::forward_jcc, 128, false},  {Shape::backward_jcc, 6, true},    {Shape::backward_jcc, 122, true},
        {Shape::backward_jcc, 123, false}, {Shape::backward_jcc, 300, false}, {Shape::backward_jmp, 120, true},
        {Shape::backward_jmp, 121, false},
    };
    for (const Case& t : cases) {
        int increments = 0;
        Label after;
        Snippet f([&](Compiler& c) {
            c.op1(Op1::MOV, reg(R0), imm(0));
            switch (t.shape) {
            case Shape::forward_jmp:
            case Shape::forward_jcc: {
                c.op1(Op1::MOV, reg(R1), imm(0));
                const Jump j = t.shape == Shape::forward_jmp ? c.jump() : c.cmp_jump(Cond::EQUAL, reg(R1), imm(0));
                after = c.emit_label();
                increments = filler(c, t.filler_bytes);
                c.set_label(j, c.emit_label());
                break;
            }
            case Shape::backward_jcc:
            case Shape::backward_jmp: {
                c.op1(Op1::MOV, reg(R1), imm(3));
                const Label top = c.emit_label();
                increments = filler(c, t.filler_bytes);
                c.op2(Op2::SUB, reg(R1), reg(R1), imm(1));
                if (t.shape == Shape::backward_jcc) {
                    c.set_label(c.jump_if(Cond::NOT_EQUAL), top);
                    after = c.emit_label();
                } else {
                    const Jump out = c.jump_if(Cond::EQUAL);
                    c.set_label(c.jump(), top);
                    after = c.emit_label();
                    c.set_label(out, after);
                }
                break;
            }
            }
            c.op1(Op1::MOV, mem(S0, 0), reg(R0));
        });
        ASSERT_TRUE(f.ok());
        const bool forward = t.shape == Shape::forward_jmp || t.shape == Shape::forward_jcc;
        uint64_t w[1] = {99};
        f(w);
        EXPECT_EQ(w[0], forward ? 0u : 3u * static_cast<uint64_t>(increments))
            << static_cast<int>(t.shape) << " over " << t.filler_bytes;
        const bool jmp = t.shape == Shape::forward_jmp || t.shape == Shape::backward_jmp;
        if (t.short_form) {
            EXPECT_TRUE(jmp ? is_short_jmp(f, after) : is_short_jcc(f, after))
                << static_cast<int>(t.shape) << " over " << t.filler_bytes;
        } else {
            EXPECT_TRUE(jmp ? is_long_jmp(f, after) : is_long_jcc(f, after))
                << static_cast<int>(t.shape) << " over " << t.filler_bytes;
        }
    }
}

TEST(JitJumpShortening, JumpsBroughtIntoReachByShorterJumpsInsideThem) {
    // A chain: jump k leaps over 125 bytes of filler and jump k + 1, landing just after it,
    // so it is in reach only once jump k + 1 is short. The last jump is in reach at once,
    // and each round of shortening brings one more jump of the chain into reach: the kit
    // goes four rounds, and a longer chain keeps its first jumps long (and runs the same).
    for (int depth : {1, 2, 4, 6}) {
        std::vector<Label> after(static_cast<std::size_t>(depth));
        uint64_t expected = 0;
        Snippet f([&](Compiler& c) {
            c.op1(Op1::MOV, reg(R0), imm(0));
            Jump previous;
            for (int k = 0; k < depth; ++k) {
                const Jump j = c.jump();
                after[static_cast<std::size_t>(k)] = c.emit_label();
                if (k > 0) {
                    c.set_label(previous, c.emit_label());
                }
                // Jump k - 1 lands here, just before filler k: from the start, jumps 0, 2, 4 ...
                // are taken, so the fillers after jumps 1, 3, 5 ... run.
                const int increments = filler(c, 125);
                if (k % 2 == 1) {
                    expected += static_cast<uint64_t>(increments);
                }
                previous = j;
            }
            c.set_label(previous, c.emit_label());
            c.op1(Op1::MOV, mem(S0, 0), reg(R0));
        });
        ASSERT_TRUE(f.ok());
        uint64_t w[1] = {99};
        f(w);
        EXPECT_EQ(w[0], expected) << depth;
        for (int k = 0; k < depth; ++k) {
            const bool in_reach = depth - k <= 4;
            EXPECT_TRUE(in_reach ? is_short_jmp(f, after[static_cast<std::size_t>(k)])
                                 : is_long_jmp(f, after[static_cast<std::size_t>(k)]))
                << "depth " << depth << " jump " << k;
        }
    }
}

struct Thrown {
    int code;
};
void throw_from_native(uint64_t* io) {
    throw Thrown{static_cast<int>(io[0])};
}
void first(uint64_t* io) {
    io[2] = 1;
}
void second(uint64_t* io) {
    io[2] = 2;
}

TEST(JitJumpShortening, MovedCodeKeepsLabelsRewritableCallsAndUnwinding) {
    Compiler c;
    // A first function full of short jumps, so everything after it moves.
    const Label counting = c.emit_label();
    c.enter({.args = 1, .saveds = 2});
    c.op1(Op1::MOV, reg(R0), imm(0));
    for (int i = 0; i < 20; ++i) {
        const Jump j = c.cmp_jump(Cond::EQUAL, reg(R0), imm(1000));
        c.op2(Op2::ADD, reg(R0), reg(R0), imm(1));
        c.set_label(j, c.emit_label());
    }
    c.op1(Op1::MOV, mem(S0, 8), reg(R0));
    c.return_void();
    // The second: a rewritable call, then through a jump to a label whose address is read
    // at run time, a call of a native that throws (with saved registers in use).
    const Label throwing = c.emit_label();
    c.enter({.args = 1, .saveds = 3});
    c.op1(Op1::MOV, reg(S2), imm(7));
    c.op1(Op1::MOV, reg(R0), reg(S0));
    const Jump patched = c.rewritable_call({1}, reinterpret_cast<uintptr_t>(&first));
    const Jump skip = c.jump();
    c.op1(Op1::MOV, mem(S0, 16), imm(99)); // never runs
    c.set_label(skip, c.emit_label());
    c.op1(Op1::MOV, reg(R1), mem(S0, 24));
    c.ijump(reg(R1));
    c.op1(Op1::MOV, mem(S0, 16), imm(98)); // never runs
    const Label landing = c.emit_label();
    c.op1(Op1::MOV, reg(R0), reg(S0));
    c.icall({1}, imm(reinterpret_cast<int64_t>(&throw_from_native)));
    c.return_void();
    const std::size_t emitted = c.offset();
    void* code = c.generate_code();
    ASSERT_NE(code, nullptr);
    EXPECT_LT(c.code_size(), emitted); // the jumps were shortened (the slot adds 8 bytes back)

    uint64_t w[4] = {5, 0, 0, c.label_addr(landing)};
    reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(counting))(w);
    EXPECT_EQ(w[1], 20u);
    for (const uintptr_t target : {reinterpret_cast<uintptr_t>(&first), reinterpret_cast<uintptr_t>(&second)}) {
        set_jump_addr(c.jump_addr(patched), target, c.executable_offset());
        try {
            reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(throwing))(w);
            ADD_FAILURE() << "no exception";
        } catch (const Thrown& thrown) {
            EXPECT_EQ(thrown.code, 5);
        }
        EXPECT_EQ(w[2], target == reinterpret_cast<uintptr_t>(&first) ? 1u : 2u);
    }
    EXPECT_EQ(c.jump_addr(patched) % 8, 0u);
    free_code(code);
}

} // namespace
