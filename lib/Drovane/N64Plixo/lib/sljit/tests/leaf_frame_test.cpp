// A leaf frame leaves rsp as its pushes leave it; a call made from it all the same must still
// find rsp aligned as the System V convention wants.

#include "jit/compiler.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace jit;

int g_calls = 0;
int g_misaligned = 0;

// With frame pointers, rbp is rsp at entry less 8: a multiple of 16 when the caller's rsp was.
__attribute__((noinline)) void note_alignment() {
    ++g_calls;
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16 != 0) {
        ++g_misaligned;
    }
}

TEST(JitLeafFrame, CallsFromLeafFramesOfEitherParityFindRspAligned) {
    // No saved register, one, two: frames whose pushes leave rsp aligned or not.
    for (const uint8_t saved_mask : {uint8_t{0}, uint8_t{0b1}, uint8_t{0b11}}) {
        for (const bool leaf : {false, true}) {
            Compiler c;
            // A function that goes on to the native by a tail call, for call().
            const Label relay = c.emit_label();
            c.enter({.args = 0, .args_in_scratch = true, .scratches = 1});
            c.tail_call({0}, imm(reinterpret_cast<int64_t>(&note_alignment)));

            const Label entry = c.emit_label();
            c.enter({.args = 0,
                     .args_in_scratch = true,
                     .scratches = 2,
                     .local_size = 8,
                     .saved_mask = saved_mask,
                     .leaf = leaf});
            c.set_label(c.call({0}), relay);
            c.icall({0}, imm(reinterpret_cast<int64_t>(&note_alignment)));
            c.rewritable_call({0}, reinterpret_cast<uintptr_t>(&note_alignment));
            // A target read from the locals, whose rsp-relative place the realignment moves.
            c.op1(Op1::MOV, reg(R0), imm(reinterpret_cast<int64_t>(&note_alignment)));
            c.op1(Op1::MOV, mem(SP, 0), reg(R0));
            c.icall({0}, mem(SP, 0));
            c.return_void();
            void* const code = c.generate_code();
            ASSERT_NE(code, nullptr);
            g_calls = 0;
            g_misaligned = 0;
            reinterpret_cast<void (*)()>(c.label_addr(entry))();
            EXPECT_EQ(g_calls, 4) << "saved mask " << int{saved_mask} << (leaf ? ", leaf" : "");
            EXPECT_EQ(g_misaligned, 0) << "saved mask " << int{saved_mask} << (leaf ? ", leaf" : "");
            free_code(code);
        }
    }
}

} // namespace
