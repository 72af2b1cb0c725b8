#include "vaelo/rsp_world_processor.h"

namespace Vaelo {

void RSPWorldProcessor::prepare(const RSPProcessInput& input) {
    vertexStart = 0;
    vertexCount = 0;
    prevFrameWeight = input.prevFrameWeight;
    curFrameWeight = input.curFrameWeight;
}

void RSPWorldProcessor::record(RenderWorker*, const ShaderLibrary&, const RSPOutputs&) const {}

} // namespace Vaelo
