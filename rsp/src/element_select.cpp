/*
 * Turns the lane table into sixteen byte-index masks, one per selector, and hands out one shared
 * copy.
 */
#include "vector_unit.h"

namespace rsp {
namespace {

// Source lane of each result lane, per selector: whole register, pairs, quarters, broadcast.
constexpr std::array<std::array<std::uint8_t, 8>, 16> kSourceLanes = {{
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

constexpr ElementSelectMasks build_masks() {
    ElementSelectMasks masks{};
    for (unsigned e = 0; e < 16; e++) {
        for (unsigned lane = 0; lane < 8; lane++) {
            const unsigned source = kSourceLanes[e][lane];
            // Lane 0 sits in the top two bytes, so lane n starts at byte 2 * (7 - n). For selector
            // 8, result lane 7 takes source lane 0: mask bytes 0 and 1 become 14 and 15.
            masks[e][2 * (7 - lane)] = static_cast<std::uint8_t>(2 * (7 - source));
            masks[e][2 * (7 - lane) + 1] = static_cast<std::uint8_t>(2 * (7 - source) + 1);
        }
    }
    return masks;
}

} // namespace

const ElementSelectMasks& element_select_masks() {
    // A static local, so the returned reference stays valid for the whole run.
    alignas(16) static const ElementSelectMasks masks = build_masks();
    return masks;
}

} // namespace rsp
