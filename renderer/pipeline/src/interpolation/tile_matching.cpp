// Texture scroll of paired RDP tiles. Games scroll textures (water, clouds, lava) by moving the
// tile's coordinates a fixed amount every frame and wrapping them inside the texture's mask;
// what is learnt here is that step, so that in-between frames can move the texture smoothly
// instead of jumping once per game frame.

#include <cmath>

#include "vaelo/interpolation/group_matching.h"
#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/shader_records.h"

namespace Vaelo {

namespace {

float coordinate(const RDPTile& tile, int i) {
    switch (i) {
    case 0:
        return tile.uls;
    case 1:
        return tile.ult;
    case 2:
        return tile.lrs;
    default:
        return tile.lrt;
    }
}

// The non-negative remainder: a wrapped scroll lands on the same texel as the unwrapped one.
float wrapped(float value, float period) {
    const float remainder = std::fmod(value, period);
    return remainder < 0.0f ? remainder + period : remainder;
}

} // namespace

bool tilesPairable(const RDPTile& current, const RDPTile& previous) {
    return current.fmt == previous.fmt && current.siz == previous.siz && current.stride == previous.stride &&
           current.masks == previous.masks && current.maskt == previous.maskt && current.shifts == previous.shifts &&
           current.shiftt == previous.shiftt && current.cms == previous.cms && current.cmt == previous.cmt;
}

bool matchTile(TileInterpolation& record, const TileInterpolation* previousRecord, const RDPTile& tile,
               const RDPTile& previous) {
    if (previousRecord != nullptr) {
        record = *previousRecord;
    }
    bool moved = false;
    for (int i = 0; i < 4; i++) {
        // uls and lrs run along s, ult and lrt along t.
        const bool alongS = i % 2 == 0;
        const std::int32_t clamp = alongS ? tile.cms : tile.cmt;
        const float mask = static_cast<float>(alongS ? tile.masks : tile.maskt);
        const float value = coordinate(tile, i);
        const float difference = value - coordinate(previous, i);

        // Unchanged: the previous value moved by the known step lands on the same texel, modulo
        // the wrap of the mask. A clamped or mirrored axis never counts as unchanged.
        bool unchanged = false;
        if (clamp == 0) {
            float rounded = std::round(value);
            float predicted = std::round(coordinate(previous, i) + record.delta[i]);
            if (mask != 0.0f) {
                rounded = wrapped(rounded, 4.0f * mask);
                predicted = wrapped(predicted, 4.0f * mask);
            }
            unchanged = rounded == predicted;
        }

        record.base[i] = value - record.delta[i];
        // A step of two mask widths or more is a jump, not a scroll.
        if (!unchanged && std::fabs(difference) < 2.0f * mask) {
            record.delta[i] = difference;
        }
        // A NaN counts as a move.
        moved = moved || !(difference == 0.0f);
    }
    record.matched = true;
    return moved;
}

} // namespace Vaelo
