#pragma once

// The three steps that, for every frame the "Vaelo Workload" thread draws from a workload,
// compute its transforms at the frame's instant and at the previous displayed frame's instant
// and queue them for upload: camera transforms, model matrices and texture scroll. Each owns an
// uploader with its own thread, so the three upload streams do not wait for one another.
//
// The interpolated lists live in the workloads' draw data and are what the uploads read: they
// stay untouched until the uploader has copied them, because only the next drawn frame of the
// same thread rebuilds them, and the thread waits for every upload before it draws again.
//
// Used by the workload thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

class WorkloadQueue;
struct MatchingFrame;
struct ProjectionReference;
struct RenderWorker;
struct Workload;

struct InterpolationContext {
    // Its device makes the upload buffers.
    RenderWorker* worker = nullptr;
    // Its ring holds the workloads the frames refer to by slot.
    WorkloadQueue* queue = nullptr;
    MatchingFrame* currentFrame = nullptr;
    // Null when there is none.
    MatchingFrame* previousFrame = nullptr;
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 0.0f;
    // The target aspect ratio over 4:3.
    float aspectScale = 1.0f;
};

// The inverse transpose that carries normals with a model matrix. A singular matrix (|determinant|
// below 2^-23) gives the identity, so that a model squashed flat by the game keeps usable normals
// instead of infinite ones.
float4x4 inverseTranspose(const float4x4& m);

// What the three steps share: an uploader made by `setup` and the list it is handed.
class TransformInterpolatorBase {
public:
    TransformInterpolatorBase() = default;
    TransformInterpolatorBase(const TransformInterpolatorBase&) = delete;
    TransformInterpolatorBase& operator=(const TransformInterpolatorBase&) = delete;

    // A new uploader on the worker's device, replacing (and stopping) an older one.
    void setup(RenderWorker* worker);

    // Null until `setup`.
    std::unique_ptr<BufferUploader> uploader;
    // Rebuilt by every upload.
    std::vector<BufferUpload> uploads;

protected:
    ~TransformInterpolatorBase() = default;
    // Hands `uploads` to the uploader (when there is one) on the context's worker.
    void submit(const InterpolationContext& context);
};

// Camera transforms: the view, projection and merged view-projection of every transform the
// frame's view transform groups use, widened to the output's aspect ratio, replaced by the
// free camera where the inspector asks, and blended between the two workloads where the
// matching paired them.
class ViewTransformInterpolator final : public TransformInterpolatorBase {
public:
    void process(const InterpolationContext& context);
    // One request per workload: its interpolated merged transforms to its view-projection buffer.
    void upload(const InterpolationContext& context);

private:
    void processGroup(const InterpolationContext& context, const ProjectionReference& member, std::uint32_t group,
                      bool perspective);
};

// Model matrices: at both weights where the matching paired them, and the inverse transposes
// the normals need.
class WorldTransformInterpolator final : public TransformInterpolatorBase {
public:
    void process(const InterpolationContext& context);
    // Three requests per workload: world, previous-weight world and inverse-transpose matrices.
    void upload(const InterpolationContext& context);
};

// Texture scroll: paired tiles move from where the previous workload left them towards their
// current coordinates.
class TileInterpolator final : public TransformInterpolatorBase {
public:
    void process(const InterpolationContext& context);
    // One request per matched workload: its interpolated tiles to its RDP tile buffer.
    void upload(const InterpolationContext& context);
};

} // namespace Vaelo
