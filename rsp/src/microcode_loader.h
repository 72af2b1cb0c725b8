#pragma once

#include <cstdint>

namespace rsp {

// Where the interpreter places microcode: IMEM 0x000..0x07F is the boot code's area and
// stays untouched; the task's text fills the rest.
inline constexpr std::uint32_t kMicrocodeStart = 0x080;
inline constexpr std::uint32_t kMaxMicrocodeSize = 0x1000 - kMicrocodeStart;
// DMEM address of the task record's microcode-size word.
inline constexpr std::uint32_t kTaskUcodeSizeAddress = 0xFD4;

// Makes IMEM hold the task's microcode: the size comes from the task record in DMEM and the
// bytes from RDRAM at the 29-bit physical `ucode_address`. IMEM is rewritten, with one
// message, when the address or size differ from the last load or when IMEM's bytes differ
// from the microcode's (compared by hash), so new code at the same place is never missed.
void load_microcode(std::uint8_t* rdram, std::uint32_t ucode_address);

} // namespace rsp
