#pragma once

// The RSP vertex process pass of a workload: the game's vertices are transformed, lit, fogged and
// texture-generated on the GPU from the raw attributes and record indices the display-list side
// stored, then the display list's screen-position modifications are applied on top. Each run
// processes only the vertices added since the previous run on the same workload, so a workload
// rendered at once by a full sync is processed piecewise and again whole on the workload thread.
//
// Used by one thread only (the display-list thread's State or the workload thread's queue).

#include <cstdint>
#include <memory>

#include "vaelo/descriptor_sets.h"
#include "vaelo/draw_data.h"
#include "vaelo/shader_records.h"

namespace Vaelo {

class RSPBindings;
struct RenderWorker;
struct ShaderLibrary;

struct RSPProcessInput {
    RenderWorker* worker = nullptr;
    const DrawData* drawData = nullptr;
    const DrawBuffers* gpuBuffers = nullptr;
    RSPOutputs* rspOutputs = nullptr;
    // Interpolation weights of the previous displayed frame and of the frame being drawn.
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};

class RSPProcessor {
public:
    // Creates both descriptor sets on the device.
    explicit RSPProcessor(RenderDevice* device);
    // Releases the modify set, then the process set.
    ~RSPProcessor();
    RSPProcessor(const RSPProcessor&) = delete;
    RSPProcessor& operator=(const RSPProcessor&) = delete;

    // Chooses the vertices of this run (those past the screen-position output's offset),
    // advances the output offsets and binds the workload's buffers to both passes.
    void prepare(const RSPProcessInput& input);
    // Records the process pass (when the run has vertices) and the modification pass (when the
    // workload has modifications) on the worker's open command list.
    void recordDispatch(RenderWorker* worker, const ShaderLibrary& library, const RSPOutputs& rspOutputs) const;

    // The process pass's push constants: first vertex and vertex count of this run, and the two
    // frame weights.
    RSPProcessCB processConstants;
    // Modifications of the workload, all applied again in every run.
    RSPModifyCB modifyConstants;
    std::unique_ptr<RSPProcessDescriptorSet> processSet;
    std::unique_ptr<RSPModifyDescriptorSet> modifySet;

private:
    // Fills what the workload lacks with zeroed stand-ins.
    std::unique_ptr<RSPBindings> bindings;
};

} // namespace Vaelo
