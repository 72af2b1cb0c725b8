#include "vaelo/interpolation/transform_interpolation.h"

#include <algorithm>
#include <cmath>

namespace Vaelo {

namespace {

// Lengths and cosines below this count as this, so that a first move (no stored delta) or a
// reversal divides into a huge distance instead of by zero.
constexpr float tinyLength = 1e-6f;
// A move shorter than this (once divided by the cosine to the previous move) is interpolated;
// so is one shorter than this many times the previous move. Anything else is a cut.
constexpr float shortMove = 5.0f;
constexpr float moveGrowthLimit = 10.0f;

} // namespace

void TransformInterpolation::reset() {
    decompositions[0] = DecomposedTransform();
    decompositions[1] = DecomposedTransform();
    positionDelta = float4();
    rotationAngle = 0.0f;
    currentSlot = 0;
    interpolatePosition = false;
    interpolateRotation = false;
    interpolateScale = false;
    interpolateSkew = false;
    interpolatePerspective = false;
    decompose = MatrixGroup::modeOn;
}

void TransformInterpolation::copyHistory(const TransformInterpolation& other) {
    const std::uint32_t keptIndex = previousIndex;
    const bool keptMatched = matched;
    *this = other;
    previousIndex = keptIndex;
    matched = keptMatched;
}

void TransformInterpolation::updatePosition(const float4x4& previous, const float4x4& current,
                                            std::uint8_t positionMode) {
    if (positionMode != MatrixGroup::modeAutomatic) {
        interpolatePosition = positionMode == MatrixGroup::modeOn;
        positionDelta = float4();
        return;
    }

    const float4 delta = current.rows[3] - previous.rows[3];
    const float moveLength = length3(delta);
    const float previousLength = length3(positionDelta);
    // The cosine between the previous move and this one: a turn makes the move count as longer.
    const float cosine =
        dot3(positionDelta / std::max(previousLength, tinyLength), delta / std::max(moveLength, tinyLength));
    const float weightedLength = moveLength / std::max(cosine, tinyLength);
    const float growth = weightedLength / std::max(previousLength, tinyLength);
    interpolatePosition = weightedLength < shortMove || growth < moveGrowthLimit;
    positionDelta = delta;
}

void TransformInterpolation::updateRotation(const float4x4& previous, const float4x4& current,
                                            std::uint8_t rotationMode, std::uint8_t scaleMode, std::uint8_t skewMode) {
    interpolateScale = scaleMode == MatrixGroup::modeOn;
    interpolateSkew = skewMode == MatrixGroup::modeOn;
    if (rotationMode != MatrixGroup::modeAutomatic) {
        interpolateRotation = rotationMode == MatrixGroup::modeOn;
        rotationAngle = 0.0f;
        return;
    }

    // The rotation from the previous basis to the current one, scale taken out of both. A basis
    // that cannot be inverted (a collapsed row) has no meaningful angle: it counts as none.
    const float4x4 previousBasis = toMatrix4x4(normalizeRows3x3(upper3x3(previous)));
    const float4x4 currentBasis = toMatrix4x4(normalizeRows3x3(upper3x3(current)));
    rotationAngle = 0.0f;
    if (determinant(previousBasis) != 0.0f) {
        const float4x4 inverseBasis = inverse(previousBasis);
        if (matrixIsFinite(inverseBasis)) {
            const float cosine = (trace3x3(upper3x3(mul(inverseBasis, currentBasis))) - 1.0f) * 0.5f;
            // Rounding can carry the cosine of a near-identity rotation past 1.
            rotationAngle = std::isnan(cosine) ? 0.0f : std::acos(std::clamp(cosine, -1.0f, 1.0f));
        }
    }

    interpolateRotation = true;
    if (scaleMode == MatrixGroup::modeAutomatic) {
        interpolateScale = true;
    }
    if (skewMode == MatrixGroup::modeAutomatic) {
        interpolateSkew = true;
    }
}

void TransformInterpolation::updatePerspective(const float4x4&, const float4x4&, std::uint8_t perspectiveMode) {
    // Automatic leaves the fourth column alone: a changing projection is not guessed at.
    interpolatePerspective = perspectiveMode == MatrixGroup::modeOn;
}

void TransformInterpolation::pushDecomposition(const float4x4& current, std::uint8_t decomposeMode) {
    const std::uint8_t olderSlot = 1 - currentSlot;
    decompositions[olderSlot] =
        decomposeMode != MatrixGroup::modeOff ? DecomposedTransform(current) : DecomposedTransform();
    currentSlot = olderSlot;
    decompose = decomposeMode;
}

void TransformInterpolation::interpolate(float4x4& out, float weight, const float4x4& previous, const float4x4& current,
                                         bool spherical) const {
    const DecomposedTransform& from = decompositions[1 - currentSlot];
    const DecomposedTransform& to = decompositions[currentSlot];
    if (decompose == MatrixGroup::modeOn && from.valid && to.valid) {
        const DecomposedTransform blended =
            interpolateTransform(from, to, weight, interpolatePosition, interpolateRotation, interpolateScale,
                                 interpolateSkew, interpolatePerspective, spherical);
        out = composeMatrix(blended.rotation, blended.scale, blended.skew, blended.translation, blended.perspective);
        return;
    }

    out =
        interpolateMatrix(previous, current, interpolatePosition, interpolateRotation, interpolatePerspective, weight);
}

void TransformInterpolation::track(const TransformInterpolation* previousRecord, const float4x4& previous,
                                   const float4x4& current, std::uint32_t previousTransformIndex,
                                   const MatrixGroup& modes, bool modelMatrix) {
    if (previousRecord != nullptr) {
        copyHistory(*previousRecord);
    } else {
        reset();
    }
    updatePosition(previous, current, modes.position);
    updateRotation(previous, current, modes.rotation, modes.scale, modes.skew);
    if (modelMatrix) {
        updatePerspective(previous, current, modes.perspective);
    }
    pushDecomposition(current, modes.decompose);
    previousIndex = previousTransformIndex;
    matched = true;
}

} // namespace Vaelo
