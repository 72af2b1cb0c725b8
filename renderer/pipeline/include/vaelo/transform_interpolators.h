#pragma once

// The three steps that, for every frame the "Vaelo Workload" thread draws from a workload,
// compute its transforms at the frame's instant and at the previous displayed frame's instant
// and queue them for upload: camera transforms, model matrices and texture scroll. Each owns an
// uploader with its own thread, so the three upload streams do not wait for one another.
//
// Until transform interpolation is built, the steps compute nothing and queue no upload, so
// every frame draws the workload's own transforms.
//
// Used by the workload thread only.

#include <memory>
#include <vector>

#include "vaelo/buffer_uploader.h"

namespace Vaelo {

class WorkloadQueue;
struct MatchingFrame;
struct RenderWorker;

struct InterpolationContext {
    // Its device makes the upload buffers.
    RenderWorker* worker = nullptr;
    WorkloadQueue* queue = nullptr;
    MatchingFrame* currentFrame = nullptr;
    // Null when there is none.
    MatchingFrame* previousFrame = nullptr;
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 0.0f;
    // The target aspect ratio over 4:3.
    float aspectScale = 1.0f;
};

// What the three steps share: an uploader made by `setup` and the list it is handed.
class TransformInterpolatorBase {
public:
    TransformInterpolatorBase() = default;
    TransformInterpolatorBase(const TransformInterpolatorBase&) = delete;
    TransformInterpolatorBase& operator=(const TransformInterpolatorBase&) = delete;

    // A new uploader on the worker's device, replacing (and stopping) an older one.
    void setup(RenderWorker* worker);
    void process(const InterpolationContext& context);
    // Submits the list to the uploader when it is not empty.
    void upload(const InterpolationContext& context);

    // Null until `setup`.
    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUpload> uploads;

protected:
    ~TransformInterpolatorBase() = default;
};

class ViewTransformInterpolator final : public TransformInterpolatorBase {};
class WorldTransformInterpolator final : public TransformInterpolatorBase {};
class TileInterpolator final : public TransformInterpolatorBase {};

} // namespace Vaelo
