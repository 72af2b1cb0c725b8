// The process's table of live code blocks. Every LiveCodeModule is in it from construction to
// destruction, so code that rewrites translated functions after generation (a mod's
// replacement of a game function patches the function's entry) can find, for an address in a
// block's executable view, the writable view of the same bytes. Executable memory never
// becomes writable: every rewrite goes through that second view.
#pragma once

#include <plixo/plixo_context.h>

#include <cstddef>
#include <cstdint>

namespace N64Plixo {

class LiveCodeModule;

// Called only by LiveCodeModule's constructors and destructor.
void register_code_module(const LiveCodeModule* module);
void unregister_code_module(const LiveCodeModule* module);

// The writable view of the `length` bytes from `address` when they all lie in the code of one
// translated function of a registered block: from the function's entry up to the next entry
// of its block, or to the block's end for the last one. Null when no block holds `address`,
// when it lies before the block's first function, or when the bytes run past the function.
//
// The lookup reads the registered modules' fields under the table's lock, which also keeps
// them from being destroyed meanwhile; it must not run while another thread is still filling
// or moving a module.
std::uint8_t* writable_function_bytes(std::uintptr_t address, std::size_t length);

// The integer registers (bit n for register n) that direct callers of the translated
// function entered at `entry` keep in host registers across their calls, relying on the
// function to leave them in the context as it found them (LiveCodeModule::kept_for_callers).
// Code that replaces the function's entry must keep them as well. Zero when no registered
// block has a function entered there.
std::uint32_t registers_kept_for_callers(std::uintptr_t entry);

// The body entry of the translated function entered at `entry`: where direct calls of its
// block enter it, and where its plixo_func entry goes on to. A patch of the function goes
// there, so that it reaches every caller. Zero when no registered block has a function
// entered at `entry`.
//
// Translated code enters a body with the RDRAM base and the context in the registers it
// keeps them in, not as plixo_func arguments: a patch there jumps to a body_entry_adapter.
std::uintptr_t body_entry_of(std::uintptr_t entry);

// Code entered as a body entry is that goes on to `target` with the RDRAM base and the
// context as its arguments; it returns to the body entry's caller. Adapters are never freed
// (code may be running in one on any thread until the process ends) and there is one per
// target. Null when executable memory could not be had.
plixo_func* body_entry_adapter(plixo_func* target);

} // namespace N64Plixo
