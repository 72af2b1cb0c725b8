// Matching of a frame against the previous one: model matrices the game tagged with a
// matrix-group id are paired by that id; the rest is paired through the view transform groups.
// Paired matrices whose vertices moved get per-vertex velocities, so that the vertex passes can
// interpolate vertex animation too.

#include <algorithm>
#include <xxhash.h>

#include "matching_support.h"
#include "platform/thread_exit.h"
#include "vaelo/interpolation/group_matching.h"
#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/render_worker.h"
#include "vaelo/workload.h"

namespace Vaelo {

namespace {

// The vertices of model matrix `matrix`: from its first vertex to the next matrix's first.
struct VertexRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

VertexRange vertexRangeOf(const Workload& workload, std::uint32_t matrix) {
    const DrawData& data = workload.drawData;
    const std::uint32_t start = data.worldTransformVertexStarts[matrix];
    const std::uint32_t end = matrix + 1 < data.worldTransformVertexStarts.size()
                                  ? data.worldTransformVertexStarts[matrix + 1]
                                  : data.vertexCount();
    return {start, std::max(start, end)};
}

// A cleared bit set of `bits` bits, keeping its memory.
void clearBits(std::vector<std::uint32_t>& set, std::size_t bits) {
    set.assign((bits + 31) / 32, 0);
}

// Per-thread upload list: its entries and their format lists keep their memory between passes.
std::vector<BufferUpload>& velocityUploads() {
    struct VelocityUploads;
    return platform::thread_object<std::vector<BufferUpload>, VelocityUploads>();
}

} // namespace

void MatchingFrame::match(RenderWorker* worker, Workload* workloads, MatchingFrame& previous, BufferUploader* uploader,
                          bool& velocitiesUploaded, bool& tilesMoved) {
    tilesMoved = false;
    velocitiesUploaded = false;
    valid = true;
    MatchingContext context;
    context.workloads = workloads;
    context.currentFrame = this;
    context.previousFrame = &previous;

    TransformInterpolation freshRecord;
    freshRecord.reset();
    freshRecord.previousIndex = 0;
    freshRecord.matched = false;

    // Workloads are paired by their position in the two frames, not by slot or content.
    const std::size_t pairedCount = std::min(workloadIndices.size(), previous.workloadIndices.size());
    for (std::size_t k = 0; k < pairedCount; k++) {
        const std::uint32_t c = workloadIndices[k];
        const std::uint32_t p = previous.workloadIndices[k];
        Workload& current = workloads[c];
        const Workload& prior = workloads[p];
        const DrawData& data = current.drawData;
        WorkloadMatching& m = workloadMatchings[c];
        m.previousWorkloadIndex = p;
        m.valid = true;
        m.viewTransforms.assign(data.viewProjTransforms.size(), freshRecord);
        m.worldTransforms.assign(data.worldTransforms.size(), freshRecord);
        m.tiles.assign(data.rdpTiles.size(), TileInterpolation());
        clearBits(m.usedPreviousWorldTransforms, prior.drawData.worldTransforms.size());
        clearBits(m.usedPreviousTiles, prior.drawData.rdpTiles.size());

        indexMatrixGroups(current);
        const WorkloadMatching* pm =
            previous.valid && previous.workloadMatchings[p].valid ? &previous.workloadMatchings[p] : nullptr;

        // Both maps are in ascending id, equal ids in order of appearance: the n-th matrix with
        // an id pairs with the n-th one of the previous workload, surplus ones stay unpaired.
        bool velocityWritten = false;
        auto a = current.matrixGroupIdMap.begin();
        auto b = prior.matrixGroupIdMap.begin();
        while (a != current.matrixGroupIdMap.end() && b != prior.matrixGroupIdMap.end()) {
            if (a->first < b->first) {
                ++a;
            } else if (a->first > b->first) {
                ++b;
            } else {
                matchWorldTransform(current, prior, m, pm, a->second, b->second, velocityWritten);
                ++a;
                ++b;
            }
        }
        if (velocityWritten) {
            context.velocitySlots |= 1u << c;
        }
        for (const std::uint32_t u : current.untaggedMatrices) {
            m.worldTransforms[u] = freshRecord;
        }
    }

    matchViewTransformGroups(context, perspectiveGroups, previous.perspectiveGroups);
    matchViewTransformGroups(context, orthographicGroups, previous.orthographicGroups);
    tilesMoved = context.tilesMoved;

    if (context.velocitySlots == 0 || uploader == nullptr) {
        return;
    }

    std::vector<BufferUpload>& uploads = velocityUploads();
    std::size_t count = 0;
    for (std::uint32_t w = 0; w < workloadSlotCount; w++) {
        if ((context.velocitySlots & (1u << w)) == 0) {
            continue;
        }
        if (uploads.size() <= count) {
            uploads.emplace_back();
        }
        Workload& workload = workloads[w];
        BufferUpload& upload = uploads[count++];
        // Every i16 of the list is one element of the 16-bit signed formatted view.
        upload.data = workload.drawData.velocities.data();
        upload.startIndex = 0;
        upload.endIndex = workload.drawData.velocities.size() * 3;
        upload.stride = sizeof(std::int16_t);
        upload.bufferFlags = RenderBufferFlag::FORMATTED;
        upload.formats.assign(1, RenderFormat::R16_SINT);
        upload.bufferPair = &workload.gpuBuffers[VelocitiesBuffer];
    }
    uploads.resize(count);
    uploader->submit(worker, uploads);
    velocitiesUploaded = true;
}

void MatchingFrame::indexMatrixGroups(Workload& workload) {
    workload.matrixGroupIdMap.clear();
    workload.untaggedMatrices.clear();
    const auto matrixCount = static_cast<std::uint32_t>(workload.drawData.worldTransforms.size());
    for (std::uint32_t i = 0; i < matrixCount; i++) {
        const MatrixGroup& group = worldTransformGroup(workload, i);
        if (group.id == MatrixGroup::defaultId) {
            continue;
        }
        if (group.id == MatrixGroup::neverPairedId) {
            workload.untaggedMatrices.push_back(i);
        } else if (group.order == 0) {
            // Matrices of order 1 are paired through their draw calls instead.
            workload.matrixGroupIdMap.emplace_back(group.id, i);
        }
    }
    // Indices were appended in ascending order, so sorting by (id, index) keeps equal ids in
    // insertion order without the scratch memory of a stable sort.
    std::sort(workload.matrixGroupIdMap.begin(), workload.matrixGroupIdMap.end());
}

void MatchingFrame::matchWorldTransform(Workload& current, const Workload& previous, WorkloadMatching& currentMatching,
                                        const WorkloadMatching* previousMatching, std::uint32_t i, std::uint32_t j,
                                        bool& velocityWritten) {
    // The current workload's group decides the modes.
    const MatrixGroup& group = worldTransformGroup(current, i);
    const TransformInterpolation* previousRecord =
        previousMatching != nullptr && j < previousMatching->worldTransforms.size()
            ? &previousMatching->worldTransforms[j]
            : nullptr;
    currentMatching.worldTransforms[i].track(previousRecord, previous.drawData.worldTransforms[j],
                                             current.drawData.worldTransforms[i], j, group, true);
    markUsed(currentMatching.usedPreviousWorldTransforms, j);

    if (group.vertices == 0) {
        return;
    }
    const VertexRange range = vertexRangeOf(current, i);
    const VertexRange previousRange = vertexRangeOf(previous, j);
    const std::uint32_t n = range.end - range.start;
    if (n == 0 || n != previousRange.end - previousRange.start) {
        return;
    }
    DrawData& data = current.drawData;
    const DrawData& previousData = previous.drawData;
    if (range.end > data.positions.size() || range.end > data.velocities.size() ||
        previousRange.end > previousData.positions.size()) {
        return;
    }

    const std::int16_t* positions = data.positions[range.start].data();
    const std::int16_t* previousPositions = previousData.positions[previousRange.start].data();
    const std::size_t bytes = std::size_t{n} * sizeof(DrawData::Short3);
    if (XXH3_64bits(positions, bytes) == XXH3_64bits(previousPositions, bytes)) {
        return;
    }
    for (std::uint32_t q = 0; q < n; q++) {
        for (int x = 0; x < 3; x++) {
            // Wraps in 16 bits, as the vertex shaders read it.
            data.velocities[range.start + q][x] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(data.positions[range.start + q][x]) -
                static_cast<std::uint16_t>(previousData.positions[previousRange.start + q][x]));
        }
    }
    velocityWritten = true;
}

} // namespace Vaelo
