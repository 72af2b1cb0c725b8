#pragma once

// The RSP world pass of a workload: when the previous frame was matched, every vertex is also
// transformed into world space with the interpolated model matrices, at the frame's weight and
// at the previous frame's, giving world positions, normals and motion.
//
// `prepare` takes the vertices past the world-position output's offset and binds the workload's
// buffers; `recordDispatch` records the pass. Both calls for one workload come before the next
// workload's `prepare`, since the bindings are the processor's.
//
// Used by the workload thread only.

#include <cstdint>
#include <memory>

#include "vaelo/descriptor_sets.h"
#include "vaelo/draw_data.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/shader_records.h"

namespace Vaelo {

class RSPBindings;
struct RenderWorker;
struct ShaderLibrary;

class RSPWorldProcessor {
public:
    // Creates the pass's descriptor set on the device.
    explicit RSPWorldProcessor(RenderDevice* device);
    // Releases the descriptor set.
    ~RSPWorldProcessor();
    RSPWorldProcessor(const RSPWorldProcessor&) = delete;
    RSPWorldProcessor& operator=(const RSPWorldProcessor&) = delete;

    // Takes the vertices not yet transformed in this processing of the workload and the two
    // frame weights, advances the three world-output offsets and binds the workload's buffers.
    void prepare(const RSPProcessInput& context);
    // Records the pass on the worker's open command list; nothing without vertices.
    void recordDispatch(RenderWorker* worker, const ShaderLibrary& library, const RSPOutputs& rspOutputs) const;

    // The pass's push constants: vertexStart, vertexCount (0: nothing to record),
    // prevFrameWeight, curFrameWeight.
    RSPWorldCB constants;
    std::unique_ptr<RSPWorldDescriptorSet> descriptorSet;

private:
    std::unique_ptr<RSPBindings> bindings;
};

} // namespace Vaelo
