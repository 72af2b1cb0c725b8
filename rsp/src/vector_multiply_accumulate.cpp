// The multiplies that add to the accumulator: VMACF, VMACU, VMADL, VMADM, VMADN, VMADH.
// Each forms its product like its replacing twin, extends it by its sign to 48 bits and
// adds it with wrap-around; the accumulator never saturates, only the value written to vd
// is clamped. None of them reads or changes a flag register.

#include "handler_table.h"
#include "vector_families.h"
#include "vector_lanes.h"

namespace rsp {
namespace {

// 2P without the rounding constant. The sign is the product's, so 0x8000 x 0x8000 adds
// +2^31 and not a negative value.
RSP_LANE_INLINE Wide doubled_product(__m128i s, __m128i t) {
    const Product p = multiply_signed(s, t);
    const __m128i mid = _mm_or_si128(_mm_slli_epi16(p.high, 1), _mm_srli_epi16(p.low, 15));
    return {sign_mask(p.high), mid, _mm_slli_epi16(p.low, 1)};
}

RSP_LANE_INLINE Wide accumulate(RspVectorUnit& unit, const Wide& addend) {
    const Wide acc = add_wide(load_accumulator(unit), addend);
    store_accumulator(unit, acc);
    return acc;
}

RSP_LANE_INLINE void vmacf(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    vd.store(signed_clamp(accumulate(unit, doubled_product(s, t))));
}

RSP_LANE_INLINE void vmacu(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    vd.store(unsigned_clamp(accumulate(unit, doubled_product(s, t))));
}

RSP_LANE_INLINE void vmadl(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i zero = _mm_setzero_si128();
    vd.store(low_clamp(accumulate(unit, {zero, zero, _mm_mulhi_epu16(s, t)})));
}

RSP_LANE_INLINE void vmadm(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    vd.store(signed_clamp(accumulate(unit, widen(multiply_signed_unsigned(s, t)))));
}

RSP_LANE_INLINE void vmadn(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    vd.store(low_clamp(accumulate(unit, widen(multiply_signed_unsigned(t, s)))));
}

// The product lands at bit 16, so the low slice keeps its value.
RSP_LANE_INLINE void vmadh(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const Product p = multiply_signed(s, t);
    const __m128i low = unit.acc_low.load();
    const __m128i mid = _mm_add_epi16(unit.acc_mid.load(), p.low);
    const __m128i high =
        add_mask_bit(_mm_add_epi16(unit.acc_high.load(), p.high), carry_out(unit.acc_mid.load(), p.low));
    const Wide acc{high, mid, low};
    store_accumulator(unit, acc);
    vd.store(signed_clamp(acc));
}

RSP_VECTOR_FAMILY(vmacf, vmacf)
RSP_VECTOR_FAMILY(vmacu, vmacu)
RSP_VECTOR_FAMILY(vmadl, vmadl)
RSP_VECTOR_FAMILY(vmadm, vmadm)
RSP_VECTOR_FAMILY(vmadn, vmadn)
RSP_VECTOR_FAMILY(vmadh, vmadh)

} // namespace

const VectorFamily vmacf_handlers = RSP_HANDLERS_OF(rsp_vmacf_e);
const VectorFamily vmacu_handlers = RSP_HANDLERS_OF(rsp_vmacu_e);
const VectorFamily vmadl_handlers = RSP_HANDLERS_OF(rsp_vmadl_e);
const VectorFamily vmadm_handlers = RSP_HANDLERS_OF(rsp_vmadm_e);
const VectorFamily vmadn_handlers = RSP_HANDLERS_OF(rsp_vmadn_e);
const VectorFamily vmadh_handlers = RSP_HANDLERS_OF(rsp_vmadh_e);

} // namespace rsp
