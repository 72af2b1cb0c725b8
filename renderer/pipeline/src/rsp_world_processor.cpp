/*
 * Transforms a frame's vertices into world space on the GPU, giving positions, normals and
 * velocities. It works in two steps: prepare() picks the vertices not yet transformed, advances
 * the output offsets and binds the buffers, then recordDispatch() records the compute pass from
 * the constants prepare() left behind. The offsets live in the caller's RSPOutputs, so repeated
 * prepares within one buffer continue where the last one stopped.
 */
#include "vaelo/rsp_world_processor.h"

#include <algorithm>

#include "rsp_bindings.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"

namespace Vaelo {

namespace {

// Bytes per element of the three world outputs (a float4 each) and of a matrix.
constexpr std::uint32_t WorldOutputStride = 16;
constexpr std::uint32_t RspWorldMatrixStride = 64;
// Threads per group of the world shader.
constexpr std::uint32_t RspWorldGroupSize = 64;

void worldOutputBarriers(RenderCommandList& list, RenderBufferAccess access, const RSPOutputs& outputs) {
    RenderBufferBarrier barriers[3];
    std::uint32_t count = 0;
    // Outputs without a buffer are skipped and the rest packed at the front, so the count passed
    // on covers only filled barriers.
    for (std::uint32_t i = WorldPositionsOutput; i <= WorldVelocitiesOutput; ++i) {
        if (outputs[i].buffer != nullptr) {
            barriers[count++] = {outputs[i].buffer.get(), access};
        }
    }
    list.barriers(RenderBarrierStage::COMPUTE, barriers, count, nullptr, 0);
}

} // namespace

RSPWorldProcessor::RSPWorldProcessor(RenderDevice* device)
    : descriptorSet(std::make_unique<RSPWorldDescriptorSet>(device)), bindings(std::make_unique<RSPBindings>(device)) {}

RSPWorldProcessor::~RSPWorldProcessor() {
    // The body runs before members are destroyed, so the descriptor set goes before the bindings
    // whatever their declaration order.
    descriptorSet.reset();
}

void RSPWorldProcessor::prepare(const RSPProcessInput& context) {
    const DrawData& data = *context.drawData;
    const DrawBuffers& buffers = *context.gpuBuffers;
    RSPOutputs& outputs = *context.rspOutputs;

    // An offset past the vertex count (a second prepare without resetting the offsets) leaves
    // nothing to transform rather than wrapping around.
    const std::uint64_t transformed = outputs[WorldPositionsOutput].used / WorldOutputStride;
    const std::uint32_t vertexCount = data.vertexCount();
    // With 1600 bytes used and 150 vertices, 1600 / 16 gives a start of 100 and leaves 50 to
    // transform.
    constants.vertexStart = static_cast<std::uint32_t>(std::min<std::uint64_t>(transformed, vertexCount));
    constants.vertexCount = vertexCount - constants.vertexStart;
    constants.prevFrameWeight = context.prevFrameWeight;
    constants.curFrameWeight = context.curFrameWeight;

    // All three offsets advance by the same amount, because the start above is read from the
    // positions output alone and stands for the other two. This must come after that read.
    for (std::uint32_t i = WorldPositionsOutput; i <= WorldVelocitiesOutput; ++i) {
        outputs[i].used += std::uint64_t{WorldOutputStride} * constants.vertexCount;
    }

    RSPWorldDescriptorSet& set = *descriptorSet;
    bindings->bindFormatted(set, set.srcPos, buffers[PositionsBuffer], 0, RenderFormat::R16_SINT);
    bindings->bindFormatted(set, set.srcVel, buffers[VelocitiesBuffer], 0, RenderFormat::R16_SINT);
    // The colour bytes of a lit vertex are its signed normal: the record's second view.
    bindings->bindFormatted(set, set.srcNorm, buffers[ColorsBuffer], 1, RenderFormat::R8_SINT);
    bindings->bindFormatted(set, set.srcIndices, buffers[WorldIndicesBuffer], 0, RenderFormat::R16_UINT);
    bindings->bindStructured(set, set.worldMats, buffers[WorldMatricesBuffer].gpuBuffer.get(), RspWorldMatrixStride);
    bindings->bindStructured(set, set.invTWorldMats, buffers[InvTWorldMatricesBuffer].gpuBuffer.get(),
                             RspWorldMatrixStride);
    bindings->bindStructured(set, set.prevWorldMats, buffers[PrevWorldMatricesBuffer].gpuBuffer.get(),
                             RspWorldMatrixStride);
    bindings->bindStructured(set, set.dstPos, outputs[WorldPositionsOutput].buffer.get(), WorldOutputStride);
    bindings->bindStructured(set, set.dstNorm, outputs[WorldNormalsOutput].buffer.get(), WorldOutputStride);
    bindings->bindStructured(set, set.dstVel, outputs[WorldVelocitiesOutput].buffer.get(), WorldOutputStride);
}

void RSPWorldProcessor::recordDispatch(RenderWorker* worker, const ShaderLibrary& library,
                                       const RSPOutputs& rspOutputs) const {
    // Nothing new to transform: neither barriers nor an empty dispatch are recorded.
    if (constants.vertexCount == 0) {
        return;
    }
    RenderCommandList& list = *worker->commandList;
    worldOutputBarriers(list, RenderBufferAccess::WRITE, rspOutputs);
    list.setPipeline(library.rspWorld.pipeline.get());
    list.setComputePipelineLayout(library.rspWorld.pipelineLayout.get());
    list.setComputePushConstants(0, &constants);
    list.setComputeDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    // Rounds up so a partly filled last group still runs: 64 vertices take 1 group, 65 take (65 +
    // 63) / 64 = 2.
    list.dispatch((constants.vertexCount + RspWorldGroupSize - 1) / RspWorldGroupSize, 1, 1);
    // Later reads of the world outputs must wait for the shader's writes to finish.
    worldOutputBarriers(list, RenderBufferAccess::READ, rspOutputs);
}

} // namespace Vaelo
