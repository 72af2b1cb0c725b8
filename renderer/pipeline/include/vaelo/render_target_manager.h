#pragma once

// Finds the render target of an emulated framebuffer by its key, creating it on first use, and
// holds the multisampling and HDR choice that new targets take. Overrides let a unit of work
// supply a target of its own for a key without handing over its ownership.
//
// No lock: each manager is used by one thread at a time, as its owner's queue protocol orders.

#include <memory>
#include <unordered_map>

#include "vaelo/render_key_hash.h"
#include "vaelo/render_target.h"

namespace Vaelo {

class RenderTargetManager {
public:
    explicit RenderTargetManager(RenderKeyHashFunction hashFunction = hashRenderKeyBytes);
    RenderTargetManager(const RenderTargetManager&) = delete;
    RenderTargetManager& operator=(const RenderTargetManager&) = delete;

    // The override for the key unless `skipOverrides`, else the owned target, made (without
    // textures; `resize` makes them) when missing. Never null.
    RenderTarget* get(const RenderTargetKey& key, bool skipOverrides = false);
    // The target stays the caller's.
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    void removeOverride(const RenderTargetKey& key);
    // Destroys every owned target; overrides stay.
    void destroyAll();
    void setMultisampling(const RenderMultisampling& multisampling);
    // For targets made from now on; existing ones keep their format.
    void setUsesHDR(bool usesHDR);

    const RenderMultisampling& getMultisampling() const { return multisampling; }
    bool getUsesHDR() const { return usesHDR; }

private:
    using Hash = RenderKeyHash<RenderTargetKey>;

    std::unordered_map<RenderTargetKey, std::unique_ptr<RenderTarget>, Hash> targets;
    std::unordered_map<RenderTargetKey, RenderTarget*, Hash> overrides;
    RenderMultisampling multisampling;
    bool usesHDR = false;
};

} // namespace Vaelo
