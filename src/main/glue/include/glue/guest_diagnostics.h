#pragma once

// Diagnostics of guest memory use, printed to standard error. None of them changes what the
// game does.

#include <cstdint>

namespace glue {

// The handler of the game's memory-clearing and memory-filling hooks: reports a call whose
// range [address, address + size) leaves the console's 8 MiB of RDRAM in KSEG0. `name` is
// "bzero" or "fill", `ra` the game's return address at the call.
void check_rdram_bounds(const char* name, std::uint32_t address, std::uint32_t size, std::uint32_t ra);

// Debugging printers, for a developer chasing a guest pointer.
// Prints each distinct address once, with the calling host thread's id.
void trace_address_once(std::uint32_t address);
// Starts the trace afresh: every address is printed again once.
void forget_traced_addresses();
void log_guest_value(const char* name, std::uint32_t a, std::uint32_t b, std::uint32_t c);
// The 20 words of the OSViMode at `address` (through translation).
void dump_vi_mode(std::uint8_t* rdram, std::uint32_t address);

} // namespace glue
