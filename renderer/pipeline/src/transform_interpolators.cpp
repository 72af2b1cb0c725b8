/*
 * Computes the matrices and texture tiles for a picture shown between two game frames and queues
 * them for upload to the GPU. The frame matching says which entry of the previous workload belongs
 * to which current one; the context's weights place the current and the previous shown instant
 * between the two. For each interpolator, setup must come before an upload can have effect, and
 * process must run before upload, since upload points straight into the lists that process filled
 * in the workload's DrawData. The game's own matrices and tiles are left unmodified, so the next
 * frame can blend from them. Entries without a match keep their current values.
 */
#include "vaelo/transform_interpolators.h"

#include <cmath>

#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/render_worker.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {

namespace {

// Bytes per uploaded matrix and per RDP tile record.
constexpr std::uint64_t InterpolatorMatrixStride = sizeof(float4x4);
constexpr std::uint64_t TileStride = sizeof(RDPTile);
// Both sizes are passed on as the element stride of an upload, so a change to either struct stops
// the build here.
static_assert(InterpolatorMatrixStride == 64 && TileStride == 64);

// A determinant closer to 0 than the float epsilon counts as singular.
constexpr float SingularDeterminant = 1.1920929e-7f;
// An extended-GBI viewport origin from this value up means the viewport has none.
constexpr std::uint16_t NoViewportOrigin = 0x800;

// The request that replaces the whole GPU buffer `record` with `count` elements of `source`.
BufferUpload wholeUpload(const void* source, std::uint64_t count, std::uint64_t stride, BufferPair& record) {
    // The request holds only a pointer to the source, so the list behind it must not be resized or
    // destroyed before submit has run.
    BufferUpload upload;
    upload.data = source;
    upload.startIndex = 0;
    upload.endIndex = count;
    upload.stride = stride;
    upload.bufferFlags = RenderBufferFlag::STORAGE;
    upload.bufferPair = &record;
    return upload;
}

// The matching of workload `slot` in the current frame when it can be interpolated: the
// previous frame is given and the match succeeded.
const WorkloadMatching* validMatching(const InterpolationContext& context, std::uint32_t slot) {
    // The slot test covers a frame whose matching list is shorter than the workload index asks
    // for. The returned pointer refers into that list and lasts only as long as it stays
    // unchanged.
    if (context.previousFrame == nullptr || slot >= context.currentFrame->workloadMatchings.size()) {
        return nullptr;
    }
    const WorkloadMatching& matching = context.currentFrame->workloadMatchings[slot];
    return matching.valid ? &matching : nullptr;
}

// The record of entry `index`, or null when the matching did not pair it (or never saw it).
template <typename Record> const Record* matchedRecord(const std::vector<Record>& records, std::uint32_t index) {
    return index < records.size() && records[index].matched ? &records[index] : nullptr;
}

// With row vectors, column 0 alone produces the output x, so this scales the picture horizontally
// and leaves y, z and w as they were.
void scaleFirstColumn(float4x4& m, float factor) {
    for (float4& row : m.rows) {
        row.x *= factor;
    }
}

} // namespace

float4x4 inverseTranspose(const float4x4& m) {
    // The negated comparison also sends a NaN determinant to the identity, so such a matrix is not
    // inverted.
    if (!(std::fabs(determinant(m)) >= SingularDeterminant)) {
        return float4x4::identity();
    }
    return transpose(inverse(m));
}

void TransformInterpolatorBase::setup(RenderWorker* worker) {
    // The new uploader is complete before the old one is released, so a constructor that throws
    // leaves the old one in place.
    auto replacement = std::make_unique<BufferUploader>(worker->device);
    uploader = std::move(replacement);
}

void TransformInterpolatorBase::submit(const InterpolationContext& context) {
    // Before setup there is no uploader, and the collected uploads are simply not sent.
    if (uploader != nullptr) {
        uploader->submit(context.worker, uploads);
    }
}

