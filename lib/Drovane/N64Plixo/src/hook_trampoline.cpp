#include "N64Plixo/hook_trampoline.h"

#include <jit/compiler.h>

namespace N64Plixo {

HookTrampoline create_hook_trampoline(HookTarget target, uint64_t constant) {
    jit::Compiler compiler;
    const jit::Label entry = compiler.emit_label();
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

void free_hook_trampoline(HookTrampoline& trampoline) {
    jit::free_code(trampoline.code);
    trampoline.code = nullptr;
    trampoline.entry = nullptr;
}

} // namespace N64Plixo
