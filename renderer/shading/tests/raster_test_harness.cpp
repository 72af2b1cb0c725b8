/*
 * Draws test triangles offscreen through the raster pipeline's descriptor layout and reads the
 * result back. Construction creates one colour and one depth texture and clears both. These two
 * hold the only image state that lasts between calls, so successive draws build on each other
 * until the next prefill. A draw turns the caller's records into temporary buffers, textures and
 * four descriptor sets, then records one draw per call in a single command list. Reading copies
 * out the colour or depth texture, with a resolve first when a multisampled colour target is asked
 * for in resolved form.
 */
#include "raster_test_harness.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "vaelo/raster_pipeline.h"
#include "vaelo/render_target.h"

namespace Vaelo::testing {

std::vector<RasterVertex> fullscreenQuad(const std::array<float, 4>& color, float z) {
    // With w at 1 the perspective divide changes nothing, so x and y of -1 and 1 land exactly on
    // the target's edges and z is the depth before the viewport maps it.
    const auto vertex = [&](float x, float y) { return RasterVertex{{x, y, z, 1.0f}, {0.0f, 0.0f}, color}; };
    // Both triangles run in the same rotational direction and share the diagonal from (1, -1) to
    // (-1, 1), so a culling pipeline keeps or drops them together.
    return {vertex(-1.0f, -1.0f), vertex(1.0f, -1.0f), vertex(-1.0f, 1.0f),
            vertex(1.0f, -1.0f),  vertex(1.0f, 1.0f),  vertex(-1.0f, 1.0f)};
}

// Without a usable GPU the constructor stops early and leaves color_ and depth_ null. Callers must
// test the harness as a bool before they draw, prefill or read.
RasterTestHarness::RasterTestHarness(const RasterTargetDesc& target) : target_(target), gpu_(target.usesHDR) {
    if (!gpu_) {
        return;
    }
    // The descriptions stay in members because read-back needs them again to interpret the
    // textures. Colour and depth take the same size and sample count, as attachments of one
    // framebuffer must.
    colorDesc_ =
        textureDesc2D(target.width, target.height, colorFormat(), RenderTextureFlag::RENDER_TARGET, target.sampleCount);
    depthDesc_ = textureDesc2D(target.width, target.height, RenderTarget::depthBufferFormat(),
                               RenderTextureFlag::DEPTH_TARGET, target.sampleCount);
    color_ = device().createTexture(colorDesc_);
    depth_ = device().createTexture(depthDesc_);
    // Gives both textures defined contents before the first draw, which loads what they hold and
    // clears nothing.
    prefill();
}

RenderFormat RasterTestHarness::colorFormat() const {
    return RenderTarget::colorBufferFormat(target_.usesHDR);
}

RenderMultisampling RasterTestHarness::multisampling() const {
    RenderMultisampling multisampling;
    multisampling.sampleCount = target_.sampleCount;
    return multisampling;
}

void RasterTestHarness::prefill() {
    DrawTarget drawTarget(color_.get(), target_.width, target_.height, depth_.get());
    drawTarget.clearColor = target_.prefillColor;
    drawTarget.clearDepth = target_.prefillDepth;
    // Declared outside the lambda so that the framebuffer outlives the recording of the list that
    // refers to it.
    std::unique_ptr<RenderFramebuffer> framebuffer;
    gpu_.run([&](RenderCommandList& list) {
        framebuffer = gpu_.beginTarget(list, drawTarget);
        list.setFramebuffer(nullptr);
    });
}

std::unique_ptr<RenderTexture> RasterTestHarness::createRasterTexture(const RasterTexture& texture) {
    RenderTextureDesc desc = textureDesc2D(texture.width, texture.height, RenderFormat::R8G8B8A8_UNORM);
    // Level 0 comes from `texels` and the rest from `mips`, so three entries in `mips` make a
    // texture of four levels.
    desc.mipLevels = std::uint16_t(1 + texture.mips.size());
    std::unique_ptr<RenderTexture> result =
        gpu_.createTexture(desc, RenderTextureLayout::COPY_DEST, texture.texels.data());
    // A texture with level 0 alone needs only the layout change, and returning here avoids
    // creating an upload buffer of zero bytes.
    if (texture.mips.empty()) {
        gpu_.transition(*result, RenderTextureLayout::SHADER_READ);
        return result;
    }
    // One upload buffer holds every level below level 0, each at a 512-byte aligned offset.
    std::vector<std::uint64_t> offsets;
    std::uint64_t size = 0;
    for (const std::vector<std::uint32_t>& level : texture.mips) {
        offsets.push_back(size);
        // Rounds each level up to the next multiple of 512. For an 8x8 texture the 4x4, 2x2 and
        // 1x1 levels take 64, 16 and 4 bytes, which gives offsets 0, 512 and 1024 and a total size
        // of 1536.
        size += (level.size() * sizeof(std::uint32_t) + 511) & ~std::uint64_t{511};
    }
    RenderBufferDesc bufferDesc;
    bufferDesc.size = size;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    const std::unique_ptr<RenderBuffer> upload = device().createBuffer(bufferDesc);
    auto* mapped = static_cast<std::uint8_t*>(upload->map());
    if (mapped != nullptr) {
        for (std::size_t i = 0; i < texture.mips.size(); ++i) {
            std::memcpy(mapped + offsets[i], texture.mips[i].data(), texture.mips[i].size() * sizeof(std::uint32_t));
        }
        upload->unmap();
    }
    gpu_.run([&](RenderCommandList& list) {
        for (std::uint32_t i = 0; i < texture.mips.size(); ++i) {
            // Entry i of `mips` is level i + 1, hence the extra shift. A 5x3 texture has levels of
            // 2x1 and 1x1; the lower bound of 1 keeps the shorter side from reaching zero.
            const std::uint32_t width = std::max(texture.width >> (i + 1), 1u);
            const std::uint32_t height = std::max(texture.height >> (i + 1), 1u);
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(result.get(), i + 1),
                                   RenderTextureCopyLocation::PlacedFootprint(
                                       upload.get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1, width, offsets[i]),
                                   0, 0, 0, nullptr);
        }
        // The texture was created in COPY_DEST, so the copies above need no barrier of their own.
        // This one must follow the last copy, since shaders read every level.
        const RenderTextureBarrier toRead = {result.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    return result;
}

// Builds its buffers, textures and sets anew as locals, so no record of one call reaches the next.
// The pipeline must match the target's colour format, depth format and sample count.
void RasterTestHarness::draw(const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
                             const RasterInputs& inputs, const std::vector<RasterDraw>& draws) {
    RenderDevice& dev = device();
    const RenderDeviceCapabilities& capabilities = dev.getCapabilities();
    const std::uint32_t arrayLength = textureArrayLength(capabilities);

    // Set 0: the frame constants and the per-call records.
    FramebufferRendererDescriptorSet rendererSet(&dev, library(), capabilities.raytracing);
    const auto frameBuffer = gpu_.createBuffer(sizeof(FrameParams), RenderBufferFlag::CONSTANT, &inputs.frame);
    rendererSet.descriptorSet->setBuffer(rendererSet.FrParams, frameBuffer.get(), sizeof(FrameParams), nullptr,
                                         nullptr);
    // Owns the record buffers until the function returns, because the descriptor set is handed raw
    // pointers. Growth of the vector moves the owners but not the buffers, so pointers already
    // bound stay valid.
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    // Uploads one record array and binds it at descriptor `index`. The stride comes from the
    // vector's element type, so it follows the C++ record's size, which must equal the stride the
    // shader expects.
    const auto structured = [&](std::uint32_t index, const auto& elements) {
        using Element = typename std::decay_t<decltype(elements)>::value_type;
        buffers.push_back(gpu_.createBuffer(elements, RenderBufferFlag::STORAGE));
        const RenderBufferStructuredView view = {sizeof(Element), 0};
        rendererSet.descriptorSet->setBuffer(index, buffers.back().get(), elements.size() * sizeof(Element), &view,
                                             nullptr);
    };
    structured(rendererSet.instanceRDPParams, inputs.rdpParams);
    structured(rendererSet.RDPTiles, inputs.rdpTiles);
    structured(rendererSet.GPUTiles, inputs.gpuTiles);
    structured(rendererSet.instanceRenderIndices, inputs.renderIndices);
    structured(rendererSet.DynamicRenderParams, inputs.renderParams);

    // Sets 1 and 2: the texture cache and the TMEM images.
    // Without descriptor indexing a shader that indexes an array uses all of it, so the slots
    // after the inputs' repeat their last texture.
    const auto slotCount = [&](std::size_t count) {
        // With two input textures, descriptor indexing gives a set of two slots. Without it the
        // set has arrayLength slots, and slot 2 onwards repeats the texture of slot 1.
        return capabilities.descriptorIndexing ? std::uint32_t(count) : arrayLength;
    };
    // Shared by both sets: the cache textures go in first, then the TMEM images. The loops bind
    // back(), which is the texture just created, or the last one created once the inputs run out.
    // This is why the inputs need at least one entry of each kind.
    std::vector<std::unique_ptr<RenderTexture>> textures;
    TextureArrayDescriptorSet textureSet(&dev, slotCount(inputs.textures.size()), arrayLength);
    for (std::uint32_t i = 0; i < textureSet.textureCount; ++i) {
        if (i < inputs.textures.size()) {
            textures.push_back(createRasterTexture(inputs.textures[i]));
        }
        textureSet.descriptorSet->setTexture(textureSet.gTextures + i, textures.back().get(),
                                             RenderTextureLayout::SHADER_READ, nullptr);
    }
    TextureArrayDescriptorSet tmemSet(&dev, slotCount(inputs.tmem.size()), arrayLength);
    for (std::uint32_t i = 0; i < tmemSet.textureCount; ++i) {
        if (i < inputs.tmem.size()) {
            // One texel per TMEM byte, as an unsigned integer, so the shader reads the raw byte
            // values unscaled.
            textures.push_back(gpu_.createTexture(textureDesc1D(4096, RenderFormat::R8_UINT),
                                                  RenderTextureLayout::SHADER_READ, inputs.tmem[i].data()));
        }
        tmemSet.descriptorSet->setTexture(tmemSet.gTextures + i, textures.back().get(),
                                          RenderTextureLayout::SHADER_READ, nullptr);
    }

    // Set 3: the framebuffer constants and the background depth, written by a clear so that
    // multisampled images get it in every sample.
    FramebufferDescriptorSet framebufferSet(&dev);
    const auto framebufferBuffer =
        gpu_.createBuffer(sizeof(FramebufferParams), RenderBufferFlag::CONSTANT, &inputs.framebuffer);
    framebufferSet.descriptorSet->setBuffer(framebufferSet.FbParams, framebufferBuffer.get(), sizeof(FramebufferParams),
                                            nullptr, nullptr);
    const RenderTextureDesc backgroundDesc = textureDesc2D(target_.width, target_.height, RenderFormat::R32_FLOAT,
                                                           RenderTextureFlag::RENDER_TARGET, target_.sampleCount);
    const std::unique_ptr<RenderTexture> background = dev.createTexture(backgroundDesc);
    {
        DrawTarget backgroundTarget(background.get(), target_.width, target_.height);
        // The R32_FLOAT image has a single channel, so only the first component is stored.
        backgroundTarget.clearColor = {inputs.backgroundDepth, 0.0f, 0.0f, 0.0f};
        std::unique_ptr<RenderFramebuffer> framebuffer;
        gpu_.run([&](RenderCommandList& list) {
            framebuffer = gpu_.beginTarget(list, backgroundTarget);
            list.setFramebuffer(nullptr);
        });
        // The clear leaves the image as a render target, so it must change layout before the
        // descriptors below offer it to shaders.
        gpu_.transition(*background, RenderTextureLayout::SHADER_READ);
    }
    framebufferSet.descriptorSet->setTexture(framebufferSet.gBackgroundDepth, background.get(),
                                             RenderTextureLayout::SHADER_READ, nullptr);
    // The same image fills the colour slot, so a shader that reads the background colour finds
    // backgroundDepth in red.
    framebufferSet.descriptorSet->setTexture(framebufferSet.gBackgroundColor, background.get(),
                                             RenderTextureLayout::SHADER_READ, nullptr);

    // One buffer per stream, each draw's vertices after the previous draw's.
    std::vector<std::array<float, 4>> positions;
    // The three vectors grow in step, so index n is the same vertex in each stream and one
    // firstVertex serves all three.
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<float, 4>> colors;
    for (const RasterDraw& call : draws) {
        for (const RasterVertex& vertex : call.vertices) {
            positions.push_back(vertex.position);
            uvs.push_back(vertex.uv);
            colors.push_back(vertex.color);
        }
    }
    // With no vertices the targets keep their contents, and no vertex buffer of zero bytes is
    // created.
    if (positions.empty()) {
        return;
    }
    const auto positionBuffer = gpu_.createBuffer(positions, RenderBufferFlag::VERTEX);
    const auto uvBuffer = gpu_.createBuffer(uvs, RenderBufferFlag::VERTEX);
    const auto colorBuffer = gpu_.createBuffer(colors, RenderBufferFlag::VERTEX);
    // The order must agree with RasterInputSlots, which describes the slots these views are bound
    // to. One quad of six vertices gives views of 96, 48 and 96 bytes.
    const RenderVertexBufferView views[] = {
        {{positionBuffer.get(), 0}, std::uint32_t(positions.size() * sizeof(positions[0]))},
        {{uvBuffer.get(), 0}, std::uint32_t(uvs.size() * sizeof(uvs[0]))},
        {{colorBuffer.get(), 0}, std::uint32_t(colors.size() * sizeof(colors[0]))},
    };

    DrawTarget drawTarget(color_.get(), target_.width, target_.height, depth_.get());
    std::unique_ptr<RenderFramebuffer> framebuffer;
    gpu_.run([&](RenderCommandList& list) {
        // Earlier reads or resolves may have left the textures in another layout, so each draw
        // moves them back to the attachment layouts first. Nothing in this list clears them.
        const RenderTextureBarrier barriers[] = {{color_.get(), RenderTextureLayout::COLOR_WRITE},
                                                 {depth_.get(), RenderTextureLayout::DEPTH_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        const RenderTexture* colorTargets[] = {color_.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colorTargets;
        framebufferDesc.colorAttachmentsCount = 1;
        framebufferDesc.depthAttachment = depth_.get();
        framebuffer = dev.createFramebuffer(framebufferDesc);
        list.setFramebuffer(framebuffer.get());
        const RenderViewport viewport = {0.0f, 0.0f, float(target_.width), float(target_.height), 0.0f, 1.0f};
        const RenderRect scissor = {0, 0, std::int32_t(target_.width), std::int32_t(target_.height)};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        list.setPipeline(&pipeline);
        list.setGraphicsPipelineLayout(&layout);
        list.setGraphicsDescriptorSet(rendererSet.descriptorSet.get(), 0);
        list.setGraphicsDescriptorSet(textureSet.descriptorSet.get(), 1);
        list.setGraphicsDescriptorSet(tmemSet.descriptorSet.get(), 2);
        list.setGraphicsDescriptorSet(framebufferSet.descriptorSet.get(), 3);
        list.setVertexBuffers(0, views, std::uint32_t(std::size(views)), RasterInputSlots);
        std::uint32_t firstVertex = 0;
        for (const RasterDraw& call : draws) {
            // Pushed before each draw so that every call selects its own entry in the render
            // indices, though all calls share the same sets and vertex buffers.
            const RasterParams constants = {call.renderIndex, {0.0f, 0.0f}};
            list.setGraphicsPushConstants(0, &constants);
            list.drawInstanced(std::uint32_t(call.vertices.size()), 1, firstVertex, 0);
            // Steps past this call's vertices in the joined streams: two quads draw from vertex 0
            // and then from vertex 6.
            firstVertex += std::uint32_t(call.vertices.size());
        }
        list.setFramebuffer(nullptr);
    });
}

TexturePixels RasterTestHarness::readColor() {
    return gpu_.read(*color_, colorDesc_);
}

TexturePixels RasterTestHarness::readResolvedColor() {
    // A resolve needs a multisampled source, so a target with one sample is read directly.
    if (target_.sampleCount <= 1) {
        return readColor();
    }
    const RenderTextureDesc resolvedDesc =
        textureDesc2D(target_.width, target_.height, colorFormat(), RenderTextureFlag::RENDER_TARGET);
    const std::unique_ptr<RenderTexture> resolved = device().createTexture(resolvedDesc);
    gpu_.run([&](RenderCommandList& list) {
        // Leaves color_ in the resolve layout, which the next draw's barriers replace. The resolve
        // only reads it, so drawing can go on over the same samples afterwards.
        const RenderTextureBarrier toResolve[] = {{color_.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list.resolveTexture(resolved.get(), color_.get());
    });
    return gpu_.read(*resolved, resolvedDesc);
}

TexturePixels RasterTestHarness::readDepth() {
    return gpu_.read(*depth_, depthDesc_);
}

} // namespace Vaelo::testing
