#pragma once

// Guest buffers named by the game in DMA and save requests. The game may hand over any
// virtual address (KSEG1 for uncached buffers, KUSEG through its TLB mappings), so the
// address goes through the address translation, and the whole range must then lie inside
// the RDRAM window before the runtime copies into or out of it.

#include <cstdint>
#include <optional>

namespace plixo {

// Maps a guest virtual address outside KSEG0 to a KSEG0 address (32-bit or sign-extended).
// The game glue installs its TLB emulation here before the game runs; until then KSEG1
// maps onto KSEG0 and nothing else is mapped.
using AddressTranslator = std::int64_t (*)(std::uint32_t address);
void set_address_translator(AddressTranslator translator);

// The KSEG0 address of `address` when all `size` bytes from it lie inside the RDRAM
// window; nullopt otherwise.
std::optional<std::uint32_t> resolve_guest_range(std::uint32_t address, std::uint32_t size);

} // namespace plixo
