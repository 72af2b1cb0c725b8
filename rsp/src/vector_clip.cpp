// The clip tests VCH, VCL and VCR: each compares S with T or its negation (which of the two
// by whether their signs differ), records "at or below the negative bound" in the low half
// of VCC and "at or above the bound" in the high half, and writes the bound where it is
// crossed and S elsewhere. VCH and VCL form a 32-bit test: VCH on the high halves leaves
// the sign, not-equal and "one below zero" bits in VCO and VCE, and VCL on the low halves
// settles the lanes that the high halves could not decide.

#include "handler_table.h"
#include "vector_families.h"
#include "vector_lanes.h"

namespace rsp {
namespace {

// -T where `negate` is set (0x8000 stays 0x8000), T elsewhere.
RSP_LANE_INLINE __m128i negate_where(__m128i negate, __m128i t) {
    return _mm_sub_epi16(_mm_xor_si128(t, negate), negate);
}

RSP_LANE_INLINE void clear_vco_and_vce(RspVectorUnit& unit) {
    unit.vco_low.store(_mm_setzero_si128());
    unit.vco_high.store(_mm_setzero_si128());
    unit.vce.store(_mm_setzero_si128());
}

RSP_LANE_INLINE void vch(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sign = sign_mask(_mm_xor_si128(s, t));
    const __m128i bound = negate_where(sign, t);
    const __m128i d = _mm_sub_epi16(s, bound); // S + T or S - T; neither can overflow
    const __m128i eq = _mm_cmpeq_epi16(d, zero);
    const __m128i ext = _mm_and_si128(sign, _mm_cmpeq_epi16(d, all_ones()));
    const __m128i t_negative = sign_mask(t);
    const __m128i ge = choose(sign, t_negative, lane_not(sign_mask(d)));
    const __m128i le = choose(sign, lane_not(_mm_cmpgt_epi16(d, zero)), t_negative);
    const __m128i result = choose(choose(sign, le, ge), bound, s);
    unit.vco_low.store(sign);
    unit.vco_high.store(lane_not(_mm_or_si128(eq, ext)));
    unit.vcc_low.store(le);
    unit.vcc_high.store(ge);
    unit.vce.store(ext);
    unit.acc_low.store(result);
    vd.store(result);
}

RSP_LANE_INLINE void vcl(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i carry = unit.vco_low.load();
    const __m128i ne = unit.vco_high.load();
    const __m128i ext = unit.vce.load();
    const __m128i bound = negate_where(carry, t);
    const __m128i zero = _mm_cmpeq_epi16(s, bound);
    const __m128i fits = _mm_cmpeq_epi16(_mm_sub_epi16(s, bound), _mm_adds_epu16(s, t)); // S + T <= 0xFFFF
    const __m128i le_new = choose(ext, _mm_or_si128(zero, fits), _mm_and_si128(zero, fits));
    const __m128i le = choose(_mm_andnot_si128(ne, carry), le_new, unit.vcc_low.load());
    const __m128i ge_new = _mm_cmpeq_epi16(_mm_max_epu16(s, t), s); // S >= T, unsigned
    const __m128i ge = choose(lane_not(_mm_or_si128(carry, ne)), ge_new, unit.vcc_high.load());
    const __m128i result = choose(choose(carry, le, ge), bound, s);
    unit.vcc_low.store(le);
    unit.vcc_high.store(ge);
    unit.acc_low.store(result);
    clear_vco_and_vce(unit);
    vd.store(result);
}

// A one-step test against the one's complement of T, for bounds that are stored inverted.
RSP_LANE_INLINE void vcr(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i sign = sign_mask(_mm_xor_si128(s, t));
    const __m128i t_negative = sign_mask(t);
    const __m128i le = choose(sign, sign_mask(_mm_add_epi16(s, t)), t_negative);
    const __m128i ge = choose(sign, t_negative, lane_not(_mm_cmplt_epi16(s, t)));
    const __m128i result = choose(choose(sign, le, ge), _mm_xor_si128(t, sign), s);
    unit.vcc_low.store(le);
    unit.vcc_high.store(ge);
    unit.acc_low.store(result);
    clear_vco_and_vce(unit);
    vd.store(result);
}

RSP_VECTOR_FAMILY(vch, vch)
RSP_VECTOR_FAMILY(vcl, vcl)
RSP_VECTOR_FAMILY(vcr, vcr)

} // namespace

const VectorFamily vch_handlers = RSP_HANDLERS_OF(rsp_vch_e);
const VectorFamily vcl_handlers = RSP_HANDLERS_OF(rsp_vcl_e);
const VectorFamily vcr_handlers = RSP_HANDLERS_OF(rsp_vcr_e);

} // namespace rsp