void ViewTransformInterpolator::process(const InterpolationContext& context) {
    Workload* workloads = context.queue->workloads;
    const MatchingFrame& frame = *context.currentFrame;
    // Seeding gives the output lists the same sizes as their sources, which processGroup relies on
    // when it indexes them and upload when it takes its count. A transform that no group reaches,
    // or that processGroup skips, goes out with these values. This must finish for the whole frame
    // before the groups run, or it would overwrite their results.
    for (std::uint32_t slot : frame.workloadIndices) {
        DrawData& data = workloads[slot].drawData;
        data.interpolatedViews = data.viewEstimates;
        data.prevInterpolatedViews = data.viewEstimates;
        data.interpolatedProjections = data.projectionEstimates;
        data.prevInterpolatedProjections = data.projectionEstimates;
        data.interpolatedViewProjs = data.viewProjTransforms;
        data.prevInterpolatedViewProjs = data.viewProjTransforms;
    }
    // The index g is passed along because the free camera selects its target by perspective group
    // number. Orthographic groups count from 0 again, so the flag is needed to tell the two apart.
    for (std::uint32_t g = 0; g < frame.perspectiveGroups.size(); g++) {
        for (const ProjectionReference& member : frame.perspectiveGroups[g]) {
            processGroup(context, member, g, true);
        }
    }
    for (std::uint32_t g = 0; g < frame.orthographicGroups.size(); g++) {
        for (const ProjectionReference& member : frame.orthographicGroups[g]) {
            processGroup(context, member, g, false);
        }
    }
}

// Works out view, projection and their product for one transform at both shown instants. It reads
// the estimates and writes the interpolated lists, so running it again for the same transform
// starts afresh rather than blending a blend.
void ViewTransformInterpolator::processGroup(const InterpolationContext& context, const ProjectionReference& member,
                                             std::uint32_t group, bool perspective) {
    Workload* workloads = context.queue->workloads;
    Workload& workload = workloads[member.workloadIndex];
    DrawData& data = workload.drawData;
    const FramebufferPair& pair = workload.pairs[member.framebufferPairIndex];
    const Projection& projection = pair.projections[member.projectionIndex];
    const std::uint32_t t = projection.transformIndex;
    // An empty scissor or an index outside one of the source lists leaves the seeded values in
    // place.
    if (projection.scissorUnion.isNull() || t >= data.viewEstimates.size() || t >= data.projectionEstimates.size() ||
        t >= data.viewProjTransforms.size()) {
        return;
    }

    // Widening to the output's aspect ratio: a projection without an extended-GBI origin is
    // stretched over the wider screen, except a perspective that does not cover its pair's
    // width or is not wider than tall (a split-screen view or a portrait), which keeps its shape.
    const bool noOrigin = t < data.viewportOrigins.size() && data.viewportOrigins[t] == NoViewportOrigin;
    // A transform without an entry in viewportOrigins counts as having an origin and is not
    // widened.
    bool widen = noOrigin;
    if (perspective && widen) {
        const FixedRect& scissor = projection.scissorUnion;
        widen = scissor.ulx <= pair.scissorUnion.ulx && scissor.lrx >= pair.scissorUnion.lrx &&
                scissor.width(0, 1) > scissor.height(0, 1);
    }
    // With an aspectScale of 4/3 the factor is 0.75, so a point at x = 1 moves to 0.75 and the
    // sides gain room for more of the scene.
    const float aspectFactor = widen ? 1.0f / context.aspectScale : 1.0f;

    float4x4& view = data.interpolatedViews[t];
    float4x4& projectionMatrix = data.interpolatedProjections[t];
    float4x4& prevView = data.prevInterpolatedViews[t];
    float4x4& prevProjection = data.prevInterpolatedProjections[t];
    // Another member of the frame may share the transform: start again from the workload's own.
    view = data.viewEstimates[t];
    projectionMatrix = data.projectionEstimates[t];

    const FreeCamera& freeCamera = workload.freeCamera;
    // The replacement comes before the aspect scaling, so the free camera's projection is widened
    // by the same rule as the game's.
    if (freeCamera.enabled && perspective && group == freeCamera.targetIndex) {
        view = freeCamera.view;
        projectionMatrix = freeCamera.projection;
    }
    scaleFirstColumn(projectionMatrix, aspectFactor);

    // With the free camera on, no view of this workload is blended, not even those outside the
    // target group: both instants get the same matrices.
    const WorkloadMatching* matching = freeCamera.enabled ? nullptr : validMatching(context, member.workloadIndex);
    const TransformInterpolation* record = matching != nullptr ? matchedRecord(matching->viewTransforms, t) : nullptr;
    const DrawData* previousData = record != nullptr ? &workloads[matching->previousWorkloadIndex].drawData : nullptr;
    // The matching indexes the previous workload's lists, so its index is checked against their
    // sizes; a failed check falls back to no motion.
    if (previousData != nullptr && record->previousIndex < previousData->viewEstimates.size() &&
        record->previousIndex < previousData->projectionEstimates.size()) {
        const float4x4 previousView = previousData->viewEstimates[record->previousIndex];
        // A copy is needed: view refers to the output list, and the first interpolate call
        // overwrites it while the second still needs the unblended matrix.
        const float4x4 currentView = view;
        record->interpolate(view, context.curFrameWeight, previousView, currentView, true);
        record->interpolate(prevView, context.prevFrameWeight, previousView, currentView, true);
        // The projection is blended only along with a moving or turning view; otherwise the
        // current one serves both instants.
        if (record->interpolatePosition || record->interpolateRotation) {
            float4x4 previousProjection = previousData->projectionEstimates[record->previousIndex];
            // The previous estimate is stored unscaled. Without the same factor here, the blend
            // would run between a widened and an unwidened projection and the picture's width
            // would change with the weight.
            scaleFirstColumn(previousProjection, aspectFactor);
            const float4x4 currentProjection = projectionMatrix;
            projectionMatrix = lerpMatrix(previousProjection, currentProjection, context.curFrameWeight);
            prevProjection = lerpMatrix(previousProjection, currentProjection, context.prevFrameWeight);
        } else {
            prevProjection = projectionMatrix;
        }
    } else {
        prevView = view;
        prevProjection = projectionMatrix;
    }

    // Row vectors: a point goes through the view first, then the projection.
    data.interpolatedViewProjs[t] = mul(view, projectionMatrix);
    // Uses the view and projection of the previous instant together; mixing in a current one would
    // misstate how far a point moved between the two pictures.
    data.prevInterpolatedViewProjs[t] = mul(prevView, prevProjection);
}

