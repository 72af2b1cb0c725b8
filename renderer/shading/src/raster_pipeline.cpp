/*
 * Turns raster options, shaders and a pipeline layout into a graphics pipeline for the device. The
 * layout is built separately and reaches the pipeline through the creation record, so many
 * pipelines can share one. Filling in the description and handing it to the device are separate
 * steps, which lets a caller override fields in between. The description borrows pointers from the
 * record, so whatever the record refers to must stay alive until the device call returns.
 */
#include "vaelo/raster_pipeline.h"

#include <iterator>

#include "vaelo/descriptor_sets.h"
#include "vaelo/render_target.h"
#include "vaelo/shader_records.h"

namespace Vaelo {

std::unique_ptr<RenderPipelineLayout> createRasterPipelineLayout(RenderDevice* device, const ShaderLibrary& library) {
    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    const FramebufferRendererDescriptorSet framebufferRenderer(nullptr, library, capabilities.raytracing);
    const TextureArrayDescriptorSet textures(nullptr, 0, textureArrayLength(capabilities));
    const FramebufferDescriptorSet framebuffer(nullptr);
    RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, sizeof(RasterParams), RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    // The order of these calls sets the set numbers the shaders bind to: 0 for the framebuffer
    // renderer, 1 and 2 for two texture arrays of the same shape, 3 for the framebuffer.
    builder.addDescriptorSet(framebufferRenderer);
    builder.addDescriptorSet(textures);
    builder.addDescriptorSet(textures);
    builder.addDescriptorSet(framebuffer);
    builder.end(false, true);
    return builder.create(device);
}

RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineCreation& creation) {
    const RasterPipelineOptions& options = creation.options;
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = creation.pipelineLayout;
    desc.vertexShader = creation.vertexShader;
    desc.geometryShader = nullptr;
    desc.pixelShader = creation.pixelShader;
    desc.depthFunction = options.zCmp ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS;
    desc.multisampling = creation.multisampling;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = options.culling ? RenderCullMode::FRONT : RenderCullMode::NONE;
    desc.renderTargetFormat[0] = RenderTarget::colorBufferFormat(options.usesHDR);
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    // The baseline overwrites colour and alpha. The options below change only the factors they
    // need, so they can be combined.
    blend = {false,
             RenderBlend::ONE,
             RenderBlend::ZERO,
             RenderBlendOperation::ADD,
             RenderBlend::ONE,
             RenderBlend::ZERO,
             RenderBlendOperation::ADD,
             0xF};
    // The pixel shader's second output carries the blender's weight of its colour against the
    // framebuffer colour.
    if (options.alphaBlend) {
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend::SRC1_ALPHA;
        blend.dstBlend = RenderBlend::INV_SRC1_ALPHA;
    }
    // Coverage accumulates in the target's alpha.
    if (options.cvgAdd) {
        // With cvgAdd alone the colour factors stay ONE and ZERO, so colour is still replaced
        // while alpha is summed: 0.25 drawn over 0.5 stores 0.75.
        blend.blendEnabled = true;
        blend.dstBlendAlpha = RenderBlend::ONE;
    }
    desc.renderTargetCount = 1;
    desc.logicOp = RenderLogicOperation::NOOP;
    desc.depthTargetFormat = RenderTarget::depthBufferFormat();
    desc.inputSlots = RasterInputSlots;
    desc.inputSlotsCount = std::uint32_t(std::size(RasterInputSlots));
    desc.inputElements = RasterInputElements;
    desc.inputElementsCount = std::uint32_t(std::size(RasterInputElements));
    desc.specConstants = creation.specConstants.empty() ? nullptr : creation.specConstants.data();
    desc.specConstantsCount = std::uint32_t(creation.specConstants.size());
    // With clipping off, geometry beyond the near or far plane is kept and its depth clamped.
    desc.depthClipEnabled = !options.NoN;
    // Decal depth with an update keeps the test on with the function always, so depth is written.
    desc.depthEnabled = options.zCmp || options.zUpd;
    desc.depthWriteEnabled = options.zUpd;
    desc.logicOpEnabled = false;
    desc.alphaToCoverageEnabled = false;
    return desc;
}

std::unique_ptr<RenderPipeline> createRasterPipeline(const RasterPipelineCreation& creation) {
    return creation.device->createGraphicsPipeline(rasterPipelineDesc(creation));
}

} // namespace Vaelo
