/*
 * Hands out framebuffers for pairs of colour and depth targets, one entry per key, and rebuilds an
 * entry that no longer fits. get() compares the stored pointers and texture generations with the
 * current ones, and build() stores them anew, so both must cover the same fields.
 */
#include "vaelo/render_framebuffer_cache.h"

namespace Vaelo {

namespace {

std::uint64_t generationOf(const RenderTarget* target) {
    return target != nullptr ? target->textureGeneration : 0;
}

} // namespace

RenderFramebufferCache::RenderFramebufferCache(RenderDevice* device, RenderKeyHashFunction hashFunction)
    : device(device), entries(0, RenderKeyHash<RenderFramebufferKey>{hashFunction}) {}

RenderFramebufferEntry& RenderFramebufferCache::get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                    RenderTarget* depthTarget) {
    RenderFramebufferEntry& entry = entries[key];
    // Pointers alone aren't enough: a target that grows keeps its address but gets a new texture,
    // which only the generation reveals.
    const bool current = entry.built && entry.colorTarget == colorTarget && entry.depthTarget == depthTarget &&
                         entry.colorGeneration == generationOf(colorTarget) &&
                         entry.depthGeneration == generationOf(depthTarget);
    if (!current) {
        entry.key = key;
        build(entry, colorTarget, depthTarget);
    }
    return entry;
}

void RenderFramebufferCache::build(RenderFramebufferEntry& entry, RenderTarget* colorTarget,
                                   RenderTarget* depthTarget) {
    entry.readOnlyDepthFramebuffer.reset();
    entry.framebuffer.reset();
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    entry.colorGeneration = generationOf(colorTarget);
    entry.depthGeneration = generationOf(depthTarget);

    const RenderTexture* colorAttachments[] = {colorTarget != nullptr ? colorTarget->texture.get() : nullptr};
    const RenderTexture* depthTexture = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    RenderFramebufferDesc desc;
    desc.colorAttachments = colorAttachments;
    desc.colorAttachmentsCount = colorTarget != nullptr ? 1 : 0;
    desc.depthAttachment = depthTexture;
    desc.depthAttachmentReadOnly = false;
    entry.framebuffer = device->createFramebuffer(desc);
    // The second framebuffer differs only in its read-only depth attachment; without a depth
    // texture it stays null.
    if (depthTexture != nullptr) {
        desc.depthAttachmentReadOnly = true;
        entry.readOnlyDepthFramebuffer = device->createFramebuffer(desc);
    }
    entry.built = true;
}

void RenderFramebufferCache::clear() {
    entries.clear();
}

// Entries hold raw pointers, so a later target at the same address with an equal generation could
// otherwise match a stale entry.
void RenderFramebufferCache::removeTarget(const RenderTarget* target) {
    std::erase_if(entries, [target](const auto& item) {
        return item.second.colorTarget == target || item.second.depthTarget == target;
    });
}

} // namespace Vaelo
