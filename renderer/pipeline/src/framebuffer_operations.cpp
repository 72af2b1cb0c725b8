// The GPU side of the framebuffer manager: pooled copy targets, and the preparation and
// recording of the queued framebuffer operations.

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/thread_exit.h"
#include "texture_desc_2d.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/rdram_snapshot.h"
#include "vaelo/render_target.h"
#include "vaelo/render_target_manager.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"
#include "vaelo/texture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

namespace {

// Upper bound for the sides and origins computed below. It is a multiple of 32, so rounding a
// clamped size up to 32 cannot go past it.
constexpr std::uint32_t MaxSide = 16384;

// 33 becomes 64 and 64 stays 64. acquireCopyTarget and ensureCopyTexture both round this way,
// which is what makes their sizes comparable.
std::uint32_t operationRoundUpTo32(std::uint32_t value) {
    return (value + 31u) & ~31u;
}

// Nearest integer, halves away from zero.
std::int64_t nearestInteger(float value) {
    return std::llround(value);
}

// A size: below 2 becomes 1.
std::uint32_t clampSize(std::int64_t value) {
    // The lower bound keeps a small tile at a low scale from asking for a texture without texels;
    // the upper one turns 20000 into 16384.
    return value < 2 ? 1 : static_cast<std::uint32_t>(std::min<std::int64_t>(value, MaxSide));
}

// An origin: below 1 becomes 0.
std::uint32_t clampOrigin(std::int64_t value) {
    return value < 1 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(value, MaxSide));
}

// One copy collected during the walk over the operations and recorded after it. The pointers are
// borrowed from the copy target and the render target. rect holds left, top, width and height in
// pixels of the colour target that is read.
struct CopyDraw {
    FramebufferCopyTarget* target = nullptr;
    RenderDescriptorSet* inputSet = nullptr;
    float rect[4] = {};
};

// One compute dispatch collected in the same way. The constants are stored by value, so they keep
// the state of the copy targets at the time of the walk.
struct ReinterpretDispatch {
    FramebufferCopyTarget* destination = nullptr;
    RenderDescriptorSet* set = nullptr;
    FbReinterpretCB constants;
};

// Per-thread lists reused by every pass, so a steady stream of frames allocates nothing.
struct OperationScratch {
    std::vector<CopyDraw> copyDraws;
    std::vector<ReinterpretDispatch> reinterpretations;
    std::vector<RenderTarget*> sampledTargets;
    std::vector<RenderTextureBarrier> barriers;

    // Clearing a vector keeps its capacity, which is what makes the reuse worthwhile.
    void clear() {
        copyDraws.clear();
        reinterpretations.clear();
        sampledTargets.clear();
        barriers.clear();
    }
};

// Hands out the same object to each caller on a thread and empties it first, so a nested use on
// that thread would wipe the lists of the outer one.
OperationScratch& operationScratch() {
    OperationScratch& scratch = platform::thread_object<OperationScratch>();
    scratch.clear();
    return scratch;
}

