// VMRG and the bitwise logic instructions. Each writes its lane results to acc_low and vd;
// VMRG chooses by the low half of VCC, which a compare or clip test left, and clears VCO.

#include "handler_table.h"
#include "vector_families.h"
#include "vector_lanes.h"

namespace rsp {
namespace {

// Shared last step of every kernel here: only the low accumulator slice is written, so acc_mid and
// acc_high keep their earlier contents.
RSP_LANE_INLINE void write_result(RspVectorUnit& unit, RspVector& vd, __m128i result) {
    unit.acc_low.store(result);
    vd.store(result);
}

// VCC is read but not cleared, so one compare can steer several merges. With s = 5 and t = 9, a
// mask lane of 0xFFFF yields 5 and one of 0 yields 9.
RSP_LANE_INLINE void vmrg(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    const __m128i result = choose(unit.vcc_low.load(), s, t);
    // With both halves zero, a following VLT takes equal lanes as not below and VEQ takes them as
    // equal.
    unit.vco_low.store(_mm_setzero_si128());
    unit.vco_high.store(_mm_setzero_si128());
    write_result(unit, vd, result);
}

RSP_LANE_INLINE void vand(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    write_result(unit, vd, _mm_and_si128(s, t));
}
// Lanes 0xFF00 and 0x0FF0 AND to 0x0F00, so 0xF0FF is written.
RSP_LANE_INLINE void vnand(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    write_result(unit, vd, lane_not(_mm_and_si128(s, t)));
}
RSP_LANE_INLINE void vor(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    write_result(unit, vd, _mm_or_si128(s, t));
}
RSP_LANE_INLINE void vnor(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    write_result(unit, vd, lane_not(_mm_or_si128(s, t)));
}
RSP_LANE_INLINE void vxor(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    write_result(unit, vd, _mm_xor_si128(s, t));
}
// Sets the bits on which s and t agree: equal lanes give 0xFFFF where VXOR gives 0.
RSP_LANE_INLINE void vnxor(RspVectorUnit& unit, RspVector& vd, __m128i s, __m128i t) {
    write_result(unit, vd, lane_not(_mm_xor_si128(s, t)));
}

RSP_VECTOR_FAMILY(vmrg, vmrg)
RSP_VECTOR_FAMILY(vand, vand)
RSP_VECTOR_FAMILY(vnand, vnand)
RSP_VECTOR_FAMILY(vor, vor)
RSP_VECTOR_FAMILY(vnor, vnor)
RSP_VECTOR_FAMILY(vxor, vxor)
RSP_VECTOR_FAMILY(vnxor, vnxor)

} // namespace

// The extern declarations in vector_families.h give these const tables external linkage; without
// them each would be local to this file.
const VectorFamily vmrg_handlers = RSP_HANDLERS_OF(rsp_vmrg_e);
const VectorFamily vand_handlers = RSP_HANDLERS_OF(rsp_vand_e);
const VectorFamily vnand_handlers = RSP_HANDLERS_OF(rsp_vnand_e);
const VectorFamily vor_handlers = RSP_HANDLERS_OF(rsp_vor_e);
const VectorFamily vnor_handlers = RSP_HANDLERS_OF(rsp_vnor_e);
const VectorFamily vxor_handlers = RSP_HANDLERS_OF(rsp_vxor_e);
const VectorFamily vnxor_handlers = RSP_HANDLERS_OF(rsp_vnxor_e);

} // namespace rsp
