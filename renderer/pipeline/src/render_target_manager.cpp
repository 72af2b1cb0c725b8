/*
 * Keeps render targets by key and creates each one the first time it is requested, with the
 * multisampling and HDR settings held at that moment. Overrides are looked up first and are not
 * owned here, so a registered pointer must stay valid until it is replaced or removed.
 */
#include "vaelo/render_target_manager.h"

namespace Vaelo {

RenderTargetManager::RenderTargetManager(RenderKeyHashFunction hashFunction)
    : targets(0, Hash{hashFunction}), overrides(0, Hash{hashFunction}) {}

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool skipOverrides) {
    if (!skipOverrides) {
        const auto found = overrides.find(key);
        if (found != overrides.end()) {
            return found->second;
        }
    }
    std::unique_ptr<RenderTarget>& slot = targets[key];
    if (slot == nullptr) {
        slot = std::make_unique<RenderTarget>(key.address, key.type, multisampling, usesHDR);
    }
    return slot.get();
}

void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
    overrides[key] = target;
}

void RenderTargetManager::removeOverride(const RenderTargetKey& key) {
    overrides.erase(key);
}

void RenderTargetManager::destroyAll() {
    targets.clear();
}

// Targets already in the map are not rebuilt; get reads this value only when it creates one.
void RenderTargetManager::setMultisampling(const RenderMultisampling& newMultisampling) {
    multisampling = newMultisampling;
}

void RenderTargetManager::setUsesHDR(bool newUsesHDR) {
    usesHDR = newUsesHDR;
}

} // namespace Vaelo
