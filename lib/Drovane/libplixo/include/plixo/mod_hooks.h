#pragma once

// Hook slots. Each hook point of the game (the entry or the return of a function that mods
// hook) is one slot; translated code at the point calls run_hook with the slot's number, which
// calls the mods' hook functions for it in mod order with the hooked function's registers.
// While a slot runs, the registers it was entered with stay on a per-thread stack, from which
// a return hook reads the hooked function's result through the "plixohook_get_return_"
// exports.
//
// The mod loader sizes, fills and sorts the table on the game start thread before any game
// thread runs; afterwards game threads only read it, concurrently and without a lock.

#include <cstdint>
#include <vector>

#include "plixo/mod_code_handle.h"
#include "plixo/plixo_context.h"

namespace plixo::mods {

class ModContext;

using HookCallback = ModCallback;

struct HookSlot {
    std::vector<HookCallback> callbacks; // in call order once sorted
    bool at_return = false;              // runs when the hooked function returns
};

// The loader's side.

// New slots are empty entry slots; slots beyond `count` are dropped.
void resize_hook_slots(std::uint64_t count);
void set_hook_slot_return(std::uint64_t slot, bool at_return);
void add_hook_callback(std::uint64_t slot, std::uint64_t mod_index, GenericFunction function);
// Orders every slot's callbacks by their mods' positions in the mod order: ascending for entry
// slots, so that the first mod runs first on entry; descending for return slots, so that it
// runs last on return. Callbacks of one mod keep the order they were added in.
void sort_hook_callbacks(const ModContext& context);
void clear_hook_slots();

// Registers the eleven "plixohook_get_return_" exports. Once, at runtime start.
void register_hook_exports();

// The guest's side.

// Calls every callback of `slot` with (rdram, ctx), each starting from the registers the slot
// was entered with; no callback's register changes reach the caller (memory writes do). A
// slot beyond the table ends the program. Allocates only when the thread's stack of saved
// contexts grows past its previous depth.
void run_hook(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t slot);

// The eleven exports: each writes into the caller's result registers (r2, r3 or f0) the result
// of the innermost hook slot running on the calling thread, read from the registers that slot
// was entered with. Outside any slot they read zero.
void plixohook_get_return_s32(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_u32(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_ptr(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_s16(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_u16(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_s8(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_u8(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_s64(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_u64(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_float(std::uint8_t* rdram, plixo_context* ctx);
void plixohook_get_return_double(std::uint8_t* rdram, plixo_context* ctx);

} // namespace plixo::mods