// Empties the list after recording it, so the caller can fill it for the next transition without
// sending the old barriers again.
void recordOperationBarriers(RenderWorker* worker, RenderBarrierStages stages,
                             std::vector<RenderTextureBarrier>& barriers) {
    worker->commandList->barriers(stages, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
    barriers.clear();
}

// Releases a texture smaller than the size asked for, then makes one when there is none.
void ensureCopyTexture(RenderWorker* worker, FramebufferCopyTarget& target, bool usesHDR) {
    // The framebuffer names the texture as its attachment, so it is released first. Sizes are
    // compared with the rounded texture: one made for 100 by 50 is 128 by 64 and still serves 120
    // by 60, while a width of 130 makes a new one 160 wide.
    if (target.texture != nullptr && (target.textureWidth < target.width || target.textureHeight < target.height)) {
        target.framebuffer.reset();
        target.texture.reset();
        target.textureWidth = 0;
        target.textureHeight = 0;
    }
    if (target.texture == nullptr) {
        target.textureWidth = operationRoundUpTo32(target.width);
        target.textureHeight = operationRoundUpTo32(target.height);
        // The flags cover both ways a target is written: as a colour attachment by a region copy
        // and as a storage image by a reinterpretation. The same target can serve either in
        // different frames.
        target.texture = worker->device->createTexture(textureDesc2D(
            target.textureWidth, target.textureHeight, RenderMultisampling{}, RenderTarget::colorBufferFormat(usesHDR),
            nullptr,
            RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS,
            false));
        target.texture->setName("Framebuffer Copy Target #" + std::to_string(target.id));
    }
}

// Grows a render target of the framebuffer for the resolution scale; true when its textures
// were (re)made.
bool resizeRenderTarget(RenderWorker* worker, RenderTarget* target, const Framebuffer& framebuffer,
                        const float4& resolutionScale, std::unordered_set<RenderTarget*>& resizedTargets) {
    // The helper also reports a misalignment, which is not used here.
    std::uint32_t width, height, misalignment;
    scaledRenderTargetSize(framebuffer.width, framebuffer.height, float2{resolutionScale.x, resolutionScale.y}, width,
                           height, misalignment);
    // When nothing was remade, the target keeps its recorded scale and is not added to
    // resizedTargets.
    if (!target->resize(worker, width, height)) {
        return false;
    }
    target->resolutionScale = resolutionScale;
    resizedTargets.insert(target);
    return true;
}

// The palette a reinterpretation reads: the TMEM image of the texture-cache entry of `hash`,
// marked used at `frame`; null when the cache does not hold it (or there is no cache or hash).
const RenderTexture* cachedPalette(TextureCache* textureCache, std::uint64_t hash, std::uint64_t frame) {
    // The checks run from left to right, so the cache is not asked for hash 0, which stands for no
    // palette. The texture returned belongs to the cache entry.
    std::uint32_t index = 0;
    if (hash == 0 || textureCache == nullptr || !textureCache->useTextureIndex(hash, frame, index)) {
        return nullptr;
    }
    const Texture* texture = textureCache->getTexture(index);
    return texture != nullptr ? texture->tmem.get() : nullptr;
}

} // namespace

// Finds or adds a target for one copy and stamps it with the current frame, so that two calls in
// the same frame get different targets. A request for 100 by 50 looks for a texture of exactly 128
// by 64. No texture is made here; ensureCopyTexture does that when the operation is prepared.
std::uint64_t FramebufferManager::acquireCopyTarget(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t roundedWidth = operationRoundUpTo32(width);
    const std::uint32_t roundedHeight = operationRoundUpTo32(height);
    // Of the targets free this frame, the lowest id of the size class, so that the choice does
    // not depend on the map's order; else the lowest id without a texture: a copy that never ran
    // left it untextured, and taking it again keeps a copy that fails every frame from adding a
    // target every frame.
    FramebufferCopyTarget* claimed = nullptr;
    FramebufferCopyTarget* withoutTexture = nullptr;
    std::uint64_t largestId = 0;
    for (auto& [id, target] : copyTargets) {
        // Taken before the check for targets in use, because a new id must lie above those of busy
        // targets too. With an empty map the first id is 1.
        largestId = std::max(largestId, id);
        if (target->frame == frameCounter) {
            continue;
        }
        // A target whose texture has another size is not claimed, even if it is free and larger.
        if (target->textureWidth == roundedWidth && target->textureHeight == roundedHeight &&
            target->texture != nullptr) {
            if (claimed == nullptr || id < claimed->id) {
                claimed = target.get();
            }
        } else if (target->texture == nullptr && (withoutTexture == nullptr || id < withoutTexture->id)) {
            withoutTexture = target.get();
        }
    }
    if (claimed == nullptr) {
        claimed = withoutTexture;
    }
    if (claimed == nullptr) {
        claimed = &copyTarget(largestId + 1);
    }
    // prepareCopy replaces this size with one derived from the tile and the resolution scale, and
    // the texture follows that later size.
    claimed->width = width;
    claimed->height = height;
    claimed->frame = frameCounter;
    return claimed->id;
}

