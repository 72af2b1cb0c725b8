#include "vaelo/transform_interpolators.h"

#include "vaelo/render_worker.h"

namespace Vaelo {

void TransformInterpolatorBase::setup(RenderWorker* worker) {
    uploader.reset();
    uploader = std::make_unique<BufferUploader>(worker->device);
}

void TransformInterpolatorBase::process(const InterpolationContext&) {
    uploads.clear();
}

void TransformInterpolatorBase::upload(const InterpolationContext& context) {
    if (!uploads.empty() && uploader != nullptr) {
        uploader->submit(context.worker, uploads);
    }
}

} // namespace Vaelo
