/*
 * Computes one vector instruction at a time with wide signed integers, so that each result can be
 * read off as a formula. reference_vector_op rejects unknown function codes, copies the whole unit
 * and runs lane_op for each of the eight lanes; operands and old state come from the copy, results
 * go into the live unit. Because of that split, vd may name a source register and the order of the
 * lanes has no effect. Inside a lane, value_of widens the stored 48-bit accumulator to a signed
 * number, acc_from folds a sum back, and a clamp helper or a slice gives the value for vd.
 */
#include "vector_reference.h"

#include <algorithm>

namespace rsp_test {
namespace {

constexpr std::int64_t kTwo31 = std::int64_t{1} << 31;
constexpr std::uint64_t kAccMask = (std::uint64_t{1} << 48) - 1;

// Widening to 64 bits keeps later products exact: the largest, 0x8000 times 0x8000 times 65536, is
// 2^46. 0xFFFF becomes -1.
std::int64_t s16(std::uint16_t x) {
    return x >= 0x8000 ? std::int64_t{x} - 0x10000 : std::int64_t{x};
}
std::int64_t u16(std::uint16_t x) {
    return x;
}
// Goes through an unsigned type, so negative input wraps modulo 2^16: -1 gives 0xFFFF.
std::uint16_t bits16(std::int64_t x) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(x) & 0xFFFF);
}
std::uint16_t clamp16(std::int64_t x) {
    return bits16(std::clamp<std::int64_t>(x, -32768, 32767));
}

// The accumulator as a signed number, and back (modulo 2^48).
std::int64_t value_of(std::uint64_t acc) {
    // Bit 47 is the sign, so bits 63..48 must be zero on entry: 0xFFFFFFFFFFFF gives -1.
    return acc >= (std::uint64_t{1} << 47) ? static_cast<std::int64_t>(acc) - (std::int64_t{1} << 48)
                                           : static_cast<std::int64_t>(acc);
}
std::uint64_t acc_from(std::int64_t value) {
    return static_cast<std::uint64_t>(value) & kAccMask;
}

// Taking off the low 16 bits first makes the division exact, which rounds negative values down
// instead of toward zero. An accumulator of -2 has low part 65534, so -65536 / 65536 gives -1, not
// 0.
std::uint16_t signed_clamp(std::uint64_t acc) {
    const std::int64_t above16 = (value_of(acc) - static_cast<std::int64_t>(acc & 0xFFFF)) / 65536;
    return clamp16(above16);
}
// The result jumps from 0x7FFF straight to 0xFFFF once the accumulator reaches 2^31; 0x8000 to
// 0xFFFE cannot come out.
std::uint16_t unsigned_clamp(std::uint64_t acc) {
    const std::int64_t a = value_of(acc);
    if (a < 0) {
        return 0;
    }
    if (a >= kTwo31) {
        return 0xFFFF;
    }
    return acc_mid_of(acc);
}
// Returns acc_low unchanged while the accumulator fits in a signed 32-bit number. The bounds are
// uneven: -2^31 still passes, +2^31 saturates to 0xFFFF.
std::uint16_t low_clamp(std::uint64_t acc) {
    const std::int64_t a = value_of(acc);
    if (a >= -kTwo31 && a < kTwo31) {
        return acc_low_of(acc);
    }
    return a < 0 ? 0 : 0xFFFF;
}

std::uint64_t with_low(std::uint64_t acc, std::uint16_t low) {
    return (acc & ~std::uint64_t{0xFFFF}) | low;
}