// Needs process to have run for this frame: the count comes from the game's list, the data from
// the interpolated one, and only the seeding makes their lengths agree.
void ViewTransformInterpolator::upload(const InterpolationContext& context) {
    uploads.clear();
    Workload* workloads = context.queue->workloads;
    for (std::uint32_t slot : context.currentFrame->workloadIndices) {
        Workload& workload = workloads[slot];
        const DrawData& data = workload.drawData;
        uploads.push_back(wholeUpload(data.interpolatedViewProjs.data(), data.viewProjTransforms.size(),
                                      InterpolatorMatrixStride, workload.gpuBuffers[ViewProjMatricesBuffer]));
    }
    submit(context);
}

void WorldTransformInterpolator::process(const InterpolationContext& context) {
    Workload* workloads = context.queue->workloads;
    for (std::uint32_t slot : context.currentFrame->workloadIndices) {
        DrawData& data = workloads[slot].drawData;
        const WorkloadMatching* matching = validMatching(context, slot);
        // The lists are refilled by appending, and upload reads an empty interpolated list as "not
        // matched". Leftover entries of equal count would be sent in place of the raw matrices.
        data.interpolatedWorldTransforms.clear();
        data.prevWorldTransforms.clear();
        data.invTWorldTransforms.clear();
        if (matching == nullptr) {
            // The normal matrices have no raw list to fall back on, so they are computed even when
            // nothing is interpolated.
            for (const float4x4& current : data.worldTransforms) {
                data.invTWorldTransforms.push_back(inverseTranspose(current));
            }
            continue;
        }

        const DrawData& previousData = workloads[matching->previousWorkloadIndex].drawData;
        for (std::uint32_t i = 0; i < data.worldTransforms.size(); i++) {
            const float4x4& current = data.worldTransforms[i];
            const TransformInterpolation* record = matchedRecord(matching->worldTransforms, i);
            // An unpaired transform gets its current matrix at both instants, so it shows no
            // motion. It still needs its entry in all three lists, because position i must stay
            // the transform's index.
            if (record == nullptr || record->previousIndex >= previousData.worldTransforms.size()) {
                data.interpolatedWorldTransforms.push_back(current);
                data.invTWorldTransforms.push_back(inverseTranspose(current));
                data.prevWorldTransforms.push_back(current);
                continue;
            }
            const float4x4& previous = previousData.worldTransforms[record->previousIndex];
            float4x4 atPrevious;
            float4x4 atCurrent;
            record->interpolate(atPrevious, context.prevFrameWeight, previous, current, true);
            record->interpolate(atCurrent, context.curFrameWeight, previous, current, true);
            data.interpolatedWorldTransforms.push_back(atCurrent);
            // Derived from the blended matrix rather than blended itself, so the normals fit the
            // geometry shown at this instant.
            data.invTWorldTransforms.push_back(inverseTranspose(atCurrent));
            data.prevWorldTransforms.push_back(atPrevious);
        }
    }
}

