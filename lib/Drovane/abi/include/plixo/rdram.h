#pragma once

// Guest memory as the runtime, the translator and the tests address it.
//
// RDRAM is a window of host memory whose first byte is guest address 0x80000000 (KSEG0).
// Every aligned 32-bit word is stored in host byte order, so on a little-endian host a
// guest byte at A lives at host byte A ^ 3 and a halfword at A ^ 2. Doublewords are two
// words with the guest's high word (at A) first.
//
// Guest registers hold 32-bit values sign-extended to 64 bits, so a KSEG0 address reads
// 0xFFFFFFFF8xxxxxxx in a register. Every helper here takes either form and uses the low
// 32 bits; addresses outside KSEG0 must have been translated to KSEG0 first.

#include <cstdint>

#include "plixo/plixo_context.h"

namespace plixo {

inline constexpr std::uint32_t kKseg0Base = 0x80000000u;
inline constexpr std::uint32_t kKseg1Base = 0xA0000000u;

// A 32-bit value as a guest register holds it.
constexpr std::uint64_t sign_extend_32(std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Offset of a KSEG0 guest address (32-bit or sign-extended) into the RDRAM window.
constexpr std::uint32_t rdram_offset(std::uint64_t guest_address) {
    return static_cast<std::uint32_t>(guest_address) - kKseg0Base;
}

// Host address of the aligned word that holds guest address A (A itself when aligned).
inline std::uint8_t* host_address(std::uint8_t* rdram, std::uint64_t guest_address) {
    return rdram + rdram_offset(guest_address);
}

// The host byte that holds the guest byte at A, and likewise for halfwords and words.
inline std::uint8_t& mem_u8(std::uint8_t* rdram, std::uint64_t guest_address) {
    return rdram[rdram_offset(guest_address) ^ 3u];
}
inline std::uint16_t& mem_u16(std::uint8_t* rdram, std::uint64_t guest_address) {
    return *reinterpret_cast<std::uint16_t*>(rdram + (rdram_offset(guest_address) ^ 2u));
}
inline std::uint32_t& mem_u32(std::uint8_t* rdram, std::uint64_t guest_address) {
    return *reinterpret_cast<std::uint32_t*>(rdram + rdram_offset(guest_address));
}

// Doublewords at 8-aligned addresses: the word at A is the high half.
inline std::uint64_t load_u64(std::uint8_t* rdram, std::uint64_t guest_address) {
    return (std::uint64_t{mem_u32(rdram, guest_address)} << 32) | mem_u32(rdram, guest_address + 4);
}
inline void store_u64(std::uint8_t* rdram, std::uint64_t guest_address, std::uint64_t value) {
    mem_u32(rdram, guest_address) = static_cast<std::uint32_t>(value >> 32);
    mem_u32(rdram, guest_address + 4) = static_cast<std::uint32_t>(value);
}

// Copies between guest memory and a big-endian byte buffer (ROM data, files), byte by
// byte through the XOR rule so any alignment works.
inline void copy_to_rdram(std::uint8_t* rdram, std::uint64_t guest_address, const std::uint8_t* bytes,
                          std::uint32_t size) {
    const std::uint32_t base = rdram_offset(guest_address);
    for (std::uint32_t i = 0; i < size; i++) {
        rdram[(base + i) ^ 3u] = bytes[i];
    }
}
inline void copy_from_rdram(std::uint8_t* bytes, std::uint8_t* rdram, std::uint64_t guest_address, std::uint32_t size) {
    const std::uint32_t base = rdram_offset(guest_address);
    for (std::uint32_t i = 0; i < size; i++) {
        bytes[i] = rdram[(base + i) ^ 3u];
    }
}

// Integer register n of a context, for code that picks registers by number.
inline gpr& gpr_ref(plixo_context& ctx, unsigned n) {
    return *reinterpret_cast<gpr*>(reinterpret_cast<std::uint8_t*>(&ctx) + PLIXO_CONTEXT_GPR_OFFSET(n));
}
inline plixo_fpr& fpr_ref(plixo_context& ctx, unsigned n) {
    return *reinterpret_cast<plixo_fpr*>(reinterpret_cast<std::uint8_t*>(&ctx) + PLIXO_CONTEXT_FPR_OFFSET(n));
}

} // namespace plixo
