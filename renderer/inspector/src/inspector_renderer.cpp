/*
 * Draws ImGui's draw data into a command list: the constructor builds the shaders, sampler and
 * pipeline layout once, and `render` does the rest per frame. It uploads the font atlas if there
 * is no texture yet, picks the pipeline for the target format, copies the draw lists' vertices and
 * indices into two shared buffers, then records one indexed draw per visible command. Missing
 * shaders leave the layout null, and `render` then records nothing. Descriptor set 0 is the
 * command's texture and set 1 the sampler, an order the layout and the binds share.
 */
#include "inspector_renderer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <imgui.h>

#include "shaders/InspectorOverlayPS.h"
#include "shaders/InspectorOverlayVS.h"

namespace Vaelo {

namespace {

// In bytes; Direct3D 12 wants each row of a buffer-to-texture copy to start on such a multiple.
constexpr std::uint64_t kRowPitchAlignment = 256;
// Also the start of the doubling in `reserve`, which would never end from 0.
constexpr std::uint64_t kMinimumBufferBytes = 64 * 1024;

// The set description points at this range, so the range has to live as long as the description
// does.
const RenderDescriptorRange kTextureRange = {RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr};
const RenderDescriptorSetDesc kTextureSetDesc = {&kTextureRange, 1, false, 0};

const RenderInputSlot kInputSlot = {0, sizeof(ImDrawVert), RenderInputSlotClassification::PER_VERTEX_DATA};

std::unique_ptr<RenderShader> createShader(RenderDevice& device, RenderShaderFormat format, const void* spirv,
                                           std::uint64_t spirvSize, const std::uint8_t* dxil, std::uint64_t dxilSize,
                                           const char* entry) {
    if (format == RenderShaderFormat::SPIRV) {
        return device.createShader(spirv, spirvSize, entry, format);
    }
    // No DXIL compiler builds here: without a blob no shader is made and nothing is drawn.
    if (format == RenderShaderFormat::DXIL && dxilSize != 0) {
        return device.createShader(dxil, dxilSize, entry, format);
    }
    return nullptr;
}

} // namespace

// Texture sets named by draw commands must be made from this description, since set 0 of the
// pipeline layout is.
const RenderDescriptorSetDesc& InspectorRenderer::textureSetDesc() {
    return kTextureSetDesc;
}

InspectorRenderer::InspectorRenderer(RenderDevice& device_, RenderShaderFormat shaderFormat,
                                     RenderDescriptorSet& fontSet_)
    : device(device_), fontSet(fontSet_) {
    vertexShader = createShader(device, shaderFormat, InspectorOverlayVSBlobSPIRV, InspectorOverlayVSBlobSPIRVSize,
                                InspectorOverlayVSBlobDXIL, InspectorOverlayVSBlobDXILSize, "VSMain");
    pixelShader = createShader(device, shaderFormat, InspectorOverlayPSBlobSPIRV, InspectorOverlayPSBlobSPIRVSize,
                               InspectorOverlayPSBlobDXIL, InspectorOverlayPSBlobDXILSize, "PSMain");
    // Leaving here keeps `pipelineLayout` null, so `canDraw` is false and `render` returns before
    // it uses any of it.
    if (vertexShader == nullptr || pixelShader == nullptr) {
        return;
    }

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter::LINEAR;
    samplerDesc.magFilter = RenderFilter::LINEAR;
    samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
    samplerDesc.addressU = RenderTextureAddressMode::CLAMP;
    samplerDesc.addressV = RenderTextureAddressMode::CLAMP;
    samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    samplerDesc.maxLOD = 0.0f;
    // Unused with comparison off, but the API wants valid values.
    samplerDesc.comparisonFunc = RenderComparisonFunction::NEVER;
    samplerDesc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
    samplerDesc.shaderVisibility = RenderShaderVisibility::PIXEL;
    sampler = device.createSampler(samplerDesc);

    // The range holds the address of this local pointer, so the local has to exist until the
    // layout is created below.
    const RenderSampler* immutableSampler = sampler.get();
    const RenderDescriptorRange samplerRange = {RenderDescriptorRangeType::SAMPLER, 1, 0, &immutableSampler};
    const RenderDescriptorSetDesc samplerSetDesc = {&samplerRange, 1, false, 0};
    samplerSet = device.createDescriptorSet(samplerSetDesc);

    const RenderPushConstantRange pushRange = {0, 0, 0, 4 * sizeof(float), RenderShaderStageFlag::VERTEX};
    // Position in this array is the set index: the texture is 0, the sampler 1.
    const RenderDescriptorSetDesc setDescs[] = {kTextureSetDesc, samplerSetDesc};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &pushRange;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = setDescs;
    layoutDesc.descriptorSetDescsCount = 2;
    layoutDesc.allowInputLayout = true;
    pipelineLayout = device.createPipelineLayout(layoutDesc);
}

InspectorRenderer::~InspectorRenderer() = default;

// Looks the format up in a short list and builds a pipeline on a miss. The result is stored even
// if null, so a format that failed is not tried again. The returned pointer stays good when the
// list grows, because the entries own their pipelines through `unique_ptr`.
const RenderPipeline* InspectorRenderer::pipelineFor(RenderFormat format) {
    for (const auto& [pipelineFormat, pipeline] : pipelines) {
        if (pipelineFormat == format) {
            return pipeline.get();
        }
    }
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, offsetof(ImDrawVert, pos)},
        {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 0, offsetof(ImDrawVert, uv)},
        {"COLOR", 0, 2, RenderFormat::R8G8B8A8_UNORM, 0, offsetof(ImDrawVert, col)},
    };
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = pipelineLayout.get();
    desc.vertexShader = vertexShader.get();
    desc.pixelShader = pixelShader.get();
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.renderTargetFormat[0] = format;
    desc.renderTargetCount = 1;
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    // Alpha uses ONE so that an opaque target stays opaque: 0.5 over 1 gives 0.5 + 1 * 0.5 = 1,
    // where SRC_ALPHA would give 0.75.
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = 0xF;
    desc.inputSlots = &kInputSlot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    pipelines.emplace_back(format, device.createGraphicsPipeline(desc));
    return pipelines.back().second.get();
}

