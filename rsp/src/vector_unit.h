#pragma once

// State of the signal processor's vector unit (coprocessor 2) for one task.
//
// A vector register is 16 bytes that the RSP numbers 0..15 from the most significant, as
// they lie in DMEM. We store them reversed (RSP byte i at storage byte 15 - i), so lane k
// (RSP bytes 2k, 2k+1) is the little-endian 16-bit storage word 7 - k and one 128-bit load
// moves a whole register with lane 7 in the lowest word.

#include <array>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace rsp {

struct alignas(16) RspVector {
    std::array<std::uint16_t, 8> words{}; // storage order: words[7 - k] is lane k

    // Indices come from instruction fields; masking keeps them inside the register.
    std::uint16_t lane(unsigned k) const { return words[7 - (k & 7u)]; }
    void set_lane(unsigned k, std::uint16_t value) { words[7 - (k & 7u)] = value; }
    std::uint8_t byte(unsigned i) const { return storage_bytes()[15 - (i & 15u)]; }
    void set_byte(unsigned i, std::uint8_t value) { storage_bytes()[15 - (i & 15u)] = value; }

    __m128i load() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(words.data())); }
    void store(__m128i value) { _mm_store_si128(reinterpret_cast<__m128i*>(words.data()), value); }

    bool operator==(const RspVector&) const = default;

private:
    const std::uint8_t* storage_bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
    std::uint8_t* storage_bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
};
static_assert(sizeof(RspVector) == 16);

// Flag fields hold one mask per lane: 0xFFFF for a set bit, 0 for a clear one. Lane k of a
// low field is bit k of its control register, lane k of a high field bit 8 + k.
struct RspVectorUnit {
    std::array<RspVector, 32> vregs;
    RspVector acc_high; // accumulator bits 47..32 of each lane
    RspVector acc_mid;  // bits 31..16
    RspVector acc_low;  // bits 15..0
    RspVector vco_high;
    RspVector vco_low;
    RspVector vcc_high;
    RspVector vcc_low;
    RspVector vce;
};

// Argument record of the computational handlers; vt is as stored, the handler applies its
// element selection itself.
struct RspVectorOperands {
    RspVectorUnit* unit;
    RspVector* vd;
    const RspVector* vs;
    const RspVector* vt;
};

using RspVectorHandler = void (*)(const RspVectorOperands&);
// VMOV takes its destination lane from the instruction's vs field instead of a register.
using RspVectorMoveHandler = void (*)(RspVectorUnit& unit, RspVector& vd, unsigned de, const RspVector& vt);
// VMULQ takes its operands one by one.
using RspVmulqHandler = void (*)(RspVectorUnit& unit, RspVector& vd, const RspVector& vs, const RspVector& vt);

// Byte-shuffle patterns of the sixteen element selectors over the storage order, shared by
// every handler (entries 0 and 1 are the identity). The table is built from the source-lane
// template at compile time, so it is complete before any thread can use it and each handler
// reads its pattern from a fixed address.
using ElementSelectMasks = std::array<std::array<std::uint8_t, 16>, 16>;

namespace detail {

// Source lane of each result lane, per selector: whole register, pairs, quarters, broadcast.
inline constexpr std::array<std::array<std::uint8_t, 8>, 16> kElementSourceLanes = {{
    {0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 2, 3, 4, 5, 6, 7},
    {0, 0, 2, 2, 4, 4, 6, 6},
    {1, 1, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 4, 4, 4, 4},
    {1, 1, 1, 1, 5, 5, 5, 5},
    {2, 2, 2, 2, 6, 6, 6, 6},
    {3, 3, 3, 3, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {2, 2, 2, 2, 2, 2, 2, 2},
    {3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4},
    {5, 5, 5, 5, 5, 5, 5, 5},
    {6, 6, 6, 6, 6, 6, 6, 6},
    {7, 7, 7, 7, 7, 7, 7, 7},
}};

// Result lane i (storage bytes 2(7 - i), +1) takes source lane s (storage bytes 2(7 - s), +1).
constexpr ElementSelectMasks build_element_select_masks() {
    ElementSelectMasks masks{};
    for (unsigned e = 0; e < 16; e++) {
        for (unsigned lane = 0; lane < 8; lane++) {
            const unsigned source = kElementSourceLanes[e][lane];
            masks[e][2 * (7 - lane)] = static_cast<std::uint8_t>(2 * (7 - source));
            masks[e][2 * (7 - lane) + 1] = static_cast<std::uint8_t>(2 * (7 - source) + 1);
        }
    }
    return masks;
}

} // namespace detail

inline const ElementSelectMasks& element_select_masks() {
    alignas(16) static constexpr ElementSelectMasks masks = detail::build_element_select_masks();
    return masks;
}

// vt as a computational instruction with selector E sees it.
template <unsigned E> inline __m128i select_elements(const RspVector& vt) {
    static_assert(E < 16);
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(element_select_masks()[E].data()));
    return _mm_shuffle_epi8(vt.load(), mask);
}

} // namespace rsp
