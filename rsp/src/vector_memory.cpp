/*
 * Decodes one LWC2 or SWC2 word and calls the load or store handler selected by its operation and
 * element fields; that handler computes the address and moves the bytes.
 */
#include "vector_memory.h"

namespace rsp {
namespace {

constexpr std::uint32_t kOpcodeSwc2 = 58;
constexpr unsigned kOperationCount = 10;

} // namespace

bool execute_vector_memory(std::uint32_t word, const std::uint32_t* regs, RspVectorUnit& vu) {
    const unsigned operation = (word >> 11) & 31;
    // Must precede the table lookup: the five-bit field reaches 31, but each table has ten rows.
    if (operation >= kOperationCount) {
        return false;
    }
    const unsigned element = (word >> 7) & 15;
    const std::uint32_t base_value = regs[(word >> 21) & 31];
    // Bits 6..0 as a signed 7-bit number: 0x40..0x7F are -64..-1.
    const auto offset = static_cast<std::int8_t>(static_cast<std::int8_t>((word & 0x7F) << 1) >> 1);
    // Holds references to the locals base_value and offset, so it must not outlive this call.
    const TransferOperands operands{vu, vu.vregs[(word >> 16) & 31], base_value, offset};
    const auto& families = (word >> 26) == kOpcodeSwc2 ? vector_store_handlers : vector_load_handlers;
    families[operation][element](operands);
    return true;
}

} // namespace rsp
