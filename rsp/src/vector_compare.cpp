// VLT, VEQ, VNE and VGE: signed lane compares whose equal lanes are settled by the carry
// and not-equal bits that a preceding VSUBC/VADDC left in VCO, which turns a compare of the
// high halves into a 32-bit compare. The outcome goes to the low half of VCC; VCO and the
// high half of VCC are left clear.

#include "handler_table.h"
#include "vector_families.h"
#include "vector_lanes.h"

namespace rsp {
namespace {

struct CompareInputs {
    __m128i eq; // S = T
    __m128i gt; // S > T, signed
    __m128i co; // VCO carry bit
    __m128i ne; // VCO not-equal bit
};

RSP_LANE_INLINE CompareInputs compare_inputs(const RspVectorUnit& unit, __m128i s, __m128i t) {
    return {_mm_cmpeq_epi16(s, t), _mm_cmpgt_epi16(s, t), unit.vco_low.load(), unit.vco_high.load()};
}

// Records the outcome and writes S where it holds and T elsewhere.
RSP_LANE_INLINE void finish_compare(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t, __m128i outcome) {
    const __m128i result = choose(outcome, s, t);
    unit.vcc_low.store(outcome);
    unit.acc_low.store(result);
    unit.vcc_high.store(_mm_setzero_si128());
    unit.vco_low.store(_mm_setzero_si128());
    unit.vco_high.store(_mm_setzero_si128());
    vd.store(result);
}

RSP_LANE_INLINE void vlt(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const CompareInputs in = compare_inputs(unit, s, t);
    const __m128i equal_but_below = _mm_and_si128(in.eq, _mm_and_si128(in.co, in.ne));
    finish_compare(unit, vd, s, t, _mm_or_si128(_mm_cmplt_epi16(s, t), equal_but_below));
}

RSP_LANE_INLINE void veq(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const CompareInputs in = compare_inputs(unit, s, t);
    finish_compare(unit, vd, s, t, _mm_andnot_si128(in.ne, in.eq));
}

RSP_LANE_INLINE void vne(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const CompareInputs in = compare_inputs(unit, s, t);
    finish_compare(unit, vd, s, t, _mm_or_si128(lane_not(in.eq), in.ne));
}

RSP_LANE_INLINE void vge(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const CompareInputs in = compare_inputs(unit, s, t);
    const __m128i equal_and_not_below = _mm_andnot_si128(_mm_and_si128(in.co, in.ne), in.eq);
    finish_compare(unit, vd, s, t, _mm_or_si128(in.gt, equal_and_not_below));
}

RSP_VECTOR_FAMILY(vlt, vlt)
RSP_VECTOR_FAMILY(veq, veq)
RSP_VECTOR_FAMILY(vne, vne)
RSP_VECTOR_FAMILY(vge, vge)

} // namespace

const VectorFamily vlt_handlers = RSP_HANDLERS_OF(rsp_vlt_e);
const VectorFamily veq_handlers = RSP_HANDLERS_OF(rsp_veq_e);
const VectorFamily vne_handlers = RSP_HANDLERS_OF(rsp_vne_e);
const VectorFamily vge_handlers = RSP_HANDLERS_OF(rsp_vge_e);

} // namespace rsp
