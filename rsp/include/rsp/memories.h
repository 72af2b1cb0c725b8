#pragma once

// The signal processor's two 4 KiB memories. There is one signal processor, so there is one
// pair for the process: the runtime's task runner fills DMEM before each audio task and the
// interpreter runs on both. Only one task runs at a time (on the SP task thread), so they
// need no lock.
//
// Both hold 32-bit words in host order, arranged like RDRAM: the byte at RSP address A is
// host byte (A & 0xFFF) ^ 3, so a word copied from RDRAM keeps its value and an
// instruction word fetched from IMEM needs no swap.

#include <array>
#include <cstdint>

extern std::array<std::uint32_t, 1024> rsp_imem;
extern std::array<std::uint32_t, 1024> rsp_dmem;

namespace rsp {

inline constexpr std::uint32_t kMemorySize = 0x1000;
inline constexpr std::uint32_t kMemoryMask = kMemorySize - 1;

// The byte at RSP address `address` (reduced to 12 bits) of DMEM or IMEM.
inline std::uint8_t& dmem_byte(std::uint32_t address) {
    return reinterpret_cast<std::uint8_t*>(rsp_dmem.data())[(address & kMemoryMask) ^ 3u];
}
inline std::uint8_t& imem_byte(std::uint32_t address) {
    return reinterpret_cast<std::uint8_t*>(rsp_imem.data())[(address & kMemoryMask) ^ 3u];
}

} // namespace rsp
