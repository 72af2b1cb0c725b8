// Building the raster commands of one framebuffer pair.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vaelo/color_conversions.h"
#include "vaelo/framebuffer_renderer.h"
#include "vaelo/raster_shader.h"
#include "vaelo/raster_shader_uber.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_cache.h"
#include "vaelo/workload.h"

namespace Vaelo {

namespace {

// Turns the draw calls of one framebuffer pair into raster commands that can be replayed later
// without walking the draw calls again. Preparation takes a pooled pair entry, refreshes its
// constants and descriptor sets, points the renderer's vertex and index views at the workload's
// buffers, and then visits projections and their calls in order. Fills become clears, a vertex
// depth test becomes a test command followed by draws from the tested index buffer, and other
// calls become draws with a viewport, scissor and pipeline. Commands and render indices go to
// lists shared between pairs, and the pair keeps a group of positions into the command list.
constexpr std::uint32_t omLPrimitiveDepth = 1u << 2;
constexpr std::uint32_t omLDepthCompare = 1u << 4;
constexpr std::uint32_t commandsDepthUpdateBit = 1u << 5;
constexpr std::uint32_t omLCoverageAdd = 1u << 8;

RenderColor toColor(const std::array<float, 4>& c) {
    return {c[0], c[1], c[2], c[3]};
}

// View sizes are 32-bit, so a larger byte count saturates at UINT32_MAX instead of wrapping round
// to a small size.
std::uint32_t toViewSize(std::uint64_t bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
}

// Rectangles that do not overlap would give crossed edges here, with left beyond right for
// example, so an empty result is normalised to the default rectangle.
RenderRect intersect(const RenderRect& a, const RenderRect& b) {
    RenderRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
    return isEmptyRect(r) ? RenderRect{} : r;
}

// The pipeline of a draw: its specialized shader once built, else the ubershader's for the
// fixed-function depth and coverage state of its other-mode words. A specialized shader without
// a pipeline counts as absent.
const RenderPipeline* drawPipeline(ShaderCache* cache, RasterShaderUber* uber, const ShaderDescription& description,
                                   bool ubershadersOnly) {
    if (cache != nullptr && !ubershadersOnly) {
        const RasterShader* shader = cache->getSpecializedShader(description);
        if (shader != nullptr && shader->pipeline != nullptr) {
            return shader->pipeline.get();
        }
    }
    // Without an ubershader the result is null. The draw is still recorded, and playback skips it
    // when it finds no pipeline.
    if (uber == nullptr) {
        return nullptr;
    }
    const std::uint32_t omL = description.omL;
    // Bits 20 and 21 of the high word hold the cycle type, and the value 2 turns off both depth
    // compare and depth update. Compare is also off when bits 10 and 11 of the low word are both
    // set, the same case in which playback switches the depth target to read-only.
    const bool copy = ((description.omH >> 20) & 3) == 2;
    const bool zCmp = !copy && (omL & omLDepthCompare) != 0 && ((omL >> 10) & 3) != 3;
    const bool zUpd = !copy && (omL & commandsDepthUpdateBit) != 0;
    const bool cvgAdd = (omL & omLCoverageAdd) != 0;
    return uber->getPipeline(zCmp, zUpd, cvgAdd);
}

} // namespace

// Must run before the pair is recorded, and takes the next entry in the pool by raising pairCount.
// The stream views, pipeline layout and noise pipelines are members of the renderer, so a later
// call replaces what earlier pairs will be played with. Commands and render indices are appended
// here and not cleared.
void FramebufferRenderer::prepareFramebufferPair(const FramebufferPairInput& input) {
    RenderDevice* dev = input.worker != nullptr ? input.worker->device : device;
    pairCount++;
    // Entries beyond the current count are kept and reused, so buffers and descriptor sets are
    // created only when the pool has to grow. Without a device the entry gets no constant buffer,
    // and the code below checks for that.
    while (pairs.size() < pairCount) {
        FramebufferRendererPair entry;
        if (dev != nullptr) {
            RenderBufferDesc desc;
            // The copy further down writes sizeof(FramebufferParams) bytes into this buffer, so
            // that struct must not outgrow 256 bytes.
            desc.size = 256;
            desc.heapType = RenderHeapType::UPLOAD;
            desc.flags = RenderBufferFlag::CONSTANT;
            entry.paramsBuffer = dev->createBuffer(desc);
        }
        entry.backgroundDepthSet = std::make_unique<FramebufferDescriptorSet>(dev);
        entry.dummyDepthSet = std::make_unique<FramebufferDescriptorSet>(dev);
        pairs.push_back(std::move(entry));
    }
    // This reference is taken after the growth loop because push_back may reallocate the vector
    // and leave an earlier reference dangling.
    FramebufferRendererPair& p = pairs[pairCount - 1];
    // The pair's one group keeps its memory from the last workload.
    std::vector<std::uint32_t> list;
    if (!p.commandGroups.empty()) {
        list = std::move(p.commandGroups.front());
        list.clear();
    }
    p.commandGroups.clear();
    p.groupOrder.clear();
    p.targets = input.targets;

    const float2 S = input.resolutionScale;
    if (p.paramsBuffer != nullptr) {
        FramebufferParams params;
        // The shader gets the resolution in unscaled pixels: a target 1280 wide at a horizontal
        // scale of 4 is passed as 320. Both scale factors must therefore be nonzero.
        params.resolution[0] = float(input.targetWidth) / S.x;
        params.resolution[1] = float(input.targetHeight) / S.y;
        params.resolutionScale[0] = S.x;
        params.resolutionScale[1] = S.y;
        params.horizontalMisalignment = input.horizontalMisalignment;
        if (void* mapped = p.paramsBuffer->map()) {
            std::memcpy(mapped, &params, sizeof(params));
            p.paramsBuffer->unmap();
        }
    }

    // Set 3 of the pair: its constants, the background colour, and the background depth (the
    // pair's own depth target, or the dummy while the depth target is written).
    const RenderTarget* colorTarget = input.targets != nullptr ? input.targets->colorTarget : nullptr;
    const RenderTarget* depthTarget = input.targets != nullptr ? input.targets->depthTarget : nullptr;
    // A pair without a colour target binds the dummy texture, so the background slot still has
    // something to refer to.
    const RenderTexture* background = colorTarget != nullptr ? colorTarget->sampledTexture() : colorDummy.get();
    const RenderTextureView* backgroundView =
        colorTarget != nullptr ? colorTarget->sampledTextureView() : colorDummyView.get();
    // Fills one of the pair's two depth variants of set 3. They share the constants and the
    // background colour and differ only in the depth texture, so playback can change depth mode by
    // binding the other set instead of rewriting descriptors.
    const auto writeSet = [&](FramebufferDescriptorSet* set, const RenderTexture* depth,
                              const RenderTextureView* depthView) {
        if (set == nullptr || set->descriptorSet == nullptr) {
            return;
        }
        RenderDescriptorSet& descriptors = *set->descriptorSet;
        if (p.paramsBuffer != nullptr) {
            descriptors.setBuffer(set->FbParams, p.paramsBuffer.get(), sizeof(FramebufferParams), nullptr, nullptr);
        }
        if (background != nullptr) {
            descriptors.setTexture(set->gBackgroundColor, background, RenderTextureLayout::SHADER_READ, backgroundView);
        }
        if (depth != nullptr) {
            descriptors.setTexture(set->gBackgroundDepth, depth, RenderTextureLayout::DEPTH_READ, depthView);
        }
    };
    writeSet(p.backgroundDepthSet.get(), depthTarget != nullptr ? depthTarget->texture.get() : depthDummy.get(),
             depthTarget != nullptr ? depthTarget->textureView.get() : depthDummyView.get());
    writeSet(p.dummyDepthSet.get(), depthDummy.get(), depthDummyView.get());

    RasterShaderUber* uber = input.shaderCache != nullptr ? input.shaderCache->getUbershader() : nullptr;
    // A missing ubershader leaves the layout null, and playback then skips the draws of the pair,
    // including those that have a specialized pipeline.
    pipelineLayout = uber != nullptr ? uber->pipelineLayout.get() : nullptr;
    noiseAddPipeline = uber != nullptr ? uber->postBlendDitherNoiseAddPipeline.get() : nullptr;
    noiseSubPipeline = uber != nullptr ? uber->postBlendDitherNoiseSubPipeline.get() : nullptr;
    noiseSubNegativePipeline = uber != nullptr ? uber->postBlendDitherNoiseSubNegativePipeline.get() : nullptr;

    // The index is checked against both the stored count and the vector's size. Returning here
    // leaves the pair with usable descriptor sets but no command group, so playback finds nothing
    // to draw.
    if (input.workload == nullptr || input.pairIndex >= input.workload->pairCount ||
        input.pairIndex >= input.workload->pairs.size()) {
        return;
    }
    const Workload& workload = *input.workload;
    const DrawData& data = workload.drawData;

    // The workload's vertex and index streams.
    const std::uint64_t V = data.worldIndices.size();
    const std::uint64_t R = data.rawPositions.size() * sizeof(float4) / 16;
    const RSPOutputs& rsp = workload.rspOutputs;
    processedVertexViews = {{{{rsp[ScreenPositionsOutput].buffer.get(), 0}, toViewSize(V * 16)},
                             {{rsp[TexcoordsOutput].buffer.get(), 0}, toViewSize(V * 8)},
                             {{rsp[ColorsOutput].buffer.get(), 0}, toViewSize(V * 16)}}};
    rawVertexViews = {{{{workload.gpuBuffers[RawPositionsBuffer].gpuBuffer.get(), 0}, toViewSize(R * 16)},
                       {{workload.gpuBuffers[RawTexcoordsBuffer].gpuBuffer.get(), 0}, toViewSize(R * 8)},
                       {{workload.gpuBuffers[RawColorsBuffer].gpuBuffer.get(), 0}, toViewSize(R * 16)}}};
    faceIndexView = {{workload.gpuBuffers[FaceIndicesBuffer].gpuBuffer.get(), 0},
                     toViewSize(data.faceIndices.size() * sizeof(std::uint32_t) / 4 * 4),
                     RenderFormat::R32_UINT};
    testedIndexBuffer = rsp[TestedFaceIndicesOutput].buffer.get();
    // The view spans the buffer's whole capacity because the number of tested indices is not known
    // until the draw calls below have been walked.
    testedIndexView = {
        {testedIndexBuffer, 0}, toViewSize(rsp[TestedFaceIndicesOutput].capacity), RenderFormat::R32_UINT};

    const FramebufferPair& pair = workload.pairs[input.pairIndex];
    const FixedRect& scissorUnion = pair.scissorUnion;
    const RasterGeometry geometry = {S, input.nativeWidth, input.extendedAspectWeight};
    const float m = aspectFactor(scissorUnion, input.nativeAspectRatio, input.targetAspectRatio);
    const float W = float(input.nativeWidth);
    // v is the full scaled width, u is the width the native picture takes when scaled by the
    // vertical factor, and a0 is the margin that centres u inside v. With a native width of 320
    // and scales of 4 and 3, v is 1280, u is 960 and a0 is 160.
    const float v = S.x * W;
    const float u = S.y * W;
    const float a0 = 0.5f * v - 0.5f * u;
    const float h = float(input.targetHeight);
    const bool hasColor = colorTarget != nullptr;
    const auto misalignment = static_cast<std::int32_t>(input.horizontalMisalignment);

    // Position in the command list of the open vertex test, or -1 when none is open. It is signed
    // and 64 bits wide so that -1 cannot clash with a 32-bit index.
    std::int64_t testCommand = -1;
    std::uint32_t testedCount = 0;
    std::uint32_t emitted = 0;
    // The limit applies to the calls of this pair and is checked in both loops, so reaching it
    // inside a projection also stops the ones after it. Calls that record an empty command count
    // towards it too.
    for (std::uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size() && emitted < input.drawCallLimit;
         j++) {
        const Projection& projection = pair.projections[j];
        // A transform index beyond the recorded origins is treated as having no origin, which
        // keeps the call eligible for the full-width viewport below.
        const std::uint16_t origin = projection.transformIndex < data.viewportOrigins.size()
                                         ? data.viewportOrigins[projection.transformIndex]
                                         : DrawCall::noOrigin;
        const bool transformed = projection.usesTransforms();
        for (std::uint32_t c = 0;
             c < projection.drawCallCount && c < projection.drawCalls.size() && emitted < input.drawCallLimit; c++) {
            const DrawCall& call = projection.drawCalls[c];
            // One render index is added for each command, and playback passes the command's
            // position to the shader as renderIndex. The two lists must therefore grow in step and
            // be cleared together.
            renderIndices.push_back(
                {call.instanceIndex, call.faceIndicesStart, call.rdpTileIndex, call.rdpTileCount, call.highlightColor});
            RasterCommand command;
            const auto index = static_cast<std::uint32_t>(commands.size());

            // The fill test comes first, so a fill inside an open vertex test becomes a clear and
            // leaves the test open.
            if (call.cycleType() == DrawCall::cycleFill) {
                command.type = RasterCommand::Clear;
                if (call.highlightColor != 0) {
                    command.clearColor = toColor(unpackRGBA8(call.highlightColor));
                } else if (hasColor) {
                    // A colorSize of 3 reads the fill colour as four 8-bit channels. Other sizes
                    // use its low 16 bits as a 5551 colour.
                    command.clearColor =
                        toColor(pair.colorSize == 3 ? unpackRGBA8(call.fillColor)
                                                    : unpackRGBA5551(static_cast<std::uint16_t>(call.fillColor)));
                } else {
                    command.clearDepth = decodeDepthValue(static_cast<std::uint16_t>(call.fillColor));
                }
                const FixedRect r = fixLowerRight(call.rect, scissorUnion, input.fixRectLR);
                // A fill that reaches both sides of the scissor union is stretched across the
                // target, with factor 1 and no misalignment. With a union from 0 to 1280, a fill
                // from 0 to 1280 qualifies, while one from 4 to 1280 keeps the aspect factor m.
                const bool full = r.ulx <= scissorUnion.ulx && r.lrx >= scissorUnion.lrx;
                const float A = full ? 1.0f : m;
                const std::int32_t offset = full ? 0 : misalignment;
                RenderRect rect = scissorRect(r, A, offset, call.rectLeftOrigin, call.rectRightOrigin, geometry);
                // The RDP clips a fill to its scissor.
                if (!call.scissor.isNull()) {
                    // The scissor is converted with the same factor and offset as the fill, since
                    // otherwise edges that coincide in the draw call would separate in target
                    // pixels.
                    rect = intersect(rect, scissorRect(call.scissor, A, offset, call.scissorLeftOrigin,
                                                       call.scissorRightOrigin, geometry));
                }
                command.clearRect = clampToTarget(rect, input.targetWidth, input.targetHeight);
            } else if (call.vertexTestZMode == DrawCall::vertexTestEnd) {
                // The end of a test draws nothing but still records a command, which keeps
                // commands and render indices paired. Later draws go back to the untested face
                // indices.
                command.type = RasterCommand::None;
                testCommand = -1;
            } else if (call.vertexTestZMode == DrawCall::vertexTestBegin) {
                command.type = RasterCommand::VertexTestZ;
                command.testZ.resolutionScale[0] = S.x;
                command.testZ.resolutionScale[1] = S.y;
                command.testZ.vertexIndex = call.vertexTestZIndex;
                // The source range starts three indices, one triangle, after the start of the call
                // that opens the test. The index count begins at zero and is raised by the draws
                // that follow, so it is final only once the walk is over.
                command.testZ.srcIndexStart = call.faceIndicesStart + 3;
                command.testZ.dstIndexStart = testedCount;
                command.testZ.indexCount = 0;
                testCommand = index;
            } else {
                const ShaderDescription& description = call.shaderDescription;
                command.description = description;
                command.pipeline = drawPipeline(input.shaderCache, uber, description, input.ubershadersOnly);
                command.triangleCount = call.triangleCount;
                // The flag is set on any draw inside an open test, but playback uses it only to
                // choose the index buffer of processed draws.
                command.flags = testCommand >= 0 ? RasterCommand::FlagTestedIndices : 0;
                float A = m;
                float offset = 0.0f;
                if (transformed) {
                    command.type = RasterCommand::DrawProcessed;
                    // Inside a test the draw reads from the tested buffer, at the point where the
                    // previous tested draws ended. The value must be read before testedCount is
                    // advanced below.
                    command.start = testCommand < 0 ? call.faceIndicesStart : testedCount;
                    const bool spans = call.scissor.ulx <= scissorUnion.ulx && call.scissor.lrx >= scissorUnion.lrx;
                    // The full-width viewport needs a call with no origin that is either
                    // orthographic or has a scissor spanning the union. Otherwise the viewport is
                    // u wide and its left edge depends on the margin a0 and the origin.
                    const bool full =
                        origin >= DrawCall::noOrigin && (projection.type == Projection::Orthographic || spans);
                    if (full) {
                        command.viewport = {0.0f, 0.0f, v, h, 0.0f, 1.0f};
                        A = 1.0f;
                    } else {
                        command.viewport = {
                            originOffset(0.0f, a0, input.extendedAspectWeight, origin), 0.0f, u, h, 0.0f, 1.0f};
                    }
                    if ((description.omL & omLPrimitiveDepth) != 0) {
                        // Equal minimum and maximum depths make the viewport map every vertex to
                        // this one value: with primDepth 0.25 the whole draw lands at 0.25. The
                        // clamp keeps it in the range a viewport accepts.
                        const float depth = std::clamp(call.primDepth, 0.0f, 1.0f);
                        command.viewport.minDepth = depth;
                        command.viewport.maxDepth = depth;
                    }
                } else if (projection.type == Projection::Triangle) {
                    command.type = RasterCommand::DrawScreenTriangles;
                    command.start = call.rawVertexStart;
                    // These triangles use the raw vertex stream and a viewport over the whole
                    // target. The aspect factor m reaches them through the scissor alone.
                    command.viewport = {0.0f, 0.0f, v, h, 0.0f, 1.0f};
                } else {
                    command.type = RasterCommand::DrawRectangle;
                    command.start = call.rawVertexStart;
                    const FixedRect r = fixLowerRight(call.rect, scissorUnion, input.fixRectLR);
                    bool fromFramebuffer = false;
                    for (std::uint32_t t = 0; t < call.rdpTileCount; t++) {
                        // The sum is done in 64 bits so that a large tile index cannot wrap round
                        // and pass the bounds check.
                        const std::uint64_t k = std::uint64_t{call.rdpTileIndex} + t;
                        fromFramebuffer |= k < data.tileRequests.size() && data.tileRequests[k].usesFramebufferCopy;
                    }
                    // One tile that uses a framebuffer copy is enough to stretch the rectangle
                    // over the full width, whatever its edges or origins. Without one, both edges
                    // must have no origin and the rectangle must span the scissor union.
                    const bool full = fromFramebuffer || (call.rectLeftOrigin >= DrawCall::noOrigin &&
                                                          call.rectRightOrigin >= DrawCall::noOrigin &&
                                                          r.ulx <= scissorUnion.ulx && r.lrx >= scissorUnion.lrx);
                    A = full ? 1.0f : m;
                    offset = full ? 0.0f : input.horizontalMisalignment;
                    command.viewport = rectViewport(r, A, offset, call.rectLeftOrigin, call.rectRightOrigin, geometry);
                    if (input.postBlendNoise) {
                        const bool noiseDither = ((description.omH >> 6) & 3) == 2;
                        const bool noDepth = (description.omL & (omLDepthCompare | commandsDepthUpdateBit)) == 0;
                        // The noise passes need the dither field at bits 6 and 7 to be 2, and
                        // neither depth compare nor depth update. The negative flag selects a
                        // variant and has no effect in playback unless the noise flag is set as
                        // well.
                        if (noiseDither && noDepth) {
                            command.flags |= RasterCommand::FlagNoise;
                        }
                        if (input.postBlendNoiseNegative) {
                            command.flags |= RasterCommand::FlagNoiseNegative;
                        }
                    }
                }
                // The cast drops any fraction of the misalignment, so the scissor moves by whole
                // pixels while the viewport keeps the exact offset.
                const std::int32_t scissorOffset =
                    projection.type == Projection::Rectangle ? static_cast<std::int32_t>(offset) : 0;
                command.scissor = clampToTarget(scissorRect(call.scissor, A, scissorOffset, call.scissorLeftOrigin,
                                                            call.scissorRightOrigin, geometry),
                                                input.targetWidth, input.targetHeight);
                if (transformed && testCommand >= 0) {
                    // The open test must cover the indices its draws will read. If tested draws of
                    // 10 and 4 triangles follow a test that starts at 0, they begin at 0 and 30
                    // and the test's indexCount ends at 42.
                    commands[static_cast<std::size_t>(testCommand)].testZ.indexCount += 3 * call.triangleCount;
                    testedCount += 3 * call.triangleCount;
                }
            }
            // The group stores positions rather than pointers, because the command list may
            // reallocate as it grows.
            list.push_back(index);
            commands.push_back(command);
            emitted++;
        }
    }
    if (!list.empty()) {
        p.groupOrder.push_back(static_cast<std::uint32_t>(p.commandGroups.size()));
        p.commandGroups.push_back(std::move(list));
    }
}

} // namespace Vaelo
