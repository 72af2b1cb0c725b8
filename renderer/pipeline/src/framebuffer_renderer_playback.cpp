// Playing the raster commands of one prepared pair into its render targets.

#include <cmath>
#include <cstring>

#include "platform/thread_exit.h"
#include "vaelo/framebuffer_renderer.h"
#include "vaelo/raster_pipeline.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"

namespace Vaelo {

namespace {

// Replays a prepared pair's commands into a worker's command list. The targets are first moved to
// writable layouts, then each group starts from a known state and its commands become draws,
// clears or compute dispatches. A small state object remembers what was last bound, so unchanged
// viewports, scissors and pipelines are not set again. It also tracks whether the depth target is
// writable or read-only, which decides the layout, the framebuffer and the descriptor set bound at
// slot 3. The pair must have been prepared first, because playback reads the commands and views
// that preparation left in the renderer.
constexpr std::uint32_t playbackDepthUpdateBit = 1u << 5;

// The comparison is exact, so even a tiny difference sets the viewport again. Depth limits are
// included because draws with primitive depth may differ in nothing else.
bool sameViewport(const RenderViewport& a, const RenderViewport& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.minDepth == b.minDepth &&
           a.maxDepth == b.maxDepth;
}

bool sameRect(const RenderRect& a, const RenderRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The check for a positive size lets infinity through and does not look at the position or depth
// limits, so all six values are tested here.
bool finiteViewport(const RenderViewport& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.width) && std::isfinite(v.height) &&
           std::isfinite(v.minDepth) && std::isfinite(v.maxDepth);
}

// What one pair's playback keeps between commands.
struct PlaybackState {
    // 0: depth writable, 1: depth read-only.
    std::uint32_t depthMode = 0;
    std::uint32_t lastType = 0;
    std::uint32_t lastIndexMode = 0;
    RenderViewport viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    RenderRect scissor = {};
    const RenderPipeline* pipeline = nullptr;
    RasterParams constants;

