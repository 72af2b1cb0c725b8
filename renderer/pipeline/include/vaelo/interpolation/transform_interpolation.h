#pragma once

// The interpolation state of one transform (a camera or a model matrix) across two consecutive
// workloads: the transform taken apart in the previous and in the current workload, and which
// of its parts may be blended when frames are drawn between the two.

#include <cstdint>

#include "vaelo/matrix_group.h"
#include "vaelo/transform_decomposition.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

struct TransformInterpolation {
    // One slot holds the current workload's transform, the other the previous workload's.
    DecomposedTransform decompositions[2];
    // Current translation row minus the previous one, kept for the next workload's automatic
    // position test; 0 unless the position mode is automatic.
    float4 positionDelta;
    // Radians between the previous and the current basis (automatic rotation mode only).
    float rotationAngle = 0.0f;
    // Which entry of `decompositions` holds the current transform.
    std::uint8_t currentSlot = 0;
    bool interpolatePosition = false;
    bool interpolateRotation = false;
    bool interpolateScale = false;
    bool interpolateSkew = false;
    // The fourth column.
    bool interpolatePerspective = false;
    // The decompose mode last given; only the value 1 blends the decomposed parts.
    std::uint8_t decompose = MatrixGroup::modeOn;
    // The paired transform's index in the previous workload's list.
    std::uint32_t previousIndex = 0;
    // Paired in the current matching pass.
    bool matched = false;

    // Forgets the history; `previousIndex` and `matched` are the caller's.
    void reset();
    // Takes the history (everything but `previousIndex` and `matched`) of the previous
    // workload's record of the paired transform.
    void copyHistory(const TransformInterpolation& other);

    void updatePosition(const float4x4& previous, const float4x4& current, std::uint8_t positionMode);
    void updateRotation(const float4x4& previous, const float4x4& current, std::uint8_t rotationMode,
                        std::uint8_t scaleMode, std::uint8_t skewMode);
    void updatePerspective(const float4x4& previous, const float4x4& current, std::uint8_t perspectiveMode);
    // Decomposes `current` into the slot of the older transform and makes it the current slot.
    void pushDecomposition(const float4x4& current, std::uint8_t decomposeMode);

    // The matrix at `weight` between `previous` (0) and `current` (1).
    void interpolate(float4x4& out, float weight, const float4x4& previous, const float4x4& current,
                     bool spherical) const;

    // Pairs `current` (with the modes of its matrix group) with `previous`, the transform at
    // `previousTransformIndex` of the previous workload, whose record is `previousRecord` when the
    // previous frame has one. Camera transforms keep the perspective decision of the copied
    // history; model matrices decide it from their group.
    void track(const TransformInterpolation* previousRecord, const float4x4& previous, const float4x4& current,
               std::uint32_t previousTransformIndex, const MatrixGroup& modes, bool modelMatrix);
};

} // namespace Vaelo
