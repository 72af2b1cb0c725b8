#pragma once

// The RSP world pass of a workload: when the previous frame was matched, every vertex is also
// transformed into world space with the interpolated model matrices, at the frame's weight and
// at the previous frame's, giving world positions, normals and motion.
//
// Until transform interpolation is built the pass has nothing to work from: `prepare` only
// takes the range and the weights, and `record` records nothing.
//
// Used by the workload thread only.

#include <cstdint>

#include "vaelo/draw_data.h"
#include "vaelo/rsp_processor.h"

namespace Vaelo {

struct RenderWorker;
struct ShaderLibrary;

class RSPWorldProcessor {
public:
    explicit RSPWorldProcessor(RenderDevice* device) : device(device) {}
    RSPWorldProcessor(const RSPWorldProcessor&) = delete;
    RSPWorldProcessor& operator=(const RSPWorldProcessor&) = delete;

    // The same inputs as the process pass.
    void prepare(const RSPProcessInput& input);
    void record(RenderWorker* worker, const ShaderLibrary& library, const RSPOutputs& rspOutputs) const;

    // The pass's push constants, in this order.
    std::uint32_t vertexStart = 0;
    // 0: nothing to record.
    std::uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
    // Not owned.
    RenderDevice* device = nullptr;
};

} // namespace Vaelo