// A larger buffer replaces the old one and its contents are lost, so callers must write everything
// again, as `render` does each time.
bool InspectorRenderer::reserve(std::unique_ptr<RenderBuffer>& buffer, std::uint64_t& capacity, std::uint64_t bytes,
                                RenderBufferFlags flags) {
    if (buffer != nullptr && capacity >= bytes) {
        return true;
    }
    std::uint64_t size = std::max(capacity, kMinimumBufferBytes);
    // For 200,000 bytes, 65,536 grows to 131,072 and then 262,144.
    while (size < bytes) {
        size *= 2;
    }
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = RenderHeapType::UPLOAD;
    desc.flags = flags;
    buffer = device.createBuffer(desc);
    // A failed creation records 0, so the next call starts again from the minimum size.
    capacity = buffer != nullptr ? size : 0;
    return buffer != nullptr;
}

// Copies the atlas through an upload buffer into a new texture and points the font set at it.
// False leaves `fontTexture` null, which makes the next `render` try again.
bool InspectorRenderer::uploadFont(RenderCommandList& list) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = static_cast<std::uint32_t>(width);
    textureDesc.height = static_cast<std::uint32_t>(height);
    textureDesc.depth = 1;
    textureDesc.mipLevels = 1;
    textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
    fontTexture = device.createTexture(textureDesc);

    const std::uint64_t rowBytes = std::uint64_t{textureDesc.width} * 4;
    // Rounds up to the next multiple of 256: a 500 pixel row is 2,000 bytes and gets a pitch of
    // 2,048, while 512 pixels fill 2,048 exactly.
    const std::uint64_t rowPitch = (rowBytes + kRowPitchAlignment - 1) / kRowPitchAlignment * kRowPitchAlignment;
    RenderBufferDesc uploadDesc;
    uploadDesc.size = rowPitch * textureDesc.height;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    fontUpload = device.createBuffer(uploadDesc);
    auto* bytes = static_cast<std::uint8_t*>(fontUpload->map());
    if (bytes == nullptr) {
        fontTexture.reset();
        fontUpload.reset();
        return false;
    }
    // Source rows are tightly packed and destination rows may be padded, so a single copy of the
    // whole image would shift the rows after the first.
    for (std::uint32_t row = 0; row < textureDesc.height; ++row) {
        std::memcpy(bytes + row * rowPitch, pixels + row * rowBytes, rowBytes);
    }
    fontUpload->unmap();

    // The copy closes the framebuffer's pass; the next draw opens it again over the image.
    const RenderTextureBarrier toCopy = {fontTexture.get(), RenderTextureLayout::COPY_DEST};
    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    // The footprint takes its row width in pixels, hence the pitch divided by the 4 bytes of a
    // pixel.
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(fontTexture.get(), 0),
                           RenderTextureCopyLocation::PlacedFootprint(fontUpload.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                      textureDesc.width, textureDesc.height, 1,
                                                                      static_cast<std::uint32_t>(rowPitch / 4), 0),
                           0, 0, 0, nullptr);
    // The draws that follow in this same list sample the texture, so it has to leave the copy
    // layout first.
    const RenderTextureBarrier toRead = {fontTexture.get(), RenderTextureLayout::SHADER_READ};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    fontSet.setTexture(0, fontTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    return true;
}

