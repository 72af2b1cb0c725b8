/*
 * Builds small machine-code stubs around a function with the JIT compiler and frees them again.
 * One kind passes an extra constant to its target; the other preserves chosen context registers
 * across the call. A stub is owned by whoever receives it and ends with free_hook_trampoline.
 */
#include "N64Plixo/hook_trampoline.h"

#include <jit/compiler.h>

namespace N64Plixo {

HookTrampoline create_hook_trampoline(HookTarget target, uint64_t constant) {
    jit::Compiler compiler;
    const jit::Label entry = compiler.emit_label();
    // The two incoming arguments stay in R0 and R1, where the target expects them, so only the
    // third, R2, has to be loaded.
    compiler.enter({.args = 2, .args_in_scratch = true, .scratches = 3, .fscratches = 0, .saveds = 0, .local_size = 0});
    compiler.op1(jit::Op1::MOV, jit::reg(jit::R2), jit::imm(static_cast<int64_t>(constant)));
    // A tail call: the target returns straight to the stub's caller.
    compiler.tail_call({3}, jit::imm(reinterpret_cast<int64_t>(target)));
    HookTrampoline trampoline;
    trampoline.code = compiler.generate_code();
    if (trampoline.code != nullptr) {
        trampoline.entry = reinterpret_cast<plixo_func*>(compiler.label_addr(entry));
    }
    return trampoline;
}

// Bit n of kept stands for general register n of the context. Those values are copied to the
// stack, the target runs, and they are written back, so the target's changes to them are undone
// while its other changes stay.
HookTrampoline create_keeping_trampoline(plixo_func* target, uint32_t kept) {
    using jit::mem;
    using jit::Op1;
    using jit::reg;
    const auto count = static_cast<uint32_t>(__builtin_popcount(kept));
    jit::Compiler compiler;
    const jit::Label entry = compiler.emit_label();
    // The RDRAM base and the context arrive in S0 and S1; the kept values wait in the locals.
    compiler.enter({.args = 2,
                    .args_in_scratch = false,
                    .scratches = 2,
                    .fscratches = 0,
                    .saveds = 2,
                    .local_size = (8 * count + 15) / 16 * 16});
    // Saving and restoring both walk the mask through this helper, which gives a register the same
    // slot both times. The frame is 8 bytes per set bit rounded up to 16: three registers need 24
    // bytes and get 32. Register 0 is skipped.
    const auto each_kept = [&](auto&& f) {
        int32_t slot = 0;
        for (uint32_t n = 1; n < 32; ++n) {
            if ((kept >> n) & 1) {
                f(static_cast<int32_t>(PLIXO_CONTEXT_GPR_OFFSET(n)), slot);
                slot += 8;
            }
        }
    };
    each_kept([&](int32_t context_offset, int32_t slot) {
        compiler.op1(Op1::MOV, reg(jit::R0), mem(jit::S1, context_offset));
        compiler.op1(Op1::MOV, mem(jit::SP, slot), reg(jit::R0));
    });
    // R0 carried the values being saved, so the arguments are loaded only now. S0 and S1 survive
    // the call, which lets the restore below still reach the context through S1.
    compiler.op1(Op1::MOV, reg(jit::R0), reg(jit::S0));
    compiler.op1(Op1::MOV, reg(jit::R1), reg(jit::S1));
    compiler.icall({2}, jit::imm(reinterpret_cast<int64_t>(target)));
    each_kept([&](int32_t context_offset, int32_t slot) {
        compiler.op1(Op1::MOV, reg(jit::R0), mem(jit::SP, slot));
        compiler.op1(Op1::MOV, mem(jit::S1, context_offset), reg(jit::R0));
    });
    compiler.return_void();
    HookTrampoline trampoline;
    trampoline.code = compiler.generate_code();
    if (trampoline.code != nullptr) {
        trampoline.entry = reinterpret_cast<plixo_func*>(compiler.label_addr(entry));
    }
    return trampoline;
}

void free_hook_trampoline(HookTrampoline& trampoline) {
    // Freeing takes the start of the code, not the entry label. Clearing both pointers leaves no
    // way to call the freed stub.
    jit::free_code(trampoline.code);
    trampoline.code = nullptr;
    trampoline.entry = nullptr;
}

} // namespace N64Plixo