void WorldTransformInterpolator::upload(const InterpolationContext& context) {
    uploads.clear();
    Workload* workloads = context.queue->workloads;
    for (std::uint32_t slot : context.currentFrame->workloadIndices) {
        Workload& workload = workloads[slot];
        const DrawData& data = workload.drawData;
        const std::uint64_t count = data.worldTransforms.size();
        // Without a matching, `process` left the interpolated lists empty and the raw matrices
        // stand for both instants.
        const bool interpolated = data.interpolatedWorldTransforms.size() == count;
        const float4x4* current = interpolated ? data.interpolatedWorldTransforms.data() : data.worldTransforms.data();
        const float4x4* previous = interpolated ? data.prevWorldTransforms.data() : data.worldTransforms.data();
        uploads.push_back(
            wholeUpload(current, count, InterpolatorMatrixStride, workload.gpuBuffers[WorldMatricesBuffer]));
        uploads.push_back(
            wholeUpload(previous, count, InterpolatorMatrixStride, workload.gpuBuffers[PrevWorldMatricesBuffer]));
        // process fills this list in both of its branches, so it needs no fallback.
        uploads.push_back(wholeUpload(data.invTWorldTransforms.data(), count, InterpolatorMatrixStride,
                                      workload.gpuBuffers[InvTWorldMatricesBuffer]));
    }
    submit(context);
}

void TileInterpolator::process(const InterpolationContext& context) {
    Workload* workloads = context.queue->workloads;
    const float weight = context.curFrameWeight;
    for (std::uint32_t slot : context.currentFrame->workloadIndices) {
        const WorkloadMatching* matching = validMatching(context, slot);
        // The workload's interpolatedTiles may still hold older contents after this skip. upload
        // applies the same test and passes over the same slots, so the two conditions must stay
        // alike.
        if (matching == nullptr) {
            continue;
        }
        DrawData& data = workloads[slot].drawData;
        // Copying the whole list carries over the tile fields that are not blended, as well as the
        // tiles without a match.
        data.interpolatedTiles = data.rdpTiles;
        for (std::uint32_t i = 0; i < data.interpolatedTiles.size(); i++) {
            const TileInterpolation* record = matchedRecord(matching->tiles, i);
            if (record == nullptr) {
                continue;
            }
            RDPTile& tile = data.interpolatedTiles[i];
            const float4& base = record->base;
            // Weight 0 gives the matching's base and weight 1 the tile's own value: with a base of
            // 10, a uls of 14 and a weight of 0.25 the result is 11. Only the four corner
            // coordinates move.
            tile.uls = base.x + (tile.uls - base.x) * weight;
            tile.ult = base.y + (tile.ult - base.y) * weight;
            tile.lrs = base.z + (tile.lrs - base.z) * weight;
            tile.lrt = base.w + (tile.lrt - base.w) * weight;
        }
    }
}

void TileInterpolator::upload(const InterpolationContext& context) {
    uploads.clear();
    Workload* workloads = context.queue->workloads;
    for (std::uint32_t slot : context.currentFrame->workloadIndices) {
        // Nothing is sent for an unmatched workload, so this call leaves its tile buffer as it is.
        if (validMatching(context, slot) == nullptr) {
            continue;
        }
        Workload& workload = workloads[slot];
        const DrawData& data = workload.drawData;
        uploads.push_back(wholeUpload(data.interpolatedTiles.data(), data.rdpTiles.size(), TileStride,
                                      workload.gpuBuffers[RDPTilesBuffer]));
    }
    submit(context);
}

} // namespace Vaelo
