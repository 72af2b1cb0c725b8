#include "vaelo/framebuffer_renderer.h"

#include <algorithm>

#include "vaelo/buffer_uploader.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/workload.h"

namespace Vaelo {

FramebufferRenderer::FramebufferRenderer(RenderDevice* device, const ShaderLibrary* library)
    : device(device), library(library), uploader(std::make_unique<BufferUploader>(device)) {}

FramebufferRenderer::~FramebufferRenderer() = default;

void FramebufferRenderer::resetForWorkload(RenderWorker*, bool viewUbershadersOn, float noiseStrength,
                                           const RenderMultisampling&) {
    viewUbershaders = viewUbershadersOn ? 1 : 0;
    ditherNoiseStrength = noiseStrength;
    commands.clear();
    activeUploaders.clear();
    pairCount = 0;
}

void FramebufferRenderer::updateTextureSlots(TextureCache*) {}

RenderColor FramebufferRenderer::fillColor(std::uint32_t word, std::uint8_t colorSize) {
    if (colorSize == 2) {
        // Two pixels per word; the first (even) pixel is the upper half.
        const std::uint32_t pixel = word >> 16;
        const auto channel = [pixel](std::uint32_t shift) { return static_cast<float>((pixel >> shift) & 31) / 31.0f; };
        return {channel(11), channel(6), channel(1), static_cast<float>(pixel & 1)};
    }
    if (colorSize == 3) {
        const auto channel = [word](std::uint32_t shift) { return static_cast<float>((word >> shift) & 255) / 255.0f; };
        return {channel(24), channel(16), channel(8), channel(0)};
    }
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

RenderRect FramebufferRenderer::scaledFillRect(const DrawCall& call, float2 scale, std::uint32_t targetWidth,
                                               std::uint32_t targetHeight) {
    // The RDP clips a fill to its scissor.
    const FixedRect clipped = call.scissor.isNull() ? call.rect : call.rect.intersection(call.scissor);
    const FixedRect scaled = clipped.scaled(scale.x, scale.y);
    if (scaled.isEmpty()) {
        return {};
    }
    const auto clampTo = [](std::int32_t value, std::uint32_t limit) {
        return std::clamp<std::int64_t>(value, 0, limit);
    };
    return {static_cast<std::int32_t>(clampTo(scaled.left(0), targetWidth)),
            static_cast<std::int32_t>(clampTo(scaled.top(0), targetHeight)),
            static_cast<std::int32_t>(clampTo(scaled.right(1), targetWidth)),
            static_cast<std::int32_t>(clampTo(scaled.bottom(1), targetHeight))};
}

void FramebufferRenderer::prepareFramebufferPair(const FramebufferPairInput& input) {
    if (pairs.size() <= pairCount) {
        pairs.resize(pairCount + 1);
    }
    FramebufferRendererPair& prepared = pairs[pairCount++];
    prepared.targets = input.targets != nullptr ? *input.targets : PairRenderTargets{};
    prepared.commandIndices.clear();
    if (prepared.targets.colorTarget == nullptr || input.workload == nullptr ||
        input.pairIndex >= input.workload->pairCount) {
        return;
    }

    const FramebufferPair& pair = input.workload->pairs[input.pairIndex];
    std::uint32_t callsLeft = input.drawCallLimit;
    for (std::uint32_t p = 0; p < pair.projectionCount && callsLeft > 0; p++) {
        const Projection& projection = pair.projections[p];
        const std::uint32_t callCount = std::min(projection.drawCallCount, callsLeft);
        callsLeft -= callCount;
        if (projection.type != Projection::Rectangle) {
            continue;
        }
        for (std::uint32_t c = 0; c < callCount; c++) {
            const DrawCall& call = projection.drawCalls[c];
            if (call.cycleType() != DrawCall::cycleFill) {
                continue;
            }
            RasterCommand command;
            command.type = RasterCommand::Clear;
            command.clearRect = scaledFillRect(call, input.resolutionScale, input.targetWidth, input.targetHeight);
            if (command.clearRect.right <= command.clearRect.left ||
                command.clearRect.bottom <= command.clearRect.top) {
                continue;
            }
            command.clearColor = fillColor(call.fillColor, pair.colorSize);
            prepared.commandIndices.push_back(static_cast<std::uint32_t>(commands.size()));
            commands.push_back(command);
        }
    }
}

void FramebufferRenderer::resolveTextureTiles(const std::vector<TileRequest>&, std::uint32_t, std::vector<GPUTile>&,
                                              FramebufferManager*, TextureCache*, std::uint64_t) {}

void FramebufferRenderer::uploadAndBind(RenderWorker*, DrawBuffers&, RSPOutputs&) {}

void FramebufferRenderer::recordUploadsAndCompute(RenderWorker* worker, std::vector<BufferUploader*> uploaders,
                                                  RSPProcessor* rspProcessor, RSPWorldProcessor*,
                                                  RSPOutputs& rspBuffers) {
    activeUploaders = std::move(uploaders);
    activeUploaders.push_back(uploader.get());
    for (BufferUploader* active : activeUploaders) {
        active->recordBarriersBeforeCopy(worker);
    }
    for (BufferUploader* active : activeUploaders) {
        active->recordCopies(worker);
    }
    for (BufferUploader* active : activeUploaders) {
        active->recordBarriersAfterCopy(worker);
    }
    activeUploaders.pop_back();
    if (rspProcessor != nullptr && library != nullptr) {
        rspProcessor->recordDispatch(worker, *library, rspBuffers);
    }
}

void FramebufferRenderer::recordFramebufferPair(RenderWorker* worker, std::uint32_t pairNumber) {
    if (pairNumber >= pairCount) {
        return;
    }
    const FramebufferRendererPair& pair = pairs[pairNumber];
    RenderTarget* color = pair.targets.colorTarget;
    if (pair.commandIndices.empty() || color == nullptr || color->texture == nullptr ||
        pair.targets.framebuffer == nullptr) {
        return;
    }
    RenderTextureBarrier barriers[2] = {{color->texture.get(), RenderTextureLayout::COLOR_WRITE}};
    std::uint32_t barrierCount = 1;
    RenderTarget* depth = pair.targets.depthTarget;
    if (depth != nullptr && depth->texture != nullptr) {
        barriers[barrierCount++] = {depth->texture.get(), RenderTextureLayout::DEPTH_WRITE};
    }
    RenderCommandList& list = *worker->commandList;
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);
    list.setFramebuffer(pair.targets.framebuffer);
    for (std::uint32_t index : pair.commandIndices) {
        const RasterCommand& command = commands[index];
        if (command.type == RasterCommand::Clear) {
            list.clearColor(0, command.clearColor, &command.clearRect, 1);
        }
    }
    color->markUnresolved();
}

void FramebufferRenderer::waitForUploads() {
    uploader->waitForUploads();
    for (BufferUploader* active : activeUploaders) {
        active->waitForUploads();
    }
}

} // namespace Vaelo