// Creates the target when the id is unknown. The map owns it through a pointer, so the reference
// stays good while other targets are added.
FramebufferCopyTarget& FramebufferManager::copyTarget(std::uint64_t id) {
    std::unique_ptr<FramebufferCopyTarget>& target = copyTargets[id];
    if (target == nullptr) {
        target = std::make_unique<FramebufferCopyTarget>();
        target->id = id;
    }
    return *target;
}

// Unlike copyTarget, this leaves the map as it is and returns null for an unknown id.
const FramebufferCopyTarget* FramebufferManager::findCopyTarget(std::uint64_t id) const {
    const auto found = copyTargets.find(id);
    return found != copyTargets.end() ? found->second.get() : nullptr;
}

// Ids handed out earlier no longer resolve, and numbering restarts at 1. Operations that still
// name one are passed over by executeOperations unless they are prepared again.
void FramebufferManager::clearCopyTargets() {
    copyTargets.clear();
}

// Scales the tile to render resolution, readies the copy target and grows the framebuffer's render
// targets. A tile from 10 to 74 across and 20 to 52 down at scale 2 gives a size of 128 by 64 at
// origin 20, 40. No copy is recorded yet; executeOperations does that from the values left in the
// target.
void FramebufferManager::prepareCopy(RenderWorker* worker, FramebufferOperation& operation,
                                     const float4& resolutionScale, RenderTargetManager& renderTargetManager,
                                     std::unordered_set<RenderTarget*>& resizedTargets) {
    const FramebufferRegionCopy& copy = operation.regionCopy;
    FramebufferCopyTarget& target = copyTarget(copy.copyTargetId);
    const Framebuffer* framebuffer = findFramebuffer(copy.address);
    // The framebuffer may have been erased since the operation was queued. The skipped flag then
    // makes executeOperations pass over the copy.
    if (framebuffer == nullptr) {
        target.invalid = true;
        operation.skipped = true;
        return;
    }
    const FramebufferTileCopy& tile = copy.tileCopy;
    const float sx = resolutionScale.x;
    const float sy = resolutionScale.y;
    target.width = clampSize(nearestInteger(static_cast<float>(tile.right - tile.left) * sx));
    target.height = clampSize(nearestInteger(static_cast<float>(tile.bottom - tile.top) * sy));
    target.x = clampOrigin(nearestInteger(static_cast<float>(tile.left) * sx));
    target.y = clampOrigin(nearestInteger(static_cast<float>(tile.top) * sy));
    target.address = copy.address;
    // Targets are reused, so values from an earlier reinterpretation have to be replaced by those
    // of a plain copy.
    target.scaleXApplies = true;
    target.texelOffset = 0;
    target.texelStride = -1;
    target.ditherOffset[0] = target.x;
    target.ditherOffset[1] = target.y;
    target.ditherPattern = tile.ditherPattern;
    // These flags carry news from here to executeOperations, which then clears the remade target
    // and refills it. They are reset first because the target may still hold those of an earlier
    // frame.
    target.colorRecreated = false;
    target.depthRecreated = false;
    target.invalid = false;
    operation.skipped = false;
    ensureCopyTexture(worker, target, renderTargetManager.getUsesHDR());
    // Checked apart from the texture: a target last used as the output of a reinterpretation can
    // have a texture but no framebuffer.
    if (target.framebuffer == nullptr) {
        const RenderTexture* attachments[] = {target.texture.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        target.framebuffer = worker->device->createFramebuffer(desc);
    }

    // Width and siz are part of the key along with the address. The colour target is needed even
    // when the framebuffer holds depth, since executeOperations folds the depth into it before
    // copying.
    RenderTarget* color = renderTargetManager.get(
        {framebuffer->addressStart, framebuffer->width, framebuffer->siz, RenderTarget::ColorType});
    target.colorRecreated = resizeRenderTarget(worker, color, *framebuffer, resolutionScale, resizedTargets);
    if (framebuffer->usedAsDepth) {
        RenderTarget* depth = renderTargetManager.get(
            {framebuffer->addressStart, framebuffer->width, framebuffer->siz, RenderTarget::DepthType});
        target.depthRecreated = resizeRenderTarget(worker, depth, *framebuffer, resolutionScale, resizedTargets);
    }
}

// Derives the destination's size from the source's, so the operation that fills the source has to
// be prepared earlier in the list. For a source 128 wide, going from siz 2 to 3 gives width 64 and
// sample scale 2, and going from siz 2 to 1 gives width 256 and sample scale 0.5.
void FramebufferManager::prepareReinterpretation(RenderWorker* worker, FramebufferOperation& operation,
                                                 RenderTargetManager& renderTargetManager) {
    const FramebufferReinterpretation& reinterpretation = operation.reinterpretation;
    FramebufferCopyTarget& s = copyTarget(reinterpretation.sourceId);
    // Without a texture there is nothing to read, and the size of the source may not have been
    // set.
    if (s.texture == nullptr) {
        s.invalid = true;
        operation.skipped = true;
        return;
    }
    // A larger pixel packs fewer texels into the same bytes, a smaller one more.
    std::uint32_t width = s.width;
    float sampleScale = 1.0f;
    const std::uint32_t sourceSiz = reinterpretation.sourceSiz;
    const std::uint32_t destinationSiz = reinterpretation.destinationSiz;
    if (destinationSiz > sourceSiz) {
        // The shift is capped because shifting a 32-bit value by 32 or more is undefined in C++.
        const std::uint32_t shift = std::min<std::uint32_t>(destinationSiz - sourceSiz, 31);
        width >>= shift;
        sampleScale = static_cast<float>(1u << shift);
    } else if (destinationSiz < sourceSiz) {
        const std::uint32_t shift = std::min<std::uint32_t>(sourceSiz - destinationSiz, 31);
        // Widened before the shift so that no bits are lost ahead of the clamp: 16384 shifted by
        // one is 32768 and comes back as 16384.
        width = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{width} << shift, MaxSide));
        sampleScale = 1.0f / static_cast<float>(1u << shift);
    }
    // May add an entry to the map. The reference s survives that, because each target is allocated
    // on its own.
    FramebufferCopyTarget& d = copyTarget(reinterpretation.destinationId);
    d.scaleXApplies = reinterpretation.scaleXApplies != 0;
    d.texelOffset = reinterpretation.texelOffset;
    d.texelStride = reinterpretation.texelStride;
    // A width shifted down to 0 becomes 1 here.
    d.width = clampSize(width);
    d.height = clampSize(s.height);
    d.sampleScale = sampleScale;
    // The dither origin and pattern describe where the pixels came from in the framebuffer, so
    // they pass from source to destination unchanged, even though the width may differ.
    d.ditherOffset[0] = s.ditherOffset[0];
    d.ditherOffset[1] = s.ditherOffset[1];
    d.ditherPattern = s.ditherPattern;
    s.invalid = false;
    operation.skipped = false;
    // Written by a compute shader: no framebuffer.
    ensureCopyTexture(worker, d, renderTargetManager.getUsesHDR());
}

