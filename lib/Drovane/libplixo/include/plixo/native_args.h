#pragma once

// Arguments and results of native replacements, in the console's o32 calling convention.
//
// Integer arguments 1-4 are the low 32 bits of a0-a3 (r4-r7); arguments 5 and later are
// 32-bit words on the caller's stack from sp + 16 on (the caller reserves sp + 0 to sp + 15
// for the first four). A 64-bit argument takes an even/odd pair, high word first. Results
// go to v0 (r2) widened to the register's 64 bits, and for 64-bit results the low word to
// v1 (r3).

#include <cstdint>

#include "plixo/plixo_context.h"
#include "plixo/rdram.h"

namespace plixo {

// Integer argument `index` (0 for a0 to 3 for a3).
inline std::uint32_t native_arg(const plixo_context* ctx, unsigned index) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(ctx);
    return static_cast<std::uint32_t>(*reinterpret_cast<const gpr*>(base + PLIXO_CONTEXT_GPR_OFFSET(4 + index)));
}

// The 64-bit argument in the register pair starting at `high_index` (0 for a0:a1, 2 for a2:a3).
inline std::uint64_t native_arg_u64(const plixo_context* ctx, unsigned high_index) {
    return (std::uint64_t{native_arg(ctx, high_index)} << 32) | native_arg(ctx, high_index + 1);
}

// The stack word at guest sp + `offset` (16 for argument 5, 20 for argument 6, ...). Game
// stacks are KSEG0 memory.
inline std::uint32_t native_stack_arg(std::uint8_t* rdram, const plixo_context* ctx, std::uint32_t offset) {
    return mem_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + offset);
}

// The 64-bit stack argument whose high word is at sp + `offset`.
inline std::uint64_t native_stack_arg_u64(std::uint8_t* rdram, const plixo_context* ctx, std::uint32_t offset) {
    return (std::uint64_t{native_stack_arg(rdram, ctx, offset)} << 32) | native_stack_arg(rdram, ctx, offset + 4);
}

// A signed 32-bit result, sign-extended into v0 as the guest's own code would leave it.
inline void set_native_result(plixo_context* ctx, std::int32_t value) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(value));
}

// An unsigned 32-bit result (counts, lengths, rates, physical addresses), zero-extended.
inline void set_native_result_unsigned(plixo_context* ctx, std::uint32_t value) {
    ctx->r2 = value;
}

// A 64-bit result: the high word in v0, the low word in v1, each sign-extended.
inline void set_native_result_u64(plixo_context* ctx, std::uint64_t value) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(value >> 32));
    ctx->r3 = sign_extend_32(static_cast<std::uint32_t>(value));
}

} // namespace plixo
