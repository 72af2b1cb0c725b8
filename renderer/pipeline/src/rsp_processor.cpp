#include "vaelo/rsp_processor.h"

#include <vector>

#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"

namespace Vaelo {

namespace {

// Bytes per element of the outputs the process pass writes.
constexpr std::uint32_t ScreenPositionStride = 16;
constexpr std::uint32_t TexcoordStride = 8;
constexpr std::uint32_t ColorStride = 16;
constexpr std::uint32_t MatrixStride = 64;
// Threads per group of both RSP shaders.
constexpr std::uint32_t GroupSize = 64;

// The formats of the formatted inputs of both passes.
constexpr RenderFormat PlaceholderFormats[] = {RenderFormat::R16_SINT, RenderFormat::R32_FLOAT, RenderFormat::R8_UINT,
                                               RenderFormat::R8_SINT,  RenderFormat::R16_UINT,  RenderFormat::R32_UINT};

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

struct RSPProcessor::Placeholder {
    std::unique_ptr<RenderBuffer> buffer;
    // One per entry of PlaceholderFormats.
    std::vector<std::unique_ptr<RenderBufferFormattedView>> views;

    const RenderBufferFormattedView* view(RenderFormat format) const {
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (PlaceholderFormats[i] == format) {
                return views[i].get();
            }
        }
        return nullptr;
    }
};

RSPProcessor::RSPProcessor(RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(device)), device(device) {}

RSPProcessor::~RSPProcessor() {
    modifySet.reset();
    processSet.reset();
}

const RSPProcessor::Placeholder& RSPProcessor::placeholder() {
    if (placeholder_ == nullptr) {
        placeholder_ = std::make_unique<Placeholder>();
        placeholder_->buffer = device->createBuffer(
            {256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false});
        if (placeholder_->buffer != nullptr) {
            for (const RenderFormat format : PlaceholderFormats) {
                placeholder_->views.push_back(placeholder_->buffer->createBufferFormattedView(format));
            }
        }
    }
    return *placeholder_;
}

void RSPProcessor::bindFormatted(RenderDescriptorSetBase& set, std::uint32_t index, const BufferPair& record,
                                 std::uint32_t viewIndex, RenderFormat format) {
    if (record.gpuBuffer != nullptr && viewIndex < record.views.size() && record.views[viewIndex] != nullptr) {
        set.descriptorSet->setBuffer(index, record.gpuBuffer.get(), 0, nullptr, record.views[viewIndex].get());
        return;
    }
    const Placeholder& stand = placeholder();
    set.descriptorSet->setBuffer(index, stand.buffer.get(), 0, nullptr, stand.view(format));
}

void RSPProcessor::bindStructured(RenderDescriptorSetBase& set, std::uint32_t index, const RenderBuffer* buffer,
                                  std::uint32_t stride) {
    const RenderBufferStructuredView view = {stride, 0};
    if (buffer == nullptr) {
        buffer = placeholder().buffer.get();
    }
    set.descriptorSet->setBuffer(index, buffer, 0, &view, nullptr);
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

    outputs[ScreenPositionsOutput].used += std::uint64_t{ScreenPositionStride} * processConstants.vertexCount;
    outputs[TexcoordsOutput].used += std::uint64_t{TexcoordStride} * processConstants.vertexCount;
    outputs[ColorsOutput].used += std::uint64_t{ColorStride} * processConstants.vertexCount;

    RSPProcessDescriptorSet& process = *processSet;
    bindFormatted(process, process.srcPos, buffers[PositionsBuffer], 0, RenderFormat::R16_SINT);
    bindFormatted(process, process.srcVel, buffers[VelocitiesBuffer], 0, RenderFormat::R16_SINT);
    bindFormatted(process, process.srcTc, buffers[TexcoordsBuffer], 0, RenderFormat::R32_FLOAT);
    // The same bytes seen as an unsigned colour and as a signed normal.
    bindFormatted(process, process.srcCol, buffers[ColorsBuffer], 0, RenderFormat::R8_UINT);
    bindFormatted(process, process.srcNorm, buffers[ColorsBuffer], 1, RenderFormat::R8_SINT);
    bindFormatted(process, process.srcViewProjIndices, buffers[ViewProjIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindFormatted(process, process.srcWorldIndices, buffers[WorldIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindFormatted(process, process.srcFogIndices, buffers[FogIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindFormatted(process, process.srcLightIndices, buffers[LightIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindFormatted(process, process.srcLightCounts, buffers[LightCountsBuffer], 0, RenderFormat::R8_UINT);
    bindFormatted(process, process.srcLookAtIndices, buffers[LookAtIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindStructured(process, process.rspViewportVector, buffers[ViewportsBuffer].gpuBuffer.get(), sizeof(RSPViewport));
    bindStructured(process, process.rspFogVector, buffers[FogsBuffer].gpuBuffer.get(), sizeof(RSPFog));
    bindStructured(process, process.rspLightVector, buffers[LightsBuffer].gpuBuffer.get(), sizeof(RSPLight));
    bindStructured(process, process.rspLookAtVector, buffers[LookAtsBuffer].gpuBuffer.get(), sizeof(RSPLookAt));
    bindStructured(process, process.viewProjTransforms, buffers[ViewProjMatricesBuffer].gpuBuffer.get(), MatrixStride);
    bindStructured(process, process.worldTransforms, buffers[WorldMatricesBuffer].gpuBuffer.get(), MatrixStride);
    bindStructured(process, process.dstPos, outputs[ScreenPositionsOutput].buffer.get(), ScreenPositionStride);
    bindStructured(process, process.dstTc, outputs[TexcoordsOutput].buffer.get(), TexcoordStride);
    bindStructured(process, process.dstCol, outputs[ColorsOutput].buffer.get(), ColorStride);

    modifyConstants.modifyCount = static_cast<std::uint32_t>(data.modifyPositions.size());
    RSPModifyDescriptorSet& modify = *modifySet;
    bindFormatted(modify, modify.srcModifyPos, buffers[ModifyPositionsBuffer], 0, RenderFormat::R32_UINT);
    bindStructured(modify, modify.screenPos, outputs[ScreenPositionsOutput].buffer.get(), ScreenPositionStride);
}

void RSPProcessor::recordDispatch(RenderWorker* worker, const ShaderLibrary& library,
                                  const RSPOutputs& rspOutputs) const {
    RenderCommandList& list = *worker->commandList;
    if (processConstants.vertexCount != 0) {
        outputBarriers(list, RenderBarrierStage::COMPUTE, RenderBufferAccess::WRITE, rspOutputs, ColorsOutput);
        list.setPipeline(library.rspProcess.pipeline.get());
        list.setComputePipelineLayout(library.rspProcess.pipelineLayout.get());
        list.setComputePushConstants(0, &processConstants);
        list.setComputeDescriptorSet(processSet->descriptorSet.get(), 0);
        list.dispatch((processConstants.vertexCount + GroupSize - 1) / GroupSize, 1, 1);
        outputBarriers(list, RenderBarrierStage::GRAPHICS, RenderBufferAccess::READ, rspOutputs, ColorsOutput);
    }
    if (modifyConstants.modifyCount != 0) {
        outputBarriers(list, RenderBarrierStage::COMPUTE, RenderBufferAccess::WRITE, rspOutputs, ScreenPositionsOutput);
        list.setPipeline(library.rspModify.pipeline.get());
        list.setComputePipelineLayout(library.rspModify.pipelineLayout.get());
        list.setComputePushConstants(0, &modifyConstants);
        list.setComputeDescriptorSet(modifySet->descriptorSet.get(), 0);
        list.dispatch((modifyConstants.modifyCount + GroupSize - 1) / GroupSize, 1, 1);
        outputBarriers(list, RenderBarrierStage::GRAPHICS, RenderBufferAccess::READ, rspOutputs, ScreenPositionsOutput);
    }
}

} // namespace Vaelo
