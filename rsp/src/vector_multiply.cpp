// The multiplies that replace the accumulator: VMULF, VMULU, VMUDL, VMUDM, VMUDN, VMUDH
// and VMULQ. None of them reads or changes a flag register.

#include "handler_table.h"
#include "vector_families.h"
#include "vector_lanes.h"

namespace rsp {
namespace {

// VMULF and VMULU place 2P + 0x8000 (a fraction rounded at bit 16) in the accumulator.
// The sum needs 33 bits only for 0x8000 x 0x8000 = 2^30: its bits 31..16 then look
// negative although the value is not. Only a square can reach it and a square is never
// negative, so the top slice is the sign of the middle one except where S equals T.
RSP_LANE_INLINE Wide rounded_fraction(__m128i s, __m128i t) {
    const Product p = multiply_signed(s, t);
    const __m128i doubled_low = _mm_slli_epi16(p.low, 1);
    const __m128i low = _mm_xor_si128(doubled_low, _mm_set1_epi16(static_cast<short>(0x8000)));
    const __m128i mid = add_mask_bit(_mm_or_si128(_mm_slli_epi16(p.high, 1), _mm_srli_epi16(p.low, 15)),
                                     sign_mask(doubled_low)); // adding 0x8000 carried out of bit 15
    const __m128i high = _mm_andnot_si128(_mm_cmpeq_epi16(s, t), sign_mask(mid));
    return {high, mid, low};
}

RSP_LANE_INLINE void vmulf(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const Wide acc = rounded_fraction(s, t);
    store_accumulator(unit, acc);
    vd.store(signed_clamp(acc));
}

RSP_LANE_INLINE void vmulu(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const Wide acc = rounded_fraction(s, t);
    store_accumulator(unit, acc);
    vd.store(unsigned_clamp(acc));
}

// Unsigned x unsigned, keeping only the high half: the low part of a 32-bit product.
RSP_LANE_INLINE void vmudl(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i low = _mm_mulhi_epu16(s, t);
    store_accumulator(unit, {_mm_setzero_si128(), _mm_setzero_si128(), low});
    vd.store(low);
}

RSP_LANE_INLINE void vmudm(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const Wide acc = widen(multiply_signed_unsigned(s, t));
    store_accumulator(unit, acc);
    vd.store(acc.mid);
}

RSP_LANE_INLINE void vmudn(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const Wide acc = widen(multiply_signed_unsigned(t, s));
    store_accumulator(unit, acc);
    vd.store(acc.low);
}

RSP_LANE_INLINE void vmudh(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const Product p = multiply_signed(s, t);
    const Wide acc{p.high, p.low, _mm_setzero_si128()};
    store_accumulator(unit, acc);
    vd.store(signed_clamp(acc));
}

// VMULQ: the product, rounded toward zero by 31 when negative, shifted up by 16; vd is half
// of it, saturated, with the low four bits cleared.
RSP_LANE_INLINE void vmulq(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const Product p = multiply_signed(s, t);
    const __m128i rounding = _mm_and_si128(sign_mask(p.high), _mm_set1_epi16(31));
    const __m128i low = _mm_add_epi16(p.low, rounding);
    const __m128i high = add_mask_bit(p.high, carry_out(p.low, rounding));
    store_accumulator(unit, {high, low, _mm_setzero_si128()});
    const __m128i halved_low = _mm_srai_epi32(_mm_unpacklo_epi16(low, high), 1);
    const __m128i halved_high = _mm_srai_epi32(_mm_unpackhi_epi16(low, high), 1);
    vd.store(_mm_and_si128(_mm_packs_epi32(halved_low, halved_high), _mm_set1_epi16(static_cast<short>(0xFFF0))));
}

RSP_VECTOR_FAMILY(vmulf, vmulf)
RSP_VECTOR_FAMILY(vmulu, vmulu)
RSP_VECTOR_FAMILY(vmudl, vmudl)
RSP_VECTOR_FAMILY(vmudm, vmudm)
RSP_VECTOR_FAMILY(vmudn, vmudn)
RSP_VECTOR_FAMILY(vmudh, vmudh)

template <unsigned N> void rsp_vmulq_e(RspVectorUnit& unit, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    vmulq(unit, vd, vs.load(), select_elements<N>(vt));
}

} // namespace

const VectorFamily vmulf_handlers = RSP_HANDLERS_OF(rsp_vmulf_e);
const VectorFamily vmulu_handlers = RSP_HANDLERS_OF(rsp_vmulu_e);
const VectorFamily vmudl_handlers = RSP_HANDLERS_OF(rsp_vmudl_e);
const VectorFamily vmudm_handlers = RSP_HANDLERS_OF(rsp_vmudm_e);
const VectorFamily vmudn_handlers = RSP_HANDLERS_OF(rsp_vmudn_e);
const VectorFamily vmudh_handlers = RSP_HANDLERS_OF(rsp_vmudh_e);
const std::array<RspVmulqHandler, 16> vmulq_handlers = RSP_HANDLERS_OF(rsp_vmulq_e);

} // namespace rsp
