#pragma once

// Vector loads and stores (LWC2 and SWC2) between DMEM and one vector register.

#include <cstdint>

#include "rsp/memories.h"
#include "vector_unit.h"

namespace rsp {

// The argument record of every load and store handler. The handler computes the DMEM
// address itself: base_value + offset * (its operation's scale), each byte reduced to 12 bits.
struct TransferOperands {
    RspVectorUnit& unit;
    RspVector& vt;
    const std::uint32_t& base_value;
    const std::int8_t& offset; // the instruction's 7-bit offset, -64..63, not yet scaled
};

// The DMEM address of a transfer whose operation moves `scale` bytes per offset step.
inline std::uint32_t transfer_address(const TransferOperands& op, std::uint32_t scale) {
    return op.base_value + static_cast<std::uint32_t>(static_cast<std::int32_t>(op.offset)) * scale;
}

using TransferHandler = void (*)(const TransferOperands&);
using TransferFamily = std::array<TransferHandler, 16>; // indexed by the element field

// The ten load families by operation number (LBV .. LFV) and the ten store families
// (SBV .. SFV).
extern const std::array<TransferFamily, 10> vector_load_handlers;
extern const std::array<TransferFamily, 10> vector_store_handlers;

// A whole 16-byte DMEM line (16-aligned `address`) as a register image, and back. DMEM keeps
// RSP byte x at host byte x ^ 3 and a register keeps RSP byte i at storage byte 15 - i, so
// storage byte s of the register is host byte s ^ 12 of the line: one byte shuffle.
inline __m128i line_order_mask() {
    return _mm_setr_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
}
inline __m128i load_dmem_line(std::uint32_t address) {
    const auto* line = reinterpret_cast<const __m128i*>(rsp_dmem.data() + ((address & kMemoryMask) >> 2));
    return _mm_shuffle_epi8(_mm_load_si128(line), line_order_mask());
}
inline void store_dmem_line(std::uint32_t address, __m128i image) {
    auto* line = reinterpret_cast<__m128i*>(rsp_dmem.data() + ((address & kMemoryMask) >> 2));
    _mm_store_si128(line, _mm_shuffle_epi8(image, line_order_mask()));
}

// Executes one LWC2 (`word` >> 26 == 50) or SWC2 (58) word. Returns false, having changed
// nothing, for the operations the unit does not have (10..31: LWV, LTV, SWV, STV, ...).
bool execute_vector_memory(std::uint32_t word, const std::uint32_t* regs, RspVectorUnit& vu);

} // namespace rsp