// Goes through the list in order, which lets a reinterpretation use the size that a copy earlier
// in the list has just computed. Change draws need no preparation.
void FramebufferManager::prepareOperations(RenderWorker* worker, std::vector<FramebufferOperation>& operations,
                                           const float4& resolutionScale, RenderTargetManager& renderTargetManager,
                                           std::unordered_set<RenderTarget*>& resizedTargets) {
    for (FramebufferOperation& operation : operations) {
        if (operation.type == FramebufferOperation::RegionCopy) {
            prepareCopy(worker, operation, resolutionScale, renderTargetManager, resizedTargets);
        } else if (operation.type == FramebufferOperation::Reinterpretation) {
            prepareReinterpretation(worker, operation, renderTargetManager);
        }
    }
}

// Stands in where a dispatch has no palette, because the descriptor still has to name a texture.
// It is created once, on first use, and its transition goes into the command list being recorded,
// ahead of the dispatches. Nothing is written to it here, so its texels must not be relied on.
RenderTexture* FramebufferManager::emptyPalette(RenderWorker* worker) {
    if (emptyPaletteTexture == nullptr) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        desc.width = 4;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.format = RenderFormat::R8_UINT;
        desc.flags = RenderTextureFlag::NONE;
        emptyPaletteTexture = worker->device->createTexture(desc);
        emptyPaletteTexture->setName("Framebuffer Empty Palette");
        const RenderTextureBarrier barrier{emptyPaletteTexture.get(), RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }
    return emptyPaletteTexture.get();
}

