// LWC2: DMEM into one vector register. Each handler has its element, scale and byte
// positions fixed; only LQV and LRV, whose length depends on the address, loop over a
// variable count. A load never writes past register byte 15.

#include "handler_table.h"
#include "rsp/memories.h"
#include "vector_memory.h"

namespace rsp {
namespace {

// LUV and LHV: a DMEM byte unsigned in bits 14..7 of a lane, bit 15 clear (0x80 gives 0x4000),
// as the console loads it; SUV and SHV store the same bits back.
std::uint16_t widened(std::uint8_t byte) {
    return static_cast<std::uint16_t>(byte << 7);
}

// LFV: the byte as a signed value in bits 14..7, bit 15 repeating its sign (0x80 gives 0xC000).
std::uint16_t widened_signed(std::uint8_t byte) {
    return static_cast<std::uint16_t>(static_cast<std::int8_t>(byte) * 128);
}

// LBV, LSV, LLV, LDV: `Length` bytes from a into bytes N.., stopping at byte 15.
template <unsigned Length, unsigned N> void load_bytes(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, Length);
    for (unsigned n = 0; n < Length && N + n < 16; n++) {
        op.vt.set_byte(N + n, dmem_byte(a + n));
    }
}

template <unsigned N> void rsp_lbv_e(const TransferOperands& op) {
    load_bytes<1, N>(op);
}
template <unsigned N> void rsp_lsv_e(const TransferOperands& op) {
    load_bytes<2, N>(op);
}
template <unsigned N> void rsp_llv_e(const TransferOperands& op) {
    load_bytes<4, N>(op);
}
template <unsigned N> void rsp_ldv_e(const TransferOperands& op) {
    load_bytes<8, N>(op);
}

// From a to the end of its 16-byte DMEM line, and at most to the end of the register.
template <unsigned N> void rsp_lqv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    if constexpr (N == 0) {
        if ((a & 15) == 0) { // the common whole-line load
            op.vt.store(load_dmem_line(a));
            return;
        }
    }
    const unsigned to_line_end = 16 - (a & 15);
    const unsigned count = to_line_end < 16 - N ? to_line_end : 16 - N;
    for (unsigned n = 0; n < count; n++) {
        op.vt.set_byte(N + n, dmem_byte(a + n));
    }
}

// The part of the 16-byte line before a, right-aligned in the register and shifted by N.
template <unsigned N> void rsp_lrv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    const unsigned first = N + 16 - (a & 15);
    const std::uint32_t line = a & ~15u;
    for (unsigned n = 0; first + n < 16; n++) {
        op.vt.set_byte(first + n, dmem_byte(line + n));
    }
}

// The widening loads read a 16-byte window that starts at the 8-byte boundary below a and
// wrap inside it; N rotates which window byte reaches which lane.
template <unsigned N> void rsp_lpv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 8);
    const std::uint32_t window = a & ~7u;
    const unsigned i = a & 7;
    for (unsigned k = 0; k < 8; k++) {
        op.vt.set_lane(k, static_cast<std::uint16_t>(dmem_byte(window + ((i + k - N) & 15)) << 8));
    }
}

template <unsigned N> void rsp_luv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 8);
    const std::uint32_t window = a & ~7u;
    const unsigned i = a & 7;
    for (unsigned k = 0; k < 8; k++) {
        op.vt.set_lane(k, widened(dmem_byte(window + ((i + k - N) & 15))));
    }
}

template <unsigned N> void rsp_lhv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    const std::uint32_t window = a & ~7u;
    const unsigned i = a & 7;
    for (unsigned k = 0; k < 8; k++) {
        op.vt.set_lane(k, widened(dmem_byte(window + ((i + 2 * k - N) & 15))));
    }
}

// Every fourth window byte into a temporary of eight lanes, of which bytes N..N+7 (cut at
// the register's end) reach the register.
template <unsigned N> void rsp_lfv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    const std::uint32_t window = a & ~7u;
    const unsigned i = a & 7;
    RspVector temporary;
    for (unsigned k = 0; k < 4; k++) {
        temporary.set_lane(k, widened_signed(dmem_byte(window + ((i + 4 * k - N) & 15))));
        temporary.set_lane(k + 4, widened_signed(dmem_byte(window + ((i + 4 * k + 8 - N) & 15))));
    }
    for (unsigned n = N; n < N + 8 && n < 16; n++) {
        op.vt.set_byte(n, temporary.byte(n));
    }
}

} // namespace

const std::array<TransferFamily, 10> vector_load_handlers = {{
    RSP_HANDLERS_OF(rsp_lbv_e),
    RSP_HANDLERS_OF(rsp_lsv_e),
    RSP_HANDLERS_OF(rsp_llv_e),
    RSP_HANDLERS_OF(rsp_ldv_e),
    RSP_HANDLERS_OF(rsp_lqv_e),
    RSP_HANDLERS_OF(rsp_lrv_e),
    RSP_HANDLERS_OF(rsp_lpv_e),
    RSP_HANDLERS_OF(rsp_luv_e),
    RSP_HANDLERS_OF(rsp_lhv_e),
    RSP_HANDLERS_OF(rsp_lfv_e),
}};

} // namespace rsp