// VNOP counts as an operation, so it succeeds without changing anything. A new operation needs an
// entry here as well as a case in lane_op, whose default branch does nothing.
bool is_operation(unsigned funct) {
    switch (funct) {
    case VMULF:
    case VMULU:
    case VMULQ:
    case VMUDL:
    case VMUDM:
    case VMUDN:
    case VMUDH:
    case VMACF:
    case VMACU:
    case VMADL:
    case VMADM:
    case VMADN:
    case VMADH:
    case VADD:
    case VSUB:
    case VABS:
    case VADDC:
    case VSUBC:
    case VSAR:
    case VLT:
    case VEQ:
    case VNE:
    case VGE:
    case VCL:
    case VCH:
    case VCR:
    case VMRG:
    case VAND:
    case VNAND:
    case VOR:
    case VNOR:
    case VXOR:
    case VNXOR:
    case VMOV:
    case VNOP:
        return true;
    default:
        return false;
    }
}

// One lane of one instruction: reads `before`, writes lane k of `after`.
void lane_op(const ReferenceVectorUnit& before, ReferenceVectorUnit& after, unsigned funct, unsigned vd, unsigned vs,
             unsigned vt, unsigned e, unsigned k) {
    const std::uint16_t S = before.regs[vs][k];
    const std::uint16_t T = before.regs[vt][reference_source_lane(e, k)];
    const std::uint64_t acc = before.acc[k];
    std::uint64_t& acc_out = after.acc[k];
    std::uint16_t& out = after.regs[vd][k];
    // The operations that leave their lane result in both vd and acc_low.
    auto write_both = [&](std::uint16_t r) {
        acc_out = with_low(acc, r);
        out = r;
    };

    switch (funct) {
    case VMULF:
        // 32768 is half a unit of acc_mid and rounds the doubled product. Only 0x8000 times 0x8000
        // leaves the signed 32-bit range: 0x80008000, which signed_clamp turns into 0x7FFF.
        acc_out = acc_from(2 * s16(S) * s16(T) + 32768);
        out = signed_clamp(acc_out);
        break;
    case VMULU:
        acc_out = acc_from(2 * s16(S) * s16(T) + 32768);
        out = unsigned_clamp(acc_out);
        break;
    case VMULQ: {
        std::int64_t p = s16(S) * s16(T);
        // Negative products get 31 added before they are stored, so -1 becomes 30 and -32 becomes
        // -1.
        if (p < 0) {
            p += 31;
        }
        acc_out = acc_from(p * 65536);
        const std::int64_t half = p >= 0 ? p / 2 : -((-p + 1) / 2); // rounds toward minus infinity
        out = clamp16(half) & 0xFFF0;
        break;
    }
    case VMUDL:
        // Keeps the upper half of the unsigned product, at most 0xFFFE, so acc_high and acc_mid
        // become zero.
        acc_out = acc_from((u16(S) * u16(T)) / 65536);
        out = acc_low_of(acc_out);
        break;
    case VMUDM:
        acc_out = acc_from(s16(S) * u16(T));
        out = acc_mid_of(acc_out);
        break;
    case VMUDN:
        acc_out = acc_from(u16(S) * s16(T));
        out = acc_low_of(acc_out);
        break;
    case VMUDH:
        acc_out = acc_from(s16(S) * s16(T) * 65536);
        out = signed_clamp(acc_out);
        break;
    case VMACF:
        // No rounding constant here, unlike VMULF. The sum wraps modulo 2^48: 0x7FFFFFFFFFFF plus
        // 2 becomes 0x800000000001, which is negative and clamps to 0x8000.
        acc_out = acc_from(value_of(acc) + 2 * s16(S) * s16(T));
        out = signed_clamp(acc_out);
        break;
    case VMACU:
        acc_out = acc_from(value_of(acc) + 2 * s16(S) * s16(T));
        out = unsigned_clamp(acc_out);
        break;
    case VMADL:
        acc_out = acc_from(value_of(acc) + (u16(S) * u16(T)) / 65536);
        out = low_clamp(acc_out);
        break;
    case VMADM:
        acc_out = acc_from(value_of(acc) + s16(S) * u16(T));
        out = signed_clamp(acc_out);
        break;
    case VMADN:
        acc_out = acc_from(value_of(acc) + u16(S) * s16(T));
        out = low_clamp(acc_out);
        break;
    case VMADH:
        acc_out = acc_from(value_of(acc) + s16(S) * s16(T) * 65536);
        out = signed_clamp(acc_out);
        break;
    case VADD: {
        const std::int64_t c = before.vco_low[k] ? 1 : 0;
        // acc_low takes the wrapped sum while vd takes the saturated one: 0x7FFF + 1 leaves 0x8000
        // and 0x7FFF. The carry is used up and both VCO bits are cleared.
        acc_out = with_low(acc, bits16(u16(S) + u16(T) + c));
        out = clamp16(s16(S) + s16(T) + c);
        after.vco_low[k] = after.vco_high[k] = false;
        break;
    }
    case VSUB: {
        const std::int64_t c = before.vco_low[k] ? 1 : 0;
        acc_out = with_low(acc, bits16(u16(S) - u16(T) - c));
        out = clamp16(s16(S) - s16(T) - c);
        after.vco_low[k] = after.vco_high[k] = false;
        break;
    }
    case VABS:
        // The sign of S is applied to T. Negating T = 0x8000 gives 32768, so acc_low holds 0x8000
        // and vd the clamped 0x7FFF.
        if (s16(S) < 0) {
            acc_out = with_low(acc, bits16(-s16(T)));
            out = clamp16(-s16(T));
        } else {
            write_both(S == 0 ? 0 : T);
        }
        break;
    case VADDC: {
        const std::int64_t sum = u16(S) + u16(T);
        write_both(bits16(sum));
        after.vco_low[k] = sum > 0xFFFF;
        after.vco_high[k] = false;
        break;
    }
    case VSUBC:
        write_both(bits16(u16(S) - u16(T)));
        // The borrow is an unsigned comparison. The pair of flags lets a following compare on
        // upper halves take the lower halves into account.
        after.vco_low[k] = u16(S) < u16(T);
        after.vco_high[k] = S != T;
        break;
    case VSAR:
        out = e == 8 ? acc_high_of(acc) : e == 9 ? acc_mid_of(acc) : e == 10 ? acc_low_of(acc) : 0;
        break;
    case VLT:
    case VEQ:
    case VNE:
    case VGE: {
        // The incoming flags matter only on a tie: after VSUBC on lower halves, carry with ne
        // means that the lower half of S was smaller, which makes VLT true and VGE false.
        const bool eq = S == T;
        const bool co = before.vco_low[k];
        const bool ne = before.vco_high[k];
        bool outcome = false;
        if (funct == VLT) {
            outcome = s16(S) < s16(T) || (eq && co && ne);
        } else if (funct == VEQ) {
            outcome = eq && !ne;
        } else if (funct == VNE) {
            outcome = !eq || ne;
        } else {
            outcome = s16(S) > s16(T) || (eq && !(co && ne));
        }
        const std::uint16_t r = outcome ? S : T;
        after.vcc_low[k] = outcome;
        after.vcc_high[k] = after.vco_low[k] = after.vco_high[k] = false;
        write_both(r);
        break;
    }
    case VCH: {
        // With opposite signs S is held against -T, otherwise against T. S = 0x8000 and T = 5 give
        // d = -32763, so le holds and the bound 0xFFFB is taken.
        const bool sign = ((S ^ T) & 0x8000) != 0;
        const std::uint16_t bound = sign ? bits16(-s16(T)) : T;
        const std::int64_t d = sign ? s16(S) + s16(T) : s16(S) - s16(T);
        const bool eq = d == 0;
        // d == -1 means that S is the ones' complement of T. It counts as undecided like equality,
        // so ne stays clear and VCL decides from the lower halves.
        const bool ext = sign && d == -1;
        const bool ge = sign ? s16(T) < 0 : d >= 0;
        const bool le = sign ? d <= 0 : s16(T) < 0;
        const std::uint16_t r = (sign ? le : ge) ? bound : S;
        after.vco_low[k] = sign;
        after.vco_high[k] = !eq && !ext;
        after.vcc_low[k] = le;
        after.vcc_high[k] = ge;
        after.vce[k] = ext;
        write_both(r);
        break;
    }
    case VCL: {
        const bool carry = before.vco_low[k];
        const bool ne = before.vco_high[k];
        const bool ext = before.vce[k];
        const std::uint16_t bound = carry ? bits16(-s16(T)) : T;
        const bool zero = S == bound;
        const bool fits = u16(S) + u16(T) <= 0xFFFF;
        bool le = before.vcc_low[k];
        bool ge = before.vcc_high[k];
        // le is decided afresh only if VCO says opposite signs and no difference; otherwise the
        // VCC bit from before stands. Without ext, S + T must be exactly 0; with ext, any sum up
        // to 0x10000 will do.
        if (carry && !ne) {
            le = ext ? (zero || fits) : (zero && fits);
        }
        if (!carry && !ne) {
            ge = u16(S) >= u16(T);
        }
        const std::uint16_t r = (carry ? le : ge) ? bound : S;
        after.vcc_low[k] = le;
        after.vcc_high[k] = ge;
        after.vco_low[k] = after.vco_high[k] = after.vce[k] = false;
        write_both(r);
        break;
    }
    case VCR: {
        const bool sign = ((S ^ T) & 0x8000) != 0;
        // S + T < 0 is the same as S <= ~T, in line with the bound below: S = 2 and T = 0xFFFB sum
        // to -3, and the bound is 4.
        const bool le = sign ? s16(S) + s16(T) < 0 : s16(T) < 0;
        const bool ge = sign ? s16(T) < 0 : s16(S) >= s16(T);
        const std::uint16_t bound = sign ? static_cast<std::uint16_t>(~T) : T;
        const std::uint16_t r = (sign ? le : ge) ? bound : S;
        after.vcc_low[k] = le;
        after.vcc_high[k] = ge;
        after.vco_low[k] = after.vco_high[k] = after.vce[k] = false;
        write_both(r);
        break;
    }
    case VMRG: {
        const std::uint16_t r = before.vcc_low[k] ? S : T;
        after.vco_low[k] = after.vco_high[k] = false;
        write_both(r);
        break;
    }
    case VAND:
    case VNAND:
    case VOR:
    case VNOR:
    case VXOR:
    case VNXOR: {
        std::uint16_t r = funct == VAND || funct == VNAND ? (S & T) : funct == VOR || funct == VNOR ? (S | T) : (S ^ T);
        if (funct == VNAND || funct == VNOR || funct == VNXOR) {
            r = static_cast<std::uint16_t>(~r);
        }
        write_both(r);
        break;
    }
    case VMOV:
        // vs names the destination lane; only its low three bits count.
        acc_out = with_low(acc, T);
        if (k == (vs & 7)) {
            out = T;
        } else {
            out = before.regs[vd][k];
        }
        break;
    default: // VNOP
        break;
    }
}

} // namespace

// Expects e below 16 and k below 8, as the result indexes a register unchecked. With e = 3 lane 4
// reads lane 5, with e = 6 lane 5 reads lane 6, and with e = 9 each lane reads lane 1.
unsigned reference_source_lane(unsigned e, unsigned k) {
    if (e < 2) {
        return k;
    }
    if (e < 4) {
        return (k & ~1u) | (e - 2); // pairs: the even or the odd lane of each pair
    }
    if (e < 8) {
        return (k & ~3u) + (e - 4); // quarters
    }
    return e - 8; // one lane for all
}

// Register numbers must be below 32. That holds for vs in VMOV too, since lane_op reads regs[vs]
// before it looks at the function code.
bool reference_vector_op(ReferenceVectorUnit& unit, unsigned funct, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    if (!is_operation(funct)) {
        return false;
    }
    // Needed for vd equal to vt under a broadcast: without the copy, later lanes would read a lane
    // that was already overwritten.
    const ReferenceVectorUnit before = unit;
    for (unsigned k = 0; k < 8; k++) {
        lane_op(before, unit, funct, vd, vs, vt, e, k);
    }
    return true;
}

} // namespace rsp_test