// Sets everything the draws share except the texture set and the scissor, which `render` sets as
// it walks the commands. It runs once before the draws and again whenever a command asks for a
// reset.
void InspectorRenderer::setRenderState(const ImDrawData& data, RenderCommandList& list, const RenderPipeline& pipeline,
                                       std::uint32_t framebufferWidth, std::uint32_t framebufferHeight) {
    list.setPipeline(&pipeline);
    list.setGraphicsPipelineLayout(pipelineLayout.get());
    list.setGraphicsDescriptorSet(samplerSet.get(), 1);
    const RenderViewport viewport = {
        0.0f, 0.0f, static_cast<float>(framebufferWidth), static_cast<float>(framebufferHeight), 0.0f, 1.0f};
    list.setViewports(&viewport, 1);
    // Sized by this frame's vertices, since the buffer may be larger and hold older data past
    // them.
    const RenderVertexBufferView vertexView = {
        {vertexBuffer.get(), 0}, static_cast<std::uint32_t>(std::uint64_t{sizeof(ImDrawVert)} * data.TotalVtxCount)};
    list.setVertexBuffers(0, &vertexView, 1, &kInputSlot);
    const RenderIndexBufferView indexView = {
        {indexBuffer.get(), 0},
        static_cast<std::uint32_t>(std::uint64_t{sizeof(ImDrawIdx)} * data.TotalIdxCount),
        sizeof(ImDrawIdx) == 2 ? RenderFormat::R16_UINT : RenderFormat::R32_UINT};
    list.setIndexBuffer(&indexView);
    // Window pixels to clip space, with y pointing down the window.
    const float scaleX = 2.0f / data.DisplaySize.x;
    const float scaleY = -2.0f / data.DisplaySize.y;
    // With an 800 wide display at x 100, the scale is 0.0025 and the offset -1.25: x 100 gives -1
    // and x 900 gives 1. For y the top gives 1 and the bottom -1.
    const float constants[4] = {scaleX, scaleY, -1.0f - data.DisplayPos.x * scaleX, 1.0f - data.DisplayPos.y * scaleY};
    list.setGraphicsPushConstants(0, constants);
}

