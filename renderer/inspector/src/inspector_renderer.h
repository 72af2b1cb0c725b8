#pragma once

// The inspector's renderer back end: ImGui's draw data recorded through the render hardware
// interface into the list the present step hands over.
//
// One pipeline per target format: ImDrawVert input, 16-bit indices with per-command vertex
// offsets (so one list may pass 65,536 vertices), straight alpha blending, no depth or culling,
// a scissor per command, and the pixel-to-clip scale and offset as push constants. A command's
// texture id is the descriptor set (of the inspector's one-texture layout) it samples; the font
// atlas's set is the inspector's `descriptorSet`. The atlas is uploaded by the first draw that has
// something to show. Vertices and indices go through one pair of upload buffers that grow by
// doubling: the present step waits for its list before the next draw, so a pair is never in
// use by the GPU while it is rewritten.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vaelo/render_device.h"

struct ImDrawData;

namespace Vaelo {

class InspectorRenderer {
public:
    // The descriptor-set layout of a command's texture: one texture at binding 0.
    static const RenderDescriptorSetDesc& textureSetDesc();

    // `shaderFormat` picks the shader blobs; a format without one leaves the back end unable to
    // draw (`canDraw` false). `fontSet` is the atlas's descriptor set.
    InspectorRenderer(RenderDevice& device, RenderShaderFormat shaderFormat, RenderDescriptorSet& fontSet);
    ~InspectorRenderer();
    InspectorRenderer(const InspectorRenderer&) = delete;
    InspectorRenderer& operator=(const InspectorRenderer&) = delete;

    bool canDraw() const { return pipelineLayout != nullptr && vertexShader != nullptr && pixelShader != nullptr; }
    // Records `data` into `list` for a framebuffer of `targetFormat`; nothing for empty data.
    void render(const ImDrawData& data, RenderCommandList& list, RenderFormat targetFormat);

private:
    const RenderPipeline* pipelineFor(RenderFormat format);
    bool uploadFont(RenderCommandList& list);
    // Makes `buffer` hold at least `bytes`, doubling its capacity as often as needed.
    bool reserve(std::unique_ptr<RenderBuffer>& buffer, std::uint64_t& capacity, std::uint64_t bytes,
                 RenderBufferFlags flags);
    void setRenderState(const ImDrawData& data, RenderCommandList& list, const RenderPipeline& pipeline,
                        std::uint32_t framebufferWidth, std::uint32_t framebufferHeight);

    RenderDevice& device;
    RenderDescriptorSet& fontSet;
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderSampler> sampler;
    std::unique_ptr<RenderDescriptorSet> samplerSet;
    std::unique_ptr<RenderPipelineLayout> pipelineLayout;
    std::vector<std::pair<RenderFormat, std::unique_ptr<RenderPipeline>>> pipelines;
    std::unique_ptr<RenderTexture> fontTexture;
    // Kept until the next draw, when the list that copied from it has completed.
    std::unique_ptr<RenderBuffer> fontUpload;
    std::unique_ptr<RenderBuffer> vertexBuffer;
    std::uint64_t vertexCapacity = 0;
    std::unique_ptr<RenderBuffer> indexBuffer;
    std::uint64_t indexCapacity = 0;
};

} // namespace Vaelo
