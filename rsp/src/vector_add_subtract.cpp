// VADD, VSUB, VABS, VADDC and VSUBC. The carry bits of VCO (the low half) link a pair of
// instructions into 32-bit arithmetic: VADDC/VSUBC leave the carry or borrow of the low
// halves there, and VADD/VSUB take it in and clear VCO again.

#include "handler_table.h"
#include "vector_families.h"
#include "vector_lanes.h"

namespace rsp {
namespace {

RSP_LANE_INLINE void clear_vco(RspVectorUnit& unit) {
    unit.vco_low.store(_mm_setzero_si128());
    unit.vco_high.store(_mm_setzero_si128());
}

// vd = clamp(S + T + c) from two saturating adds: the smaller operand plus the carry can
// saturate only at 0x7FFF + 1, where the exact sum clamps to 0x7FFF anyway.
RSP_LANE_INLINE void vadd(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i carry = unit.vco_low.load();
    const __m128i low_and_carry = _mm_subs_epi16(_mm_min_epi16(s, t), carry);
    const __m128i result = _mm_adds_epi16(low_and_carry, _mm_max_epi16(s, t));
    unit.acc_low.store(add_mask_bit(_mm_add_epi16(s, t), carry));
    clear_vco(unit);
    vd.store(result);
}

// vd = clamp(S - T - c). T + c saturates only for T = 0x7FFF with a borrow; the one missing
// is then taken off the saturated difference.
RSP_LANE_INLINE void vsub(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i borrow = unit.vco_low.load();
    const __m128i subtrahend = _mm_subs_epi16(t, borrow);
    const __m128i lost = lane_not(_mm_cmpeq_epi16(subtrahend, _mm_sub_epi16(t, borrow)));
    const __m128i result = _mm_adds_epi16(_mm_subs_epi16(s, subtrahend), lost);
    unit.acc_low.store(_mm_add_epi16(_mm_sub_epi16(s, t), borrow));
    clear_vco(unit);
    vd.store(result);
}

// T negated, zeroed or kept by the sign of S; only vd is saturated (-0x8000 is 0x7FFF there
// and 0x8000 in acc_low).
RSP_LANE_INLINE void vabs(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i negative = sign_mask(s);
    const __m128i kept = _mm_andnot_si128(_mm_cmpeq_epi16(s, _mm_setzero_si128()), t);
    const __m128i flipped = _mm_xor_si128(kept, negative);
    unit.acc_low.store(_mm_sub_epi16(flipped, negative));
    vd.store(_mm_subs_epi16(flipped, negative));
}

RSP_LANE_INLINE void vaddc(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i sum = _mm_add_epi16(s, t);
    unit.acc_low.store(sum);
    unit.vco_low.store(carry_out(s, t));
    unit.vco_high.store(_mm_setzero_si128());
    vd.store(sum);
}

RSP_LANE_INLINE void vsubc(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i difference = _mm_sub_epi16(s, t);
    const __m128i borrow = lane_not(_mm_cmpeq_epi16(_mm_max_epu16(s, t), s));
    unit.acc_low.store(difference);
    unit.vco_low.store(borrow);
    unit.vco_high.store(lane_not(_mm_cmpeq_epi16(s, t)));
    vd.store(difference);
}

RSP_VECTOR_FAMILY(vadd, vadd)
RSP_VECTOR_FAMILY(vsub, vsub)
RSP_VECTOR_FAMILY(vabs, vabs)
RSP_VECTOR_FAMILY(vaddc, vaddc)
RSP_VECTOR_FAMILY(vsubc, vsubc)

} // namespace

const VectorFamily vadd_handlers = RSP_HANDLERS_OF(rsp_vadd_e);
const VectorFamily vsub_handlers = RSP_HANDLERS_OF(rsp_vsub_e);
const VectorFamily vabs_handlers = RSP_HANDLERS_OF(rsp_vabs_e);
const VectorFamily vaddc_handlers = RSP_HANDLERS_OF(rsp_vaddc_e);
const VectorFamily vsubc_handlers = RSP_HANDLERS_OF(rsp_vsubc_e);

} // namespace rsp
