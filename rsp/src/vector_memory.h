#pragma once

// Vector loads and stores (LWC2 and SWC2) between DMEM and one vector register.

#include <cstdint>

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

using TransferHandler = void (*)(const TransferOperands&);
using TransferFamily = std::array<TransferHandler, 16>; // indexed by the element field

// The ten load families by operation number (LBV .. LFV) and the ten store families
// (SBV .. SFV).
extern const std::array<TransferFamily, 10> vector_load_handlers;
extern const std::array<TransferFamily, 10> vector_store_handlers;

// Executes one LWC2 (`word` >> 26 == 50) or SWC2 (58) word. Returns false, having changed
// nothing, for the operations the unit does not have (10..31: LWV, LTV, SWV, STV, ...).
bool execute_vector_memory(std::uint32_t word, const std::uint32_t* regs, RspVectorUnit& vu);

} // namespace rsp