void InspectorRenderer::render(const ImDrawData& data, RenderCommandList& list, RenderFormat targetFormat) {
    const float width = data.DisplaySize.x * data.FramebufferScale.x;
    const float height = data.DisplaySize.y * data.FramebufferScale.y;
    // The negated comparisons also turn away NaN sizes; a display of size 0 stops here as well.
    if (!canDraw() || data.CmdListsCount == 0 || data.TotalVtxCount == 0 || data.TotalIdxCount == 0 ||
        !(width >= 1.0f) || !(height >= 1.0f)) {
        return;
    }
    const auto framebufferWidth = static_cast<std::uint32_t>(width);
    const auto framebufferHeight = static_cast<std::uint32_t>(height);

    if (fontTexture == nullptr) {
        if (!uploadFont(list)) {
            return;
        }
    } else {
        // The list that copied the atlas has completed: the present step waits for every list.
        fontUpload.reset();
    }
    const RenderPipeline* pipeline = pipelineFor(targetFormat);
    if (pipeline == nullptr) {
        return;
    }

    const std::uint64_t vertexBytes = std::uint64_t{sizeof(ImDrawVert)} * data.TotalVtxCount;
    const std::uint64_t indexBytes = std::uint64_t{sizeof(ImDrawIdx)} * data.TotalIdxCount;
    if (!reserve(vertexBuffer, vertexCapacity, vertexBytes, RenderBufferFlag::VERTEX) ||
        !reserve(indexBuffer, indexCapacity, indexBytes, RenderBufferFlag::INDEX)) {
        return;
    }
    auto* vertices = static_cast<std::uint8_t*>(vertexBuffer->map());
    auto* indices = static_cast<std::uint8_t*>(indexBuffer->map());
    if (vertices == nullptr || indices == nullptr) {
        if (vertices != nullptr) {
            vertexBuffer->unmap();
        }
        if (indices != nullptr) {
            indexBuffer->unmap();
        }
        return;
    }
    // Lists go end to end in the same order as the drawing loop below walks them; its running
    // starts depend on that.
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& drawList = *data.CmdLists[n];
        const std::size_t listVertexBytes = sizeof(ImDrawVert) * static_cast<std::size_t>(drawList.VtxBuffer.Size);
        const std::size_t listIndexBytes = sizeof(ImDrawIdx) * static_cast<std::size_t>(drawList.IdxBuffer.Size);
        std::memcpy(vertices, drawList.VtxBuffer.Data, listVertexBytes);
        std::memcpy(indices, drawList.IdxBuffer.Data, listIndexBytes);
        vertices += listVertexBytes;
        indices += listIndexBytes;
    }
    vertexBuffer->unmap();
    indexBuffer->unmap();

    setRenderState(data, list, *pipeline, framebufferWidth, framebufferHeight);
    const RenderDescriptorSet* boundSet = nullptr;
    std::uint32_t listVertexStart = 0;
    std::uint32_t listIndexStart = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& drawList = *data.CmdLists[n];
        for (const ImDrawCmd& command : drawList.CmdBuffer) {
            if (command.UserCallback != nullptr) {
                // ImGui's reset marker is a special value and not a real function, so it must be
                // told apart before any call.
                if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                    setRenderState(data, list, *pipeline, framebufferWidth, framebufferHeight);
                    // Forces the next draw to bind its texture set again after the layout was set
                    // anew.
                    boundSet = nullptr;
                } else {
                    command.UserCallback(&drawList, &command);
                }
                continue;
            }
            // The clip rectangle in framebuffer pixels, inside the framebuffer.
            const float left = (command.ClipRect.x - data.DisplayPos.x) * data.FramebufferScale.x;
            const float top = (command.ClipRect.y - data.DisplayPos.y) * data.FramebufferScale.y;
            const float right = (command.ClipRect.z - data.DisplayPos.x) * data.FramebufferScale.x;
            const float bottom = (command.ClipRect.w - data.DisplayPos.y) * data.FramebufferScale.y;
            // Clip edges may lie outside the display: with a scale of 2 and an 800 pixel wide
            // framebuffer, edges at -5 and 500 become 0 and 800.
            const RenderRect scissor = {static_cast<std::int32_t>(std::clamp(left, 0.0f, width)),
                                        static_cast<std::int32_t>(std::clamp(top, 0.0f, height)),
                                        static_cast<std::int32_t>(std::clamp(right, 0.0f, width)),
                                        static_cast<std::int32_t>(std::clamp(bottom, 0.0f, height))};
            if (scissor.right <= scissor.left || scissor.bottom <= scissor.top || command.ElemCount == 0) {
                continue;
            }
            auto* set = static_cast<RenderDescriptorSet*>(command.TextureId);
            if (set == nullptr) {
                set = &fontSet;
            }
            if (set != boundSet) {
                list.setGraphicsDescriptorSet(set, 0);
                boundSet = set;
            }
            list.setScissors(&scissor, 1);
            // Indices count from the start of their own list. After a first list of 100 vertices
            // and 300 indices, a command with `IdxOffset` 6 and `VtxOffset` 0 starts at index 306
            // with base vertex 100.
            list.drawIndexedInstanced(command.ElemCount, 1, listIndexStart + command.IdxOffset,
                                      static_cast<std::int32_t>(listVertexStart + command.VtxOffset), 0);
        }
        // Moves on by the whole list, whether or not its commands were skipped.
        listVertexStart += static_cast<std::uint32_t>(drawList.VtxBuffer.Size);
        listIndexStart += static_cast<std::uint32_t>(drawList.IdxBuffer.Size);
    }
}

} // namespace Vaelo
