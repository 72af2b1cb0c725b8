/*
 * Sorts the projections of the given workloads into groups that share a framebuffer and a camera,
 * and clears the match results. build() walks workloads, pairs and projections in order; a
 * perspective or orthographic projection joins the first group whose front member it fits, or
 * opens a new one. Groups hold index triples, not pointers, so they only have meaning together
 * with the same workloads array. Scene lights are added by walking the finished perspective
 * groups, so grouping has to come first.
 */
#include "vaelo/interpolation/matching_frame.h"

#include <algorithm>

#include "matching_support.h"
#include "vaelo/workload.h"

namespace Vaelo {

namespace {

// Depth is read when calls compare against it and written when they update it.
bool pairUsesDepth(const FramebufferPair& pair) {
    return pair.usesDepthCompare || pair.usesDepthUpdate;
}

} // namespace

void MatchingFrame::build(Workload* workloads, const std::uint32_t* indices, std::uint32_t count) {
    valid = false;
    perspectiveGroups.clear();
    orthographicGroups.clear();
    // The indices must not point into workloadIndices itself, since assign() overwrites it.
    workloadIndices.assign(indices, indices + count);

    for (std::uint32_t w : workloadIndices) {
        const Workload& workload = workloads[w];
        for (std::uint32_t p = 0; p < workload.pairCount; p++) {
            const FramebufferPair& pair = workload.pairs[p];
            for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                std::vector<ViewTransformGroup>* groups = nullptr;
                switch (pair.projections[j].type) {
                case Projection::Perspective:
                    groups = &perspectiveGroups;
                    break;
                case Projection::Orthographic:
                    groups = &orthographicGroups;
                    break;
                default:
                    // Inside the switch this still continues the projection loop, so other
                    // projection types enter no group and receive no scene lights.
                    continue;
                }

                const ProjectionReference reference{w, p, j};
                auto fitting = std::find_if(groups->begin(), groups->end(), [&](const ViewTransformGroup& group) {
                    return fitsViewTransformGroup(workloads, group, reference);
                });
                if (fitting != groups->end()) {
                    fitting->push_back(reference);
                } else {
                    groups->push_back({reference});
                }
            }
        }
    }

    scene = PresetScene();

    // Only perspective projections are lit by the scene lights. The list is first cut back to
    // what the full sync left, so that building a repeated workload again does not add them twice.
    for (const ViewTransformGroup& group : perspectiveGroups) {
        for (const ProjectionReference& reference : group) {
            Projection& projection = projectionOf(workloads, reference);
            // The first build records the count and later ones restore it. With 2 recorded lights
            // and 3 scene lights the list grows to 5, and the next build cuts it to 2 before
            // adding the 3 again. A workload listed twice in one build is handled the same way.
            if (projection.fullSyncLightCount == Projection::lightCountUnrecorded) {
                projection.fullSyncLightCount = projection.lightCount;
            } else {
                projection.lightCount = projection.fullSyncLightCount;
            }
            for (const LightDesc& light : workloads[reference.workloadIndex].sceneLights) {
                projection.addLight(light);
            }
        }
    }

    // Every entry returns to the default, but keeps the memory of its lists for the next match.
    workloadMatchings.resize(workloadSlotCount);
    for (WorkloadMatching& matching : workloadMatchings) {
        matching.viewTransforms.clear();
        matching.worldTransforms.clear();
        matching.tiles.clear();
        // usedBit() reports every index as taken while a set is empty, so these need a size again
        // before anything can be paired through them.
        matching.usedPreviousWorldTransforms.clear();
        matching.usedPreviousTiles.clear();
        matching.previousWorkloadIndex = 0;
        matching.valid = false;
    }
}

// Looks only at the workloads of the last build(); with none the answer is false.
bool MatchingFrame::usesFreeCamera(const Workload* workloads) const {
    return std::any_of(workloadIndices.begin(), workloadIndices.end(),
                       [&](std::uint32_t w) { return workloads[w].freeCamera.enabled; });
}

// Depth addresses matter only when both pairs use depth. The relation is therefore not transitive:
// a pair without depth fits two pairs whose depth buffers differ, though those two do not fit each
// other.
bool MatchingFrame::pairsCompatible(const Workload* workloads, std::uint32_t workloadA, std::uint32_t pairA,
                                    std::uint32_t workloadB, std::uint32_t pairB) {
    if (workloadA == workloadB && pairA == pairB) {
        return true;
    }

    const FramebufferPair& a = workloads[workloadA].pairs[pairA];
    const FramebufferPair& b = workloads[workloadB].pairs[pairB];
    if (pairUsesDepth(a) && pairUsesDepth(b) && a.depthAddress != b.depthAddress) {
        return false;
    }
    return a.colorAddress == b.colorAddress && a.colorFormat == b.colorFormat && a.colorSize == b.colorSize &&
           a.colorWidth == b.colorWidth;
}

// Only the front member is compared, so the group must not be empty and its extent depends on the
// order of arrival. With cameras at 0, 0.8 and 1.6 tolerances along a line, the third misses the
// group opened by the first, although it is close to the second.
bool MatchingFrame::fitsViewTransformGroup(const Workload* workloads, const ViewTransformGroup& group,
                                           const ProjectionReference& reference) {
    const ProjectionReference& first = group.front();
    if (!pairsCompatible(workloads, reference.workloadIndex, reference.framebufferPairIndex, first.workloadIndex,
                         first.framebufferPairIndex)) {
        return false;
    }

    const DrawData& referenceData = workloads[reference.workloadIndex].drawData;
    const DrawData& firstData = workloads[first.workloadIndex].drawData;
    const std::uint32_t referenceTransform = projectionOf(workloads, reference).transformIndex;
    const std::uint32_t firstTransform = projectionOf(workloads, first).transformIndex;
    // Written as "not within" so that a NaN camera joins no group.
    if (!(matrixDistance(referenceData.viewEstimates[referenceTransform], firstData.viewEstimates[firstTransform]) <=
          viewTransformTolerance)) {
        return false;
    }
    // A NaN distance makes this comparison false as well, so it needs no inverted form.
    return matrixDistance(referenceData.projectionEstimates[referenceTransform],
                          firstData.projectionEstimates[firstTransform]) <= viewTransformTolerance;
}

} // namespace Vaelo
