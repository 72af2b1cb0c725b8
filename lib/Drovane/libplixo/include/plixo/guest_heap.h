#pragma once

// The guest heap: memory that mod code and the runtime's mod services hand to guest code.
// It fills the RDRAM window from just after the loaded mod code to the window's end, and
// all of its bookkeeping lives there too; the runtime remembers only where it starts.
//
// No lock: it is used only from game threads, and only one game thread runs at a time.

#include <cstdint>

namespace plixo {

// (Re)initialises the heap from `start` (a KSEG0 address, rounded up to 16) to the end of
// the window, forgetting every block. Called once per game start, after mods are loaded.
void setup_guest_heap(std::uint8_t* rdram, std::uint32_t start);

// A block of at least `amount` bytes in guest memory, or null (0 bytes, no room, or no heap).
void* guest_alloc(std::uint8_t* rdram, std::uint32_t amount);

// Releases a block from guest_alloc; null is ignored, and anything else that is not a
// live block is reported on the error stream and ignored.
void guest_free(std::uint8_t* rdram, void* block);

// The same by KSEG0 guest address, as guest code holds them: the block's address, or 0 when
// there is none; freeing 0 does nothing.
std::uint32_t guest_alloc_address(std::uint8_t* rdram, std::uint32_t amount);
void guest_free_address(std::uint8_t* rdram, std::uint32_t address);

// Registers "plixo_alloc" and "plixo_free" for mods (once, at runtime start):
//   plixo_alloc: a0 = amount; v0 = guest address of the block, or 0.
//   plixo_free:  a0 = guest address of a block; 0 is ignored.
void register_heap_exports();

} // namespace plixo
