#pragma once

// One pair of RHI framebuffers per combination of colour and depth render target, so that the
// raster passes do not create a framebuffer per draw. An entry remembers the texture generation
// of each target it was built over and is rebuilt when a target was recreated since, so it
// never names destroyed textures.
//
// No lock: each cache belongs to one thread (the Gfx Thread's State, the workload thread).

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "vaelo/render_key_hash.h"
#include "vaelo/render_target.h"

namespace Vaelo {

struct RenderFramebufferKey {
    RenderTargetKey colorTargetKey;
    RenderTargetKey depthTargetKey;
    // Set by the caller to tell apart pairs that share both target keys.
    std::uint32_t discriminator = 0;

    bool operator==(const RenderFramebufferKey&) const = default;
};
static_assert(sizeof(RenderFramebufferKey) == 36, "framebuffer keys are hashed as 36 raw bytes");

struct RenderFramebufferEntry {
    RenderFramebufferKey key;
    // Not owned; either may be null.
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    // The colour target's texture as the only colour attachment (none without a colour target),
    // the depth target's texture as the writable depth attachment.
    std::unique_ptr<RenderFramebuffer> framebuffer;
    // The same attachments with the depth read-only; only when the depth target has a texture.
    // Released before `framebuffer`.
    std::unique_ptr<RenderFramebuffer> readOnlyDepthFramebuffer;
    // `textureGeneration` of each target when the entry was built; 0 for a missing target.
    std::uint64_t colorGeneration = 0;
    std::uint64_t depthGeneration = 0;
    // False until the framebuffers have been built once.
    bool built = false;
};

class RenderFramebufferCache {
public:
    explicit RenderFramebufferCache(RenderDevice* device, RenderKeyHashFunction hashFunction = hashRenderKeyBytes);
    RenderFramebufferCache(const RenderFramebufferCache&) = delete;
    RenderFramebufferCache& operator=(const RenderFramebufferCache&) = delete;

    // The entry of the key, built over the given targets when it is new or when its targets or
    // their textures changed since it was built. The reference stays valid until the entry is
    // removed.
    RenderFramebufferEntry& get(const RenderFramebufferKey& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
    void clear();
    // Removes every entry built over the target, as colour or as depth.
    void removeTarget(const RenderTarget* target);

    std::size_t size() const { return entries.size(); }

private:
    void build(RenderFramebufferEntry& entry, RenderTarget* colorTarget, RenderTarget* depthTarget);

    // Not owned.
    RenderDevice* device = nullptr;
    std::unordered_map<RenderFramebufferKey, RenderFramebufferEntry, RenderKeyHash<RenderFramebufferKey>> entries;
};

} // namespace Vaelo
