#pragma once

// Eight-lane building blocks shared by the computational vector handlers: the handler
// template that fixes the element selection, lane masks, the 48-bit accumulator with its
// carries and its three clamps. Everything works on whole registers in storage order; no
// lane is ever handled on its own.

#include "vector_unit.h"

namespace rsp {

#define RSP_LANE_INLINE [[gnu::always_inline]] inline

// Defines the handler template rsp_<name>_e<N>: vs as it is, vt after selection N, and the
// family's kernel, which receives both as values. The sixteen instances differ only in N.
// Sources are loaded before the kernel writes anything, so vd may name vs or vt.
#define RSP_VECTOR_FAMILY(name, kernel)                                                                                \
    template <unsigned N> void rsp_##name##_e(const RspVectorOperands& op) {                                           \
        kernel(*op.unit, *op.vd, op.vs->load(), select_elements<N>(*op.vt));                                           \
    }

RSP_LANE_INLINE __m128i all_ones() {
    return _mm_set1_epi32(-1);
}

RSP_LANE_INLINE __m128i lane_not(__m128i v) {
    return _mm_xor_si128(v, all_ones());
}

// 0xFFFF in the lanes whose bit 15 is set.
RSP_LANE_INLINE __m128i sign_mask(__m128i v) {
    return _mm_srai_epi16(v, 15);
}

// `when_set` where `mask` is 0xFFFF, `when_clear` where it is 0.
RSP_LANE_INLINE __m128i choose(__m128i mask, __m128i when_set, __m128i when_clear) {
    return _mm_blendv_epi8(when_clear, when_set, mask);
}

// 0xFFFF in the lanes where the unsigned sum a + b carries out of bit 15: there the
// saturating sum (0xFFFF) and the wrapping sum differ.
RSP_LANE_INLINE __m128i carry_out(__m128i a, __m128i b) {
    return lane_not(_mm_cmpeq_epi16(_mm_adds_epu16(a, b), _mm_add_epi16(a, b)));
}

// Adds 1 in the lanes where `mask` is 0xFFFF.
RSP_LANE_INLINE __m128i add_mask_bit(__m128i v, __m128i mask) {
    return _mm_sub_epi16(v, mask);
}

// The 32-bit lane values high:low limited to -32768..32767 (a signed-saturating pack).
RSP_LANE_INLINE __m128i clamp_pairs(__m128i low, __m128i high) {
    return _mm_packs_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high));
}

// A 48-bit value per lane in three 16-bit slices, as the accumulator keeps it.
struct Wide {
    __m128i high;
    __m128i mid;
    __m128i low;
};

RSP_LANE_INLINE Wide load_accumulator(const RspVectorUnit& unit) {
    return {unit.acc_high.load(), unit.acc_mid.load(), unit.acc_low.load()};
}

RSP_LANE_INLINE void store_accumulator(RspVectorUnit& unit, const Wide& acc) {
    unit.acc_high.store(acc.high);
    unit.acc_mid.store(acc.mid);
    unit.acc_low.store(acc.low);
}

// (acc + x) modulo 2^48, slice by slice from the bottom with the carries between them.
RSP_LANE_INLINE Wide add_wide(const Wide& acc, const Wide& x) {
    const __m128i low = _mm_add_epi16(acc.low, x.low);
    const __m128i carry_low = carry_out(acc.low, x.low);
    const __m128i mid_sum = _mm_add_epi16(acc.mid, x.mid);
    const __m128i carry_mid = carry_out(acc.mid, x.mid);
    // The carry from below can push the middle sum over once more, but only when that sum
    // is 0xFFFF, which means it did not carry itself: the two carries never meet.
    const __m128i mid = add_mask_bit(mid_sum, carry_low);
    const __m128i carry_mid_in = _mm_and_si128(carry_low, _mm_cmpeq_epi16(mid_sum, all_ones()));
    const __m128i high = add_mask_bit(add_mask_bit(_mm_add_epi16(acc.high, x.high), carry_mid), carry_mid_in);
    return {high, mid, low};
}

// Bits 47..16 limited to -32768..32767.
RSP_LANE_INLINE __m128i signed_clamp(const Wide& acc) {
    return clamp_pairs(acc.mid, acc.high);
}

// 0 for a negative value, 0xFFFF from 2^31 up, bits 31..16 in between.
RSP_LANE_INLINE __m128i unsigned_clamp(const Wide& acc) {
    const __m128i negative = sign_mask(acc.high);
    const __m128i too_big =
        _mm_or_si128(_mm_cmpgt_epi16(acc.high, _mm_setzero_si128()),
                     _mm_and_si128(_mm_cmpeq_epi16(acc.high, _mm_setzero_si128()), sign_mask(acc.mid)));
    return _mm_andnot_si128(negative, _mm_or_si128(acc.mid, too_big));
}

// Bits 15..0 while the value fits in 32 signed bits (bits 47..31 all alike), else 0 below
// and 0xFFFF above.
RSP_LANE_INLINE __m128i low_clamp(const Wide& acc) {
    const __m128i fits = _mm_cmpeq_epi16(acc.high, sign_mask(acc.mid));
    return choose(fits, acc.low, lane_not(sign_mask(acc.high)));
}

// The 32-bit products of 16 x 16 multiplies, as high and low halves.
struct Product {
    __m128i high;
    __m128i low;
};

RSP_LANE_INLINE Product multiply_signed(__m128i s, __m128i t) {
    return {_mm_mulhi_epi16(s, t), _mm_mullo_epi16(s, t)};
}

// Signed `s` times unsigned `u`: the unsigned high half is too large by u where s is
// negative (s read unsigned is s + 65536).
RSP_LANE_INLINE Product multiply_signed_unsigned(__m128i s, __m128i u) {
    const __m128i high = _mm_sub_epi16(_mm_mulhi_epu16(s, u), _mm_and_si128(sign_mask(s), u));
    return {high, _mm_mullo_epi16(s, u)};
}

// A 32-bit product sign-extended to 48 bits.
RSP_LANE_INLINE Wide widen(const Product& p) {
    return {sign_mask(p.high), p.high, p.low};
}

} // namespace rsp