// Works in two stages. The walk over the operations records change draws at once and brings the
// colour targets up to date, but only collects copies and reinterpretations. After it, the copies
// are recorded together and then the reinterpretations, so a dispatch can read what a copy in the
// same list produced. The operations must have been prepared first, since sizes, textures and skip
// flags come from there.
void FramebufferManager::executeOperations(RenderWorker* worker, FramebufferChangePool& pool,
                                           const RDRAMSnapshotBuffer* snapshot, const ShaderLibrary* shaderLibrary,
                                           TextureCache* textureCache,
                                           const std::vector<FramebufferOperation>& operations,
                                           RenderTargetManager& renderTargetManager, std::uint32_t pairIndex,
                                           std::uint64_t textureFrame) {
    OperationScratch& scratch = operationScratch();
    for (const FramebufferOperation& operation : operations) {
        if (operation.type == FramebufferOperation::ChangeDraw) {
            const FramebufferChangeDraw& draw = operation.changeDraw;
            Framebuffer* framebuffer = findFramebuffer(draw.address);
            // The content type selects the render target to draw into, so a framebuffer without
            // content has none to pick.
            if (framebuffer == nullptr || framebuffer->contentType == Framebuffer::NoContent) {
                continue;
            }
            const FramebufferChange* change = pool.find(draw.changeId);
            RenderTarget* target = renderTargetManager.get(
                {framebuffer->addressStart, framebuffer->width, framebuffer->siz, framebuffer->contentType});
            // The change may no longer be in the pool and the target may not have a texture yet;
            // either way the draw is left out.
            if (change != nullptr && target->texture != nullptr) {
                target->drawChanges(worker, change, framebuffer->width, framebuffer->height, 0, shaderLibrary);
            }
        } else if (operation.type == FramebufferOperation::RegionCopy) {
            if (operation.skipped) {
                continue;
            }
            // Looked up with find rather than copyTarget, so that an unknown id does not add an
            // empty target in the middle of the pass.
            const auto found = copyTargets.find(operation.regionCopy.copyTargetId);
            Framebuffer* framebuffer = findFramebuffer(operation.regionCopy.address);
            if (found == copyTargets.end() || framebuffer == nullptr) {
                continue;
            }
            FramebufferCopyTarget& target = *found->second;
            if (target.invalid || target.texture == nullptr || target.framebuffer == nullptr) {
                continue;
            }
            RenderTarget* color = renderTargetManager.get(
                {framebuffer->addressStart, framebuffer->width, framebuffer->siz, RenderTarget::ColorType});
            if (color->texture == nullptr) {
                continue;
            }
            if (target.colorRecreated) {
                // A fresh target starts from the framebuffer's RDRAM contents.
                color->clearColor(worker);
                if (snapshot != nullptr) {
                    // These changes come from the manager's own changePool, not from the pool
                    // argument, and last until nextFrame releases them.
                    FramebufferChange* change = framebuffer->uploadSnapshot(
                        worker, *snapshot, changePool, RenderTarget::ColorType, framebuffer->lastFormat, pairIndex, 0,
                        framebuffer->height, shaderLibrary);
                    if (change != nullptr) {
                        color->drawChanges(worker, change, framebuffer->width, framebuffer->height, 0, shaderLibrary);
                    }
                }
            }
            // The depth target is handled only when depth was the last content. It gets the same
            // clear and refill as the colour target if preparing the copy remade it, and that has
            // to happen before the fold reads it.
            if (framebuffer->contentType == Framebuffer::DepthContent) {
                RenderTarget* depth = renderTargetManager.get(
                    {framebuffer->addressStart, framebuffer->width, framebuffer->siz, RenderTarget::DepthType});
                if (depth->texture != nullptr) {
                    if (target.depthRecreated) {
                        depth->clearDepth(worker);
                        if (snapshot != nullptr) {
                            FramebufferChange* change = framebuffer->uploadSnapshot(
                                worker, *snapshot, changePool, RenderTarget::DepthType, framebuffer->lastFormat,
                                pairIndex, 0, framebuffer->height, shaderLibrary);
                            if (change != nullptr) {
                                depth->drawChanges(worker, change, framebuffer->width, framebuffer->height, 0,
                                                   shaderLibrary);
                            }
                        }
                    }
                    // The depth image was drawn last: fold it into the colour target, which the
                    // copy reads.
                    color->copyFromTarget(worker, depth, framebuffer->modifiedRect, shaderLibrary);
                    framebuffer->discardContents();
                }
            }
            // Has to follow the draws above, because the copy reads sampledTexture() and would
            // otherwise miss them.
            color->resolve(worker, shaderLibrary);
            // Several copies may read the same target. It is listed once so that the barrier batch
            // holds a single transition for it.
            if (std::find(scratch.sampledTargets.begin(), scratch.sampledTargets.end(), color) ==
                scratch.sampledTargets.end()) {
                scratch.sampledTargets.push_back(color);
            }
            // The set is kept on the render target and reused by later copies. It names the
            // texture that existed when it was made, so it has to be null again once that texture
            // is replaced.
            if (color->sampleInputSet == nullptr) {
                color->sampleInputSet = std::make_unique<TextureInputSet>(worker->device);
                color->sampleInputSet->descriptorSet->setTexture(color->sampleInputSet->gInput, color->sampledTexture(),
                                                                 RenderTextureLayout::SHADER_READ,
                                                                 color->sampledTextureView());
            }
            CopyDraw draw;
            draw.target = &target;
            draw.inputSet = color->sampleInputSet->descriptorSet.get();
            draw.rect[0] = static_cast<float>(target.x);
            draw.rect[1] = static_cast<float>(target.y);
            // The right and bottom edges are cut at the colour target: origin 600 and width 64 in
            // a target 640 wide leave a width of 40.
            draw.rect[2] = static_cast<float>(std::min(target.x + target.width, color->width)) - draw.rect[0];
            draw.rect[3] = static_cast<float>(std::min(target.y + target.height, color->height)) - draw.rect[1];
            scratch.copyDraws.push_back(draw);
        } else if (operation.type == FramebufferOperation::Reinterpretation) {
            const FramebufferReinterpretation& reinterpretation = operation.reinterpretation;
            if (operation.skipped) {
                continue;
            }
            const auto source = copyTargets.find(reinterpretation.sourceId);
            const auto destination = copyTargets.find(reinterpretation.destinationId);
            if (source == copyTargets.end() || destination == copyTargets.end()) {
                continue;
            }
            FramebufferCopyTarget& s = *source->second;
            FramebufferCopyTarget& d = *destination->second;
            if (s.invalid || s.texture == nullptr || d.texture == nullptr) {
                continue;
            }
            // Each dispatch gets a set of its own. The GPU reads the sets after recording, so
            // rewriting one that an earlier dispatch uses would change that dispatch as well. The
            // list grows to the largest number needed and is then reused.
            if (reinterpretSetCount == reinterpretSets.size()) {
                reinterpretSets.push_back(std::make_unique<FbReinterpretDescriptorSet>(worker->device));
            }
            FbReinterpretDescriptorSet& set = *reinterpretSets[reinterpretSetCount++];
            // The layouts named here are those the textures have when the dispatch runs: the copy
            // pass leaves its targets in SHADER_READ, and the barrier before the dispatches moves
            // the outputs to GENERAL.
            set.descriptorSet->setTexture(set.gInputColor, s.texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
            set.descriptorSet->setTexture(set.gOutput, d.texture.get(), RenderTextureLayout::GENERAL, nullptr);
            // A palette the cache does not hold reads as the empty one: the set may still name
            // a palette of an earlier pass, which the cache may have freed since.
            const RenderTexture* palette = cachedPalette(textureCache, reinterpretation.paletteHash, textureFrame);
            const bool hasPalette = palette != nullptr;
            if (!hasPalette) {
                palette = emptyPalette(worker);
            }
            set.descriptorSet->setTexture(set.gInputTLUT, palette, RenderTextureLayout::SHADER_READ, nullptr);

            ReinterpretDispatch dispatch;
            dispatch.destination = &d;
            dispatch.set = set.descriptorSet.get();
            FbReinterpretCB& constants = dispatch.constants;
            constants.resolution[0] = d.width;
            constants.resolution[1] = d.height;
            constants.sampleScale = d.sampleScale;
            constants.srcSiz = reinterpretation.sourceSiz;
            constants.srcFmt = reinterpretation.sourceFormat;
            constants.dstSiz = reinterpretation.destinationSiz;
            constants.dstFmt = reinterpretation.destinationFormat;
            // The empty palette has no entries to look up.
            constants.tlutFormat = hasPalette ? reinterpretation.paletteFormat + 1 : 0;
            constants.ditherPattern = d.ditherPattern;
            // The destination id varies the seed between dispatches and the write counter varies
            // it over time. Both are cut to 32 bits and the sum may wrap, which does no harm to a
            // seed.
            constants.ditherRandomSeed =
                static_cast<std::uint32_t>(reinterpretation.destinationId) + static_cast<std::uint32_t>(writeCounter);
            constants.ditherOffset[0] = d.ditherOffset[0];
            constants.ditherOffset[1] = d.ditherOffset[1];
            constants.usesHDR = shaderLibrary->usesHDR ? 1 : 0;
            scratch.reinterpretations.push_back(dispatch);
        }
    }

    RenderCommandList* commandList = worker->commandList.get();
    std::vector<RenderTextureBarrier>& barriers = scratch.barriers;
    if (!scratch.copyDraws.empty()) {
        // All transitions for the pass go into one batch, with the copy targets becoming writable
        // and the sources readable before the first draw.
        for (const CopyDraw& draw : scratch.copyDraws) {
            barriers.push_back({draw.target->texture.get(), RenderTextureLayout::COLOR_WRITE});
        }
        for (RenderTarget* target : scratch.sampledTargets) {
            barriers.push_back({target->sampledTexture(), RenderTextureLayout::SHADER_READ});
        }
        recordOperationBarriers(worker, RenderBarrierStage::GRAPHICS, barriers);
        const ShaderRecord& record = shaderLibrary->textureCopy;
        commandList->setPipeline(record.pipeline.get());
        commandList->setGraphicsPipelineLayout(record.pipelineLayout.get());
        // No vertex data is bound and each draw has three vertices, so the vertex shader must
        // build its triangle from the vertex index.
        commandList->setVertexBuffers(0, nullptr, 0, nullptr);
        RenderDescriptorSet* boundSet = nullptr;
        for (const CopyDraw& draw : scratch.copyDraws) {
            commandList->setFramebuffer(draw.target->framebuffer.get());
            // The copy is written from the top left corner of the target in the clipped size. The
            // texture can be larger because of rounding, and texels outside the viewport are not
            // touched.
            const RenderViewport viewport{0.0f, 0.0f, draw.rect[2], draw.rect[3], 0.0f, 1.0f};
            commandList->setViewports(&viewport, 1);
            const RenderRect scissor{0, 0, static_cast<std::int32_t>(nearestInteger(draw.rect[2])),
                                     static_cast<std::int32_t>(nearestInteger(draw.rect[3]))};
            commandList->setScissors(&scissor, 1);
            // Draws that follow each other with the same source share one binding.
            if (draw.inputSet != boundSet) {
                commandList->setGraphicsDescriptorSet(draw.inputSet, 0);
                boundSet = draw.inputSet;
            }
            TextureCopyCB constants;
            // Tells the shader which part of the source to read, in pixels: origin 20, 40 and size
            // 128 by 64 for the tile in the example at prepareCopy.
            constants.uvScroll[0] = draw.rect[0];
            constants.uvScroll[1] = draw.rect[1];
            constants.uvScale[0] = draw.rect[2];
            constants.uvScale[1] = draw.rect[3];
            commandList->setGraphicsPushConstants(0, &constants);
            commandList->drawInstanced(3, 1, 0, 0);
        }
        for (const CopyDraw& draw : scratch.copyDraws) {
            barriers.push_back({draw.target->texture.get(), RenderTextureLayout::SHADER_READ});
        }
        // Compute is included because the reinterpretations below read these textures in a compute
        // shader, while later draws may sample them in graphics.
        recordOperationBarriers(worker, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, barriers);
    }

    if (!scratch.reinterpretations.empty()) {
        // The outputs are made writable together, before the first dispatch.
        for (const ReinterpretDispatch& dispatch : scratch.reinterpretations) {
            barriers.push_back({dispatch.destination->texture.get(), RenderTextureLayout::GENERAL});
        }
        recordOperationBarriers(worker, RenderBarrierStage::COMPUTE, barriers);
        const ShaderRecord& record = shaderLibrary->fbReinterpret;
        commandList->setPipeline(record.pipeline.get());
        commandList->setComputePipelineLayout(record.pipelineLayout.get());
        // No barrier stands between the dispatches, so one of them must not read the output of
        // another in the same pass.
        for (const ReinterpretDispatch& dispatch : scratch.reinterpretations) {
            commandList->setComputeDescriptorSet(dispatch.set, 0);
            commandList->setComputePushConstants(0, &dispatch.constants);
            // Rounded up to whole groups of 8 by 8, so that the last texels are covered: a width
            // of 100 takes 13 groups, which span 104.
            commandList->dispatch((dispatch.constants.resolution[0] + 7) / 8,
                                  (dispatch.constants.resolution[1] + 7) / 8, 1);
        }
        for (const ReinterpretDispatch& dispatch : scratch.reinterpretations) {
            barriers.push_back({dispatch.destination->texture.get(), RenderTextureLayout::SHADER_READ});
        }
        recordOperationBarriers(worker, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, barriers);
    }
}

// Runs one batch of operations from start to end: the descriptor sets are reset, then sizes and
// textures are settled for the whole list, and only then are commands recorded. Keeping the two
// passes apart means that render targets are not resized while draws into them are being recorded.
void FramebufferManager::processOperations(RenderWorker* worker, FramebufferChangePool& pool,
                                           const RDRAMSnapshotBuffer* snapshot, const ShaderLibrary* shaderLibrary,
                                           TextureCache* textureCache, std::vector<FramebufferOperation>& operations,
                                           RenderTargetManager& renderTargetManager, const float4& resolutionScale,
                                           std::uint32_t pairIndex, std::uint64_t textureFrame) {
    // Serves only as a tag, which gives this use a per-thread set of its own, apart from other
    // sets of the same type.
    struct ResizedTargets;
    auto& resizedTargets = platform::thread_object<std::unordered_set<RenderTarget*>, ResizedTargets>();
    // The set outlives the call, so the targets of the previous batch have to be removed first.
    resizedTargets.clear();
    resetReinterpretSets();
    prepareOperations(worker, operations, resolutionScale, renderTargetManager, resizedTargets);
    executeOperations(worker, pool, snapshot, shaderLibrary, textureCache, operations, renderTargetManager, pairIndex,
                      textureFrame);
}

} // namespace Vaelo
