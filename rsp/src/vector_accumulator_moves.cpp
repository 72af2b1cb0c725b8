// VSAR, VNOP and VMOV: the vector instructions that only move data.

#include "handler_table.h"
#include "vector_families.h"

namespace rsp {
namespace {

// VSAR reads one accumulator slice into vd (selector 8 high, 9 middle, 10 low, else zero)
// and leaves the accumulator as it is; vs and vt are not used.
template <unsigned N> void rsp_vsar_e(const RspVectorOperands& op) {
    if constexpr (N == 8) {
        *op.vd = op.unit->acc_high;
    } else if constexpr (N == 9) {
        *op.vd = op.unit->acc_mid;
    } else if constexpr (N == 10) {
        *op.vd = op.unit->acc_low;
    } else {
        op.vd->store(_mm_setzero_si128());
    }
}

template <unsigned N> void rsp_vnop_e(const RspVectorOperands&) {}

// VMOV copies lane `de` of the selected vt into lane `de` of vd and the whole selected vt
// into acc_low. The lane comes from a 5-bit instruction field; like the console, only its
// low three bits count, so no encoding can reach past the register.
template <unsigned N> void rsp_vmov_e(RspVectorUnit& unit, RspVector& vd, unsigned de, const RspVector& vt) {
    RspVector selected;
    selected.store(select_elements<N>(vt));
    vd.set_lane(de & 7u, selected.lane(de & 7u));
    unit.acc_low = selected;
}

} // namespace

const VectorFamily vsar_handlers = RSP_HANDLERS_OF(rsp_vsar_e);
const VectorFamily vnop_handlers = RSP_HANDLERS_OF(rsp_vnop_e);
const std::array<RspVectorMoveHandler, 16> vmov_handlers = RSP_HANDLERS_OF(rsp_vmov_e);

} // namespace rsp
