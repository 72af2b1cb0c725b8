#pragma once

// Small helpers shared by the matching steps.

#include <cstdint>
#include <vector>

#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/workload.h"

namespace Vaelo {

// The projection a group member refers to; mutable through a mutable ring.
template <typename WorkloadType> auto& projectionOf(WorkloadType* workloads, const ProjectionReference& reference) {
    return workloads[reference.workloadIndex]
        .pairs[reference.framebufferPairIndex]
        .projections[reference.projectionIndex];
}

inline const MatrixGroup& worldTransformGroup(const Workload& workload, std::uint32_t matrix) {
    const DrawData& data = workload.drawData;
    return data.matrixGroups[data.worldTransformGroups[matrix]];
}

// Bit sets of paired previous indices, bit i in bit i % 32 of word i / 32. An index outside the
// set counts as taken: there is nothing to pair it with (its workload is not the one the set
// was sized for).
inline bool usedBit(const std::vector<std::uint32_t>& set, std::uint32_t bit) {
    return bit / 32 >= set.size() || (set[bit / 32] & (1u << (bit % 32))) != 0;
}

inline void markUsed(std::vector<std::uint32_t>& set, std::uint32_t bit) {
    if (bit / 32 < set.size()) {
        set[bit / 32] |= 1u << (bit % 32);
    }
}

} // namespace Vaelo