    // Makes the next draw set its state again. The zero viewport, empty scissor and null pipeline
    // cannot match a real draw, because draws with such values are skipped before the comparison.
    // The depth mode is left alone, since it mirrors the depth texture's actual layout and
    // forgetting it would cause wrong barriers.
    void resetCache() {
        lastType = 0;
        lastIndexMode = 0;
        viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        scissor = {};
        pipeline = nullptr;
    }
};

} // namespace

void FramebufferRenderer::recordFramebufferPair(RenderWorker* worker, std::uint32_t pairNumber) {
    if (pairNumber >= pairCount || pairNumber >= pairs.size()) {
        return;
    }
    const FramebufferRendererPair& p = pairs[pairNumber];
    // A depth target is required even for a pair that draws only colour, since its size and layout
    // are used throughout. The colour target may be absent.
    if (p.targets == nullptr || p.targets->depthTarget == nullptr || p.targets->framebuffer == nullptr) {
        return;
    }
    RenderTarget* colorTarget = p.targets->colorTarget;
    RenderTarget* depthTarget = p.targets->depthTarget;
    RenderCommandList& list = *worker->commandList;

    // One barrier call for the pair's targets; the scratch list lives as long as the thread.
    struct PairBarriers;
    auto& barriers = platform::thread_object<std::vector<RenderTextureBarrier>, PairBarriers>();
    barriers.clear();
    if (colorTarget != nullptr && colorTarget->texture != nullptr) {
        barriers.push_back({colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    if (depthTarget->texture != nullptr) {
        // The depth target starts out writable, which agrees with the depthMode of 0 in the new
        // playback state.
        barriers.push_back({depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE});
    }
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(),
                  static_cast<std::uint32_t>(barriers.size()));

    PlaybackState state;
    list.setFramebuffer(p.targets->framebuffer.get());

    // While depth is read-only the shaders can sample the pair's own depth. While it is writable
    // they get the dummy, so the texture is not sampled and written at once.
    const auto depthSet = [&](std::uint32_t mode) {
        const FramebufferDescriptorSet* set = mode == 1 ? p.backgroundDepthSet.get() : p.dummyDepthSet.get();
        return set != nullptr ? set->descriptorSet.get() : nullptr;
    };
    // Changes the layout and the framebuffer together and returns true only if the mode changed.
    // The caller must then bind slot 3 again, because that set depends on the mode.
    const auto setDepthMode = [&](std::uint32_t wanted) {
        if (wanted == state.depthMode) {
            return false;
        }
        const RenderTextureBarrier barrier = {depthTarget->texture.get(), wanted == 0
                                                                              ? RenderTextureLayout::DEPTH_WRITE
                                                                              : RenderTextureLayout::DEPTH_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        // Without a framebuffer made for read-only depth, the normal one stays in use and only the
        // texture layout changes.
        const RenderFramebuffer* framebuffer = wanted == 0 || p.targets->readOnlyDepthFramebuffer == nullptr
                                                   ? p.targets->framebuffer.get()
                                                   : p.targets->readOnlyDepthFramebuffer.get();
        list.setFramebuffer(framebuffer);
        state.depthMode = wanted;
        return true;
    };
    const auto bindGraphicsState = [&](bool always) {
        if ((colorTarget == nullptr && !always) || pipelineLayout == nullptr) {
            return;
        }
        // The layout has to be set before the descriptor sets that are bound against it. Slot 3
        // follows the current depth mode, so any mode change must come before this call.
        list.setGraphicsPipelineLayout(pipelineLayout);
        if (rasterSet != nullptr) {
            list.setGraphicsDescriptorSet(rasterSet->descriptorSet.get(), 0);
        }
        if (textureSet != nullptr) {
            list.setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
        }
        if (tmemSet != nullptr) {
            list.setGraphicsDescriptorSet(tmemSet->descriptorSet.get(), 2);
        }
        list.setGraphicsDescriptorSet(depthSet(state.depthMode), 3);
    };
    const auto bindSet3 = [&] {
        if (pipelineLayout != nullptr) {
            list.setGraphicsDescriptorSet(depthSet(state.depthMode), 3);
        }
    };

    const float depthWidth = float(depthTarget->width);
    const float depthHeight = float(depthTarget->height);
    for (std::uint32_t g : p.groupOrder) {
        // A previous group may have ended with depth read-only. Going back to writable before
        // binding makes slot 3 start with the dummy depth set.
        setDepthMode(0);
        bindGraphicsState(false);
        state.resetCache();
        for (std::uint32_t k : p.commandGroups[g]) {
            const RasterCommand& command = commands[k];
            switch (command.type) {
            case RasterCommand::DrawProcessed:
            case RasterCommand::DrawScreenTriangles:
            case RasterCommand::DrawRectangle: {
                const std::uint32_t indexMode = command.flags & RasterCommand::FlagTestedIndices;
                // Processed draws also depend on the index mode, as they may read either the
                // tested or the original face indices. Raw draws use no index buffer, so a change
                // of the flag does not matter to them.
                if (command.type != state.lastType ||
                    (command.type == RasterCommand::DrawProcessed && indexMode != state.lastIndexMode)) {
                    if (command.type == RasterCommand::DrawProcessed) {
                        list.setVertexBuffers(0, processedVertexViews.data(), VertexStreamCount, RasterInputSlots);
                        list.setIndexBuffer(indexMode != 0 ? &testedIndexView : &faceIndexView);
                        state.lastIndexMode = indexMode;
                    } else {
                        list.setVertexBuffers(0, rawVertexViews.data(), VertexStreamCount, RasterInputSlots);
                    }
                    state.lastType = command.type;
                }
                const RenderViewport& viewport = command.viewport;
                // A draw without area, with a viewport the command list cannot take, or without
                // a pipeline yet, draws nothing.
                if (!(viewport.width > 0.0f) || !(viewport.height > 0.0f) || !finiteViewport(viewport) ||
                    isEmptyRect(command.scissor) || command.pipeline == nullptr || pipelineLayout == nullptr) {
                    break;
                }
                const std::uint32_t omL = command.description.omL;
                // When bits 10 and 11 are both set, the draw needs depth read-only so that it can
                // be sampled. A draw that updates depth needs it writable. One that does neither
                // keeps the current mode, which saves a barrier and a framebuffer change.
                if (((omL >> 10) & 3) == 3) {
                    if (setDepthMode(1)) {
                        bindSet3();
                    }
                } else if ((omL & playbackDepthUpdateBit) != 0) {
                    if (setDepthMode(0)) {
                        bindSet3();
                    }
                }
                if (!sameViewport(viewport, state.viewport)) {
                    // Clip space is 2 units wide, so half a pixel is 1 divided by the viewport's
                    // size: a 1280 by 960 viewport gives 1/1280 and -1/960. The values stay in the
                    // constants while the viewport is unchanged, so both must be updated together.
                    state.constants.halfPixelOffset[0] = 1.0f / viewport.width;
                    state.constants.halfPixelOffset[1] = -1.0f / viewport.height;
                    list.setViewports(&viewport, 1);
                    state.viewport = viewport;
                }
                if (!sameRect(command.scissor, state.scissor)) {
                    list.setScissors(&command.scissor, 1);
                    state.scissor = command.scissor;
                }
                if (command.pipeline != state.pipeline) {
                    list.setPipeline(command.pipeline);
                    state.pipeline = command.pipeline;
                }
                // The constants are pushed for every draw, because the index differs even when the
                // rest of the state is the same.
                state.constants.renderIndex = k;
                list.setGraphicsPushConstants(0, &state.constants);
                const auto draw = [&] {
                    if (command.type == RasterCommand::DrawProcessed) {
                        list.drawIndexedInstanced(3 * command.triangleCount, 1, command.start, 0, 0);
                    } else {
                        list.drawInstanced(3 * command.triangleCount, 1, command.start, 0);
                    }
                };
                draw();
                if ((command.flags & RasterCommand::FlagNoise) != 0) {
                    // A noise pass repeats the same geometry with another pipeline and leaves the
                    // vertex buffers, viewport and constants as they are. A pipeline that does not
                    // exist skips its pass.
                    const auto noisePass = [&](const RenderPipeline* pipeline) {
                        if (pipeline != nullptr) {
                            list.setPipeline(pipeline);
                            draw();
                        }
                    };
                    if ((command.flags & RasterCommand::FlagNoiseNegative) != 0) {
                        noisePass(noiseSubNegativePipeline);
                    } else {
                        noisePass(noiseAddPipeline);
                        noisePass(noiseSubPipeline);
                    }
                    // The noise passes may have replaced the draw's pipeline, so the cached one is
                    // forgotten. Otherwise a following draw with the same pipeline would run with
                    // a noise pipeline still bound.
                    state.pipeline = nullptr;
                }
                break;
            }
            case RasterCommand::Clear: {
                if (isEmptyRect(command.clearRect)) {
                    break;
                }
                const RenderRect& rect = command.clearRect;
                // A clear that covers the depth target exactly is issued without a rectangle. On a
                // 640 by 480 target, a rectangle from 0,0 to 640,480 counts as whole, while one
                // ending at 639 is passed as a single rectangle.
                const bool whole = rect.left == 0 && rect.top == 0 && float(rect.right) == depthWidth &&
                                   float(rect.bottom) == depthHeight;
                if (colorTarget != nullptr) {
                    list.clearColor(0, command.clearColor, whole ? nullptr : &rect, whole ? 0 : 1);
                } else {
                    list.clearDepth(true, command.clearDepth, whole ? nullptr : &rect, whole ? 0 : 1);
                }
                break;
            }
            case RasterCommand::VertexTestZ: {
                if (shaderLibrary == nullptr || testedIndexBuffer == nullptr || vertexTestZSet == nullptr) {
                    break;
                }
                // The test shader samples the depth target, so it must be read-only before the
                // dispatch.
                if (setDepthMode(1)) {
                    bindSet3();
                }
                // The tested index buffer is opened for compute writes here and changed to read
                // access after the dispatch, so the draws that follow wait for the finished
                // indices.
                RenderBufferBarrier bufferBarrier = {testedIndexBuffer, RenderBufferAccess::WRITE};
                list.barriers(RenderBarrierStage::COMPUTE, &bufferBarrier, 1, nullptr, 0);
                // The colour target's sample count picks the shader: 4 samples use the MS record,
                // while 1 sample or no colour target uses the plain one.
                const bool multisampled = colorTarget != nullptr && colorTarget->multisampling.sampleCount > 1;
                const ShaderRecord& record =
                    multisampled ? shaderLibrary->rspVertexTestZMS : shaderLibrary->rspVertexTestZ;
                list.setPipeline(record.pipeline.get());
                list.setComputePipelineLayout(record.pipelineLayout.get());
                list.setComputePushConstants(0, &command.testZ);
                list.setComputeDescriptorSet(vertexTestZSet->descriptorSet.get(), 0);
                list.setComputeDescriptorSet(depthSet(1), 1);
                list.dispatch(1, 1, 1);
                bufferBarrier.access = RenderBufferAccess::READ;
                list.barriers(RenderBarrierStage::GRAPHICS, &bufferBarrier, 1, nullptr, 0);
                // The compute pass replaced the bound pipeline, so the graphics layout and sets
                // are bound again, even without a colour target. Clearing the cache then makes the
                // next draw set its buffers, viewport, scissor and pipeline.
                bindGraphicsState(true);
                state.resetCache();
                break;
            }
            // The command recorded at the end of a vertex test arrives here and needs no work.
            default:
                break;
            }
        }
    }

    // Both targets are marked even if every command was skipped. The depth target needs no null
    // check, as the function returned early without one.
    if (colorTarget != nullptr) {
        colorTarget->markUnresolved();
    }
    depthTarget->markUnresolved();
}

} // namespace Vaelo
