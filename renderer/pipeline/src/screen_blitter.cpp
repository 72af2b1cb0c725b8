/*
 * Draws the video image into the swap chain's viewport with a single triangle. The filtering mode
 * selects a sampler and a shader; the descriptor set is kept between calls and rebuilt only when
 * the sampler changes, while texture, viewport and constants are set anew on each call.
 */
#include "vaelo/screen_blitter.h"

#include "vaelo/descriptor_sets.h"
#include "vaelo/render_device.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"
#include "vaelo/viewport_scale.h"

namespace Vaelo {

ScreenBlitter::ScreenBlitter() = default;

ScreenBlitter::~ScreenBlitter() = default;

void ScreenBlitter::render(const PresentContext& context) {
    const ShaderLibrary& library = *context.shaderLibrary;
    const RenderSampler* chosenSampler = library.linearSamplers.borderBorder.get();
    const ShaderRecord* record = &library.videoInterfaceLinear;
    if (context.filtering == nearestFiltering) {
        chosenSampler = library.nearestSamplers.borderBorder.get();
        record = &library.videoInterfaceNearest;
    } else if (context.filtering == pixelScalingFiltering) {
        // Pixel scaling changes only the shader and keeps the linear sampler, so switching between
        // it and linear filtering does not rebuild the descriptor set.
        record = &library.videoInterfacePixelScaling;
    }
    // The sampler is handed over when the set is created, so a different one needs a new set.
    if (descriptorSet == nullptr || chosenSampler != sampler) {
        descriptorSet = std::make_unique<ScreenDescriptorSet>(context.device, chosenSampler);
        sampler = chosenSampler;
    }
    if (descriptorSet->descriptorSet != nullptr) {
        descriptorSet->descriptorSet->setTexture(descriptorSet->gInput, context.texture,
                                                 RenderTextureLayout::SHADER_READ, nullptr);
    }

    RenderViewport viewport{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    RenderRect scissor;
    float2 scaledSize;
    computeViewportScale(context.swapChain, context.vi, context.scale, context.divisor, viewport, scissor, scaledSize,
                         context.width, context.height);
    VideoInterfaceCB constants;
    constants.videoResolution[0] = scaledSize.x;
    constants.videoResolution[1] = scaledSize.y;
    constants.textureResolution[0] = static_cast<float>(context.textureWidth);
    constants.textureResolution[1] = static_cast<float>(context.textureHeight);
    constants.gamma = context.vi.gamma();

    RenderCommandList* list = context.commandList;
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setPipeline(record->pipeline.get());
    list->setGraphicsPipelineLayout(record->pipelineLayout.get());
    list->setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    list->setGraphicsPushConstants(0, &constants);
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    // No vertex buffer is bound, so the vertex shader has to derive the three corners from the
    // vertex index.
    list->drawInstanced(3, 1, 0, 0);
}

} // namespace Vaelo
