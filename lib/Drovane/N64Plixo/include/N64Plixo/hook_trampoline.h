// A tiny generated stub that gives a native function taking a third, constant argument the
// two-argument shape of a guest-callable function: calling `entry` with (RDRAM base,
// context) calls target(RDRAM base, context, constant).
#pragma once

#include <plixo/plixo_context.h>

#include <cstdint>

namespace N64Plixo {

using HookTarget = void (*)(uint8_t* rdram, plixo_context* ctx, uint64_t constant);

struct HookTrampoline {
    void* code = nullptr;        // the executable block, for freeing
    plixo_func* entry = nullptr; // what guest code calls
};

// An empty trampoline when executable memory could not be had.
HookTrampoline create_hook_trampoline(HookTarget target, uint64_t constant);

// A stub with the guest-callable shape that calls `target` and then puts the integer
// registers of `kept` (bit n for register n) back in the context as they were when it was
// entered: what replaces a translated function whose direct callers rely on it keeping them
// (registers_kept_for_callers) goes through one, so those callers stay right whatever the
// replacement does. Empty when executable memory could not be had.
HookTrampoline create_keeping_trampoline(plixo_func* target, uint32_t kept);
void free_hook_trampoline(HookTrampoline& trampoline);

} // namespace N64Plixo
