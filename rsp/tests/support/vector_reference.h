#pragma once

// A plain per-lane model of the vector unit's computational instructions, kept apart from
// the interpreter and written lane by lane with ordinary integers: the accumulator is one
// 48-bit number per lane in a 64-bit integer, the clamps are written as formulas and the
// flags are booleans. Tests hold the interpreter's eight-lane code against it.

#include <array>
#include <cstdint>

namespace rsp_test {

using LaneVector = std::array<std::uint16_t, 8>; // lane k at index k

// Function codes of the computational vector instructions.
enum VectorFunct : unsigned {
    VMULF = 0,
    VMULU = 1,
    VMULQ = 3,
    VMUDL = 4,
    VMUDM = 5,
    VMUDN = 6,
    VMUDH = 7,
    VMACF = 8,
    VMACU = 9,
    VMADL = 12,
    VMADM = 13,
    VMADN = 14,
    VMADH = 15,
    VADD = 16,
    VSUB = 17,
    VABS = 19,
    VADDC = 20,
    VSUBC = 21,
    VSAR = 29,
    VLT = 32,
    VEQ = 33,
    VNE = 34,
    VGE = 35,
    VCL = 36,
    VCH = 37,
    VCR = 38,
    VMRG = 39,
    VAND = 40,
    VNAND = 41,
    VOR = 42,
    VNOR = 43,
    VXOR = 44,
    VNXOR = 45,
    VMOV = 51,
    VNOP = 55,
};

struct ReferenceVectorUnit {
    std::array<LaneVector, 32> regs{};
    std::array<std::uint64_t, 8> acc{}; // 48 bits per lane; bits 63..48 always zero
    std::array<bool, 8> vco_low{};      // carry
    std::array<bool, 8> vco_high{};     // not equal
    std::array<bool, 8> vcc_low{};
    std::array<bool, 8> vcc_high{};
    std::array<bool, 8> vce{};

    bool operator==(const ReferenceVectorUnit&) const = default;
};

// The vt lane that lane k of a computational instruction with selector e reads.
unsigned reference_source_lane(unsigned e, unsigned k);

// Carries out the computational instruction with function code `funct` (VMOV takes its
// destination lane from `vs`). Returns false, changing nothing, for function codes that
// name no operation.
bool reference_vector_op(ReferenceVectorUnit& unit, unsigned funct, unsigned vd, unsigned vs, unsigned vt, unsigned e);

// The accumulator's three 16-bit slices of one lane.
inline std::uint16_t acc_high_of(std::uint64_t acc) {
    return static_cast<std::uint16_t>(acc >> 32);
}
inline std::uint16_t acc_mid_of(std::uint64_t acc) {
    return static_cast<std::uint16_t>(acc >> 16);
}
inline std::uint16_t acc_low_of(std::uint64_t acc) {
    return static_cast<std::uint16_t>(acc);
}
inline std::uint64_t acc_of(std::uint16_t high, std::uint16_t mid, std::uint16_t low) {
    return std::uint64_t{high} << 32 | std::uint64_t{mid} << 16 | low;
}

} // namespace rsp_test
