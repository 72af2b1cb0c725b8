#pragma once

// How the transforms of one matrix group are interpolated between frames. The game tags its
// matrices with groups through the extended display-list commands; every model matrix and every
// merged projection transform of a workload carries the index of its group.

#include <cstdint>

namespace Vaelo {

struct MatrixGroup {
    // The group of every matrix the game did not tag.
    static constexpr std::uint32_t defaultId = 0xFFFFFFFF;
    // Matrices that must never be paired with the previous frame's.
    static constexpr std::uint32_t neverPairedId = 0;

    // Interpolation modes of the component fields.
    static constexpr std::uint8_t modeOff = 0;
    static constexpr std::uint8_t modeOn = 1;
    static constexpr std::uint8_t modeAutomatic = 2;

    // Attributes 1 to 10 of the extended matrix-group commands, in command order. The default
    // values are those of the default group.
    std::uint32_t id = defaultId;
    std::uint8_t decompose = modeOn;
    std::uint8_t position = modeAutomatic;
    std::uint8_t rotation = modeAutomatic;
    std::uint8_t scale = modeAutomatic;
    std::uint8_t skew = modeAutomatic;
    std::uint8_t perspective = modeAutomatic;
    // Non-zero: compute per-vertex velocities for the group's matrices.
    std::uint8_t vertices = 0;
    // Non-zero: the draw calls of the group's matrices take part in tile pairing.
    std::uint8_t tiles = modeAutomatic;
    // 0: pair the group's matrices by id; 1: pair them through their draw calls.
    std::uint8_t order = 1;
    // 1: a later edit command may overwrite this group's attributes.
    std::uint8_t editable = 0;

    constexpr bool operator==(const MatrixGroup&) const = default;
};

static_assert(sizeof(MatrixGroup) == 16);

} // namespace Vaelo
