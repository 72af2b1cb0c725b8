#pragma once

// A transform record as the matching leaves it for a pair of transforms, for the interpolation
// tests: both matrices decomposed, the parts given to blend, paired with `previousIndex`.

#include <cstdint>

#include "vaelo/interpolation/transform_interpolation.h"

namespace Vaelo::testing {

inline TransformInterpolation pairedRecord(const float4x4& previous, const float4x4& current,
                                           std::uint32_t previousIndex, bool position, bool rotation) {
    TransformInterpolation record;
    record.pushDecomposition(previous, MatrixGroup::modeOn);
    record.pushDecomposition(current, MatrixGroup::modeOn);
    record.interpolatePosition = position;
    record.interpolateRotation = rotation;
    record.previousIndex = previousIndex;
    record.matched = true;
    return record;
}

} // namespace Vaelo::testing
