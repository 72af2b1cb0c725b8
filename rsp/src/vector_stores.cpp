// SWC2: one vector register into DMEM. Unlike the loads, the stores read the register
// modulo 16: a store that runs past byte 15 continues with byte 0. The register is only read.

#include "handler_table.h"
#include "rsp/memories.h"
#include "vector_memory.h"

namespace rsp {
namespace {

// Bits 14..7 of a lane, the inverse of the widening loads.
std::uint8_t narrowed(std::uint16_t lane) {
    return static_cast<std::uint8_t>(lane >> 7);
}

// SBV, SSV, SLV, SDV: `Length` register bytes from N (wrapping) to a...
template <unsigned Length, unsigned N> void store_bytes(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, Length);
    for (unsigned n = 0; n < Length; n++) {
        dmem_byte(a + n) = op.vt.byte(N + n);
    }
}

template <unsigned N> void rsp_sbv_e(const TransferOperands& op) {
    store_bytes<1, N>(op);
}
template <unsigned N> void rsp_ssv_e(const TransferOperands& op) {
    store_bytes<2, N>(op);
}
template <unsigned N> void rsp_slv_e(const TransferOperands& op) {
    store_bytes<4, N>(op);
}
template <unsigned N> void rsp_sdv_e(const TransferOperands& op) {
    store_bytes<8, N>(op);
}

// From a to the end of its 16-byte DMEM line, whatever N is.
template <unsigned N> void rsp_sqv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    if constexpr (N == 0) {
        if ((a & 15) == 0) { // the common whole-line store
            store_dmem_line(a, op.vt.load());
            return;
        }
    }
    const unsigned count = 16 - (a & 15);
    for (unsigned n = 0; n < count; n++) {
        dmem_byte(a + n) = op.vt.byte(N + n);
    }
}

// The part of the 16-byte line before a, from the register's right end shifted by N.
template <unsigned N> void rsp_srv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    const unsigned count = a & 15;
    const std::uint32_t line = a & ~15u;
    for (unsigned n = 0; n < count; n++) {
        dmem_byte(line + n) = op.vt.byte(N + 16 - count + n);
    }
}

// Register positions 0..7 give a lane's high byte, 8..15 its bits 14..7 (SUV the reverse).
template <unsigned N> void rsp_spv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 8);
    for (unsigned n = 0; n < 8; n++) {
        const unsigned position = (N + n) & 15;
        dmem_byte(a + n) = position < 8 ? op.vt.byte(2 * position) : narrowed(op.vt.lane(position - 8));
    }
}

template <unsigned N> void rsp_suv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 8);
    for (unsigned n = 0; n < 8; n++) {
        const unsigned position = (N + n) & 15;
        dmem_byte(a + n) = position < 8 ? narrowed(op.vt.lane(position)) : op.vt.byte(2 * (position - 8));
    }
}

// Every second byte of the 16-byte window at the 8-byte boundary below a, wrapping inside it.
template <unsigned N> void rsp_shv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    const std::uint32_t window = a & ~7u;
    const unsigned i = a & 7;
    for (unsigned n = 0; n < 8; n++) {
        const unsigned value = op.vt.byte(N + 2 * n) << 8 | op.vt.byte(N + 2 * n + 1);
        dmem_byte(window + ((i + 2 * n) & 15)) = static_cast<std::uint8_t>(value >> 7);
    }
}

// Lanes stored at window positions i, i+4, i+8, i+12 by element; the elements missing from
// the table store four zero bytes.
constexpr std::array<std::array<std::int8_t, 4>, 16> kSfvLanes = {{
    {0, 1, 2, 3},
    {6, 7, 4, 5},
    {-1, -1, -1, -1},
    {-1, -1, -1, -1},
    {1, 2, 3, 0},
    {7, 4, 5, 6},
    {-1, -1, -1, -1},
    {-1, -1, -1, -1},
    {4, 5, 6, 7},
    {-1, -1, -1, -1},
    {-1, -1, -1, -1},
    {3, 0, 1, 2},
    {5, 6, 7, 4},
    {-1, -1, -1, -1},
    {-1, -1, -1, -1},
    {0, 1, 2, 3},
}};

template <unsigned N> void rsp_sfv_e(const TransferOperands& op) {
    const std::uint32_t a = transfer_address(op, 16);
    const std::uint32_t window = a & ~7u;
    const unsigned i = a & 7;
    for (unsigned j = 0; j < 4; j++) {
        constexpr auto lanes = kSfvLanes[N];
        const std::uint8_t value = lanes[j] < 0 ? 0 : narrowed(op.vt.lane(static_cast<unsigned>(lanes[j])));
        dmem_byte(window + ((i + 4 * j) & 15)) = value;
    }
}

} // namespace

const std::array<TransferFamily, 10> vector_store_handlers = {{
    RSP_HANDLERS_OF(rsp_sbv_e),
    RSP_HANDLERS_OF(rsp_ssv_e),
    RSP_HANDLERS_OF(rsp_slv_e),
    RSP_HANDLERS_OF(rsp_sdv_e),
    RSP_HANDLERS_OF(rsp_sqv_e),
    RSP_HANDLERS_OF(rsp_srv_e),
    RSP_HANDLERS_OF(rsp_spv_e),
    RSP_HANDLERS_OF(rsp_suv_e),
    RSP_HANDLERS_OF(rsp_shv_e),
    RSP_HANDLERS_OF(rsp_sfv_e),
}};

} // namespace rsp
