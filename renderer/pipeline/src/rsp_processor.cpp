/*
 * Prepares and records the two compute passes that run over a workload's vertices. prepare works
 * out which vertices are new, fills the push constants and binds the buffers; recordDispatch then
 * sizes the dispatches from those constants and puts barriers around them. The used byte counts in
 * the outputs carry progress from one prepare to the next. Each prepared range must therefore be
 * recorded before prepare runs again, since that call overwrites the constants and starts after
 * the range.
 */
#include "vaelo/rsp_processor.h"

#include "rsp_bindings.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"

namespace Vaelo {

namespace {

// Bytes per element of the outputs the process pass writes.
constexpr std::uint32_t ScreenPositionStride = 16;
constexpr std::uint32_t TexcoordStride = 8;
constexpr std::uint32_t ColorStride = 16;
// Stride of the view-projection and world matrix inputs, not of an output like the three above.
constexpr std::uint32_t RspMatrixStride = 64;
// Threads per group of both RSP shaders.
constexpr std::uint32_t RspGroupSize = 64;

// Moves the outputs from ScreenPositionsOutput up to and including last to the given stage and
// access. The array is sized by ColorsOutput, so last must not exceed it. Outputs without a buffer
// are skipped, which is why count is tracked apart from i.
void outputBarriers(RenderCommandList& list, RenderBarrierStages stages, RenderBufferAccess access,
                    const RSPOutputs& outputs, std::uint32_t last) {
    RenderBufferBarrier barriers[ColorsOutput + 1];
    std::uint32_t count = 0;
    for (std::uint32_t i = ScreenPositionsOutput; i <= last; ++i) {
        if (outputs[i].buffer != nullptr) {
            barriers[count++] = {outputs[i].buffer.get(), access};
        }
    }
    list.barriers(stages, barriers, count, nullptr, 0);
}

} // namespace

RSPProcessor::RSPProcessor(RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(device)), bindings(std::make_unique<RSPBindings>(device)) {}

RSPProcessor::~RSPProcessor() {
    modifySet.reset();
    processSet.reset();
}

void RSPProcessor::prepare(const RSPProcessInput& input) {
    const DrawData& data = *input.drawData;
    const DrawBuffers& buffers = *input.gpuBuffers;
    RSPOutputs& outputs = *input.rspOutputs;

    // Vertices already processed in this workload; an offset past the vertex count (the arrays
    // were emptied without resetting it) processes nothing rather than wrapping around.
    const std::uint64_t processed = outputs[ScreenPositionsOutput].used / ScreenPositionStride;
    const std::uint32_t vertexCount = data.vertexCount();
    processConstants.vertexStart = static_cast<std::uint32_t>(processed);
    processConstants.vertexCount = processed < vertexCount ? vertexCount - static_cast<std::uint32_t>(processed) : 0;
    processConstants.prevFrameWeight = input.prevFrameWeight;
    processConstants.curFrameWeight = input.curFrameWeight;

    // Marks the new range as processed, in bytes, with all three outputs advancing by the same
    // number of vertices. With 1600 bytes used and 164 vertices, 1600 / 16 = 100 are done, so
    // vertexStart is 100 and vertexCount 64. Positions and colours then grow by 1024 bytes and
    // texcoords by 512. A second call without new vertices gets a count of 0.
    outputs[ScreenPositionsOutput].used += std::uint64_t{ScreenPositionStride} * processConstants.vertexCount;
    outputs[TexcoordsOutput].used += std::uint64_t{TexcoordStride} * processConstants.vertexCount;
    outputs[ColorsOutput].used += std::uint64_t{ColorStride} * processConstants.vertexCount;

    RSPProcessDescriptorSet& process = *processSet;
    bindings->bindFormatted(process, process.srcPos, buffers[PositionsBuffer], 0, RenderFormat::R16_SINT);
    bindings->bindFormatted(process, process.srcVel, buffers[VelocitiesBuffer], 0, RenderFormat::R16_SINT);
    bindings->bindFormatted(process, process.srcTc, buffers[TexcoordsBuffer], 0, RenderFormat::R32_FLOAT);
    // The same bytes seen as an unsigned colour and as a signed normal.
    bindings->bindFormatted(process, process.srcCol, buffers[ColorsBuffer], 0, RenderFormat::R8_UINT);
    bindings->bindFormatted(process, process.srcNorm, buffers[ColorsBuffer], 1, RenderFormat::R8_SINT);
    bindings->bindFormatted(process, process.srcViewProjIndices, buffers[ViewProjIndicesBuffer], 0,
                            RenderFormat::R16_UINT);
    bindings->bindFormatted(process, process.srcWorldIndices, buffers[WorldIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindings->bindFormatted(process, process.srcFogIndices, buffers[FogIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindings->bindFormatted(process, process.srcLightIndices, buffers[LightIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindings->bindFormatted(process, process.srcLightCounts, buffers[LightCountsBuffer], 0, RenderFormat::R8_UINT);
    bindings->bindFormatted(process, process.srcLookAtIndices, buffers[LookAtIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindings->bindStructured(process, process.rspViewportVector, buffers[ViewportsBuffer].gpuBuffer.get(),
                             sizeof(RSPViewport));
    bindings->bindStructured(process, process.rspFogVector, buffers[FogsBuffer].gpuBuffer.get(), sizeof(RSPFog));
    bindings->bindStructured(process, process.rspLightVector, buffers[LightsBuffer].gpuBuffer.get(), sizeof(RSPLight));
    bindings->bindStructured(process, process.rspLookAtVector, buffers[LookAtsBuffer].gpuBuffer.get(),
                             sizeof(RSPLookAt));
    bindings->bindStructured(process, process.viewProjTransforms, buffers[ViewProjMatricesBuffer].gpuBuffer.get(),
                             RspMatrixStride);
    bindings->bindStructured(process, process.worldTransforms, buffers[WorldMatricesBuffer].gpuBuffer.get(),
                             RspMatrixStride);
    // Outputs are bound from offset 0 and not from the first new vertex; vertexStart in the push
    // constants is what carries the start of the new range.
    bindings->bindStructured(process, process.dstPos, outputs[ScreenPositionsOutput].buffer.get(),
                             ScreenPositionStride);
    bindings->bindStructured(process, process.dstTc, outputs[TexcoordsOutput].buffer.get(), TexcoordStride);
    bindings->bindStructured(process, process.dstCol, outputs[ColorsOutput].buffer.get(), ColorStride);

    // Counts the whole list on every call, unlike vertexCount, which covers only the new vertices.
    modifyConstants.modifyCount = static_cast<std::uint32_t>(data.modifyPositions.size());
    RSPModifyDescriptorSet& modify = *modifySet;
    bindings->bindFormatted(modify, modify.srcModifyPos, buffers[ModifyPositionsBuffer], 0, RenderFormat::R32_UINT);
    // The same buffer the process pass has as dstPos, so recordDispatch must record the modify
    // pass after it.
    bindings->bindStructured(modify, modify.screenPos, outputs[ScreenPositionsOutput].buffer.get(),
                             ScreenPositionStride);
}

// Needs an earlier prepare with the same outputs: the barriers take their buffers from this
// argument, while the descriptor sets hold the ones prepare bound. A pass whose count is 0 is left
// out together with its barriers.
void RSPProcessor::recordDispatch(RenderWorker* worker, const ShaderLibrary& library,
                                  const RSPOutputs& rspOutputs) const {
    RenderCommandList& list = *worker->commandList;
    if (processConstants.vertexCount != 0) {
        outputBarriers(list, RenderBarrierStage::COMPUTE, RenderBufferAccess::WRITE, rspOutputs, ColorsOutput);
        list.setPipeline(library.rspProcess.pipeline.get());
        list.setComputePipelineLayout(library.rspProcess.pipelineLayout.get());
        list.setComputePushConstants(0, &processConstants);
        list.setComputeDescriptorSet(processSet->descriptorSet.get(), 0);
        // Rounds up so that a partly filled group still runs: 64 vertices give 127 / 64 = 1 group,
        // and 65 give 128 / 64 = 2.
        list.dispatch((processConstants.vertexCount + RspGroupSize - 1) / RspGroupSize, 1, 1);
        // Makes all three outputs readable by the graphics stage here, because the modify pass
        // below may not run and covers only the screen positions when it does.
        outputBarriers(list, RenderBarrierStage::GRAPHICS, RenderBufferAccess::READ, rspOutputs, ColorsOutput);
    }
    if (modifyConstants.modifyCount != 0) {
        // Takes the screen positions back from graphics reading to compute writing, which also
        // orders this pass after the process pass. Texcoords and colours are not bound to it and
        // need no barrier.
        outputBarriers(list, RenderBarrierStage::COMPUTE, RenderBufferAccess::WRITE, rspOutputs, ScreenPositionsOutput);
        list.setPipeline(library.rspModify.pipeline.get());
        list.setComputePipelineLayout(library.rspModify.pipelineLayout.get());
        list.setComputePushConstants(0, &modifyConstants);
        list.setComputeDescriptorSet(modifySet->descriptorSet.get(), 0);
        list.dispatch((modifyConstants.modifyCount + RspGroupSize - 1) / RspGroupSize, 1, 1);
        outputBarriers(list, RenderBarrierStage::GRAPHICS, RenderBufferAccess::READ, rspOutputs, ScreenPositionsOutput);
    }
}

} // namespace Vaelo
