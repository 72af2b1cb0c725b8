#pragma once

// The ubershader: raster shaders that read a draw call's combiner and other-mode words at run
// time (from `DynamicRenderParams`) instead of having them built in, so that any draw call can
// be drawn in the first frame that holds it while its specialized shader is still compiling.
// Its eight pipelines differ only in the fixed-function state shaders cannot emulate: depth
// test, depth write and coverage addition. They take long to build from the large pixel shader,
// so they are made on pipeline threads while the renderer goes on setting up; whoever draws
// first waits for them.
//
// Between construction and the first `waitForPipelineCreation` the threads own `pipelines`;
// afterwards the object is immutable until destroyed. `waitForPipelineCreation` and the
// destructor are called from one thread at a time.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vaelo/raster_pipeline.h"
#include "vaelo/render_device.h"

namespace Vaelo {

struct ShaderLibrary;

// Members are released last to first: shaders, threads, groups, layout, the dither-noise
// pipelines, the eight pipelines.
struct RasterShaderUber {
    static constexpr std::uint32_t PipelineCount = 8;

    // Starts the pipeline threads (`threadCount` of them, at most eight; 0 counts as 1) and
    // returns while they create the eight pipelines; the three dither-noise pipelines are made
    // before returning. A shader format other than DXIL and SPIR-V leaves the ubershader empty.
    // Throws std::system_error when a thread cannot be started, after joining those that were.
    RasterShaderUber(RenderDevice* device, RenderShaderFormat shaderFormat, const RenderMultisampling& multisampling,
                     const ShaderLibrary& library, std::uint32_t threadCount);
    // Waits for the pipeline threads first.
    ~RasterShaderUber();
    RasterShaderUber(const RasterShaderUber&) = delete;
    RasterShaderUber& operator=(const RasterShaderUber&) = delete;

    // Returns once every pipeline thread has finished, its pipeline made or left null where the
    // device failed; releases the shaders. Idempotent.
    void waitForPipelineCreation();
    // Valid only after `waitForPipelineCreation`; null where creation failed or the ubershader
    // is empty.
    const RenderPipeline* getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
        return pipelines[pipelineStateIndex(zCmp, zUpd, cvgAdd)].get();
    }
    static constexpr std::uint32_t pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd) {
        return (zCmp ? 1u : 0u) + (zUpd ? 2u : 0u) + (cvgAdd ? 4u : 0u);
    }
    // Body of the thread of group `groupIndex`.
    void pipelineThreadProc(std::uint32_t groupIndex);

    std::unique_ptr<RenderPipeline> pipelines[PipelineCount];
    // Signed dither noise after blending: add then subtract, or subtract the negative alone.
    std::unique_ptr<RenderPipeline> postBlendDitherNoiseAddPipeline;
    std::unique_ptr<RenderPipeline> postBlendDitherNoiseSubPipeline;
    std::unique_ptr<RenderPipeline> postBlendDitherNoiseSubNegativePipeline;
    // Guard pipeline 0: it is made first and alone, and the other groups start only once its
    // creation is over.
    std::mutex firstPipelineMutex;
    std::condition_variable firstPipelineCreated;
    bool pipelinesCreated = false;
    std::unique_ptr<RenderPipelineLayout> pipelineLayout;
    std::vector<std::vector<RasterPipelineCreation>> pipelineCreationGroups;
    std::vector<std::thread> pipelineThreads;
    // Kept only until the pipelines exist.
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;

private:
    // Set under `firstPipelineMutex` once pipeline 0's creation is over, whether or not the
    // device made it, so that the other groups never wait for a pipeline that will not come.
    bool firstPipelineAttempted = false;
};

} // namespace Vaelo
