/*
 * Keeps the textures the renderer can draw in numbered slots, found by content hash, with an
 * optional replacement per slot. The per-slot vectors run in parallel: one slot number indexes
 * them all, and a freed slot is reused before the vectors grow. add() fills a slot, replace() lays
 * a replacement over it, use() looks it up and marks it as recently drawn, and evict() frees slots
 * that stayed idle too long. The recency list runs from newest at the front to oldest at the back,
 * and eviction works from the back. No method here takes a lock; the upload thread holds
 * textureMapMutex around add() and replace().
 */
#include "vaelo/texture_map.h"

#include <algorithm>

namespace Vaelo {

namespace {

// A texture that was never drawn goes 8 frames after its upload; one drawn for a long time may
// stay idle up to 128 frames, so textures the game keeps coming back to are not re-uploaded.
constexpr std::uint64_t MinimumIdleFrames = 8;
constexpr std::uint64_t MaximumIdleFrames = 128;

} // namespace

TextureMap::TextureMap(std::uint32_t slotLimit) : slotLimit_(std::max<std::uint32_t>(slotLimit, 1)) {}

TextureMap::~TextureMap() {
    // Live textures are destroyed directly here, without passing through the deletion list, so
    // nothing may still be using them.
    textures.clear();
    deletionList.destroyWaiting();
}

void TextureMap::add(std::uint64_t hash, std::uint64_t creationFrame, std::unique_ptr<Texture> texture) {
    // At the limit with no free slot, the least recently used texture goes whatever its idle time.
    // Its slot lands in freeIndices and is taken just below, while its hash waits in
    // forcedEvictions_ until the next evict() reports it.
    if (freeIndices.empty() && size() >= slotLimit_ && !lruList.empty()) {
        evictSlot(lruList.back().first, forcedEvictions_);
    }

    std::uint32_t slot;
    if (!freeIndices.empty()) {
        slot = freeIndices.back();
        freeIndices.pop_back();
    } else {
        slot = size();
        // Every per-slot vector has to grow here together; one left out would be indexed past its
        // end by the assignments below.
        textures.emplace_back();
        textureSizes.push_back({0.0f, 0.0f, 0.0f});
        replacements.push_back(nullptr);
        replacementSizes.push_back({0.0f, 0.0f, 0.0f});
        shiftHalf.push_back(false);
        countedReplacement.push_back(false);
        replacementScales.push_back({1.0f, 1.0f});
        hashes.push_back(0);
        versions.push_back(0);
        creationFrames.push_back(0);
        lruPositions.push_back(lruList.end());
    }

    hashToIndex[hash] = slot;
    // Read before the move on the next line empties the pointer. The third component is the mipmap
    // count, as in replacementSizes.
    textureSizes[slot] = {static_cast<float>(texture->width), static_cast<float>(texture->height), 1.0f};
    textures[slot] = std::move(texture);
    replacements[slot] = nullptr;
    shiftHalf[slot] = false;
    countedReplacement[slot] = false;
    replacementScales[slot] = {1.0f, 1.0f};
    hashes[slot] = hash;
    // Counted up rather than reset, so a reused slot differs from what an earlier snapshot
    // recorded for it.
    versions[slot]++;
    creationFrames[slot] = creationFrame;
    changeCounter++;

    lruList.emplace_front(slot, creationFrame);
    lruPositions[slot] = lruList.begin();
}

bool TextureMap::use(std::uint64_t hash, std::uint64_t frame, TextureUse& result) {
    result.scale = {1.0f, 1.0f};
    result.hasMipmaps = false;
    result.shiftHalf = false;
    auto it = hashToIndex.find(hash);
    if (it == hashToIndex.end()) {
        result.index = 0;
        return false;
    }
    const std::uint32_t slot = it->second;
    result.index = slot;
    const Texture* replacement = replacements[slot];
    // Switching replacements off leaves them in their slots; lookups just report the original size
    // and a scale of 1 until they are switched on again.
    if (replacementsEnabled.load(std::memory_order_relaxed) && replacement != nullptr) {
        result.hasReplacement = true;
        result.scale = replacementScales[slot];
        result.size = replacementSizes[slot];
        result.hasMipmaps = replacement->mipmaps >= 2;
        result.shiftHalf = shiftHalf[slot];
    } else {
        result.hasReplacement = false;
        result.size = textureSizes[slot];
    }

    // A live slot always has its element; moving it keeps its position valid.
    lruList.splice(lruList.begin(), lruList, lruPositions[slot]);
    lruPositions[slot]->second = frame;
    return true;
}

// Does nothing for a hash that has no slot, for instance one evicted before its match arrived. The
// replacement's dimensions are read, so it must point to a texture.
void TextureMap::replace(std::uint64_t hash, Texture* replacement, bool shiftHalfBit, bool counted) {
    auto it = hashToIndex.find(hash);
    if (it == hashToIndex.end()) {
        return;
    }
    const std::uint32_t slot = it->second;
    if (replacements[slot] == replacement) {
        // Only the shift may differ between two matches of one file.
        shiftHalf[slot] = shiftHalfBit;
        return;
    }
    // Only a counted replacement holds a reference in replacementMap, so the flag stored with the
    // old one decides whether there is one to give back.
    if (replacements[slot] != nullptr && countedReplacement[slot]) {
        replacementMap.release(replacements[slot]);
    }
    const Texture& texture = *textures[slot];
    replacements[slot] = replacement;
    shiftHalf[slot] = shiftHalfBit;
    countedReplacement[slot] = counted;
    // Replacement size over original size: a 256x128 file over a 64x32 texture gives a scale of 4
    // by 4.
    replacementScales[slot] = {static_cast<float>(replacement->width) / static_cast<float>(texture.width),
                               static_cast<float>(replacement->height) / static_cast<float>(texture.height)};
    replacementSizes[slot] = {static_cast<float>(replacement->width), static_cast<float>(replacement->height),
                              static_cast<float>(replacement->mipmaps)};
    versions[slot]++;
    changeCounter++;
    if (counted) {
        replacementMap.acquire(replacement);
    }
}

void TextureMap::clearReplacements() {
    // Scales and sizes may stay stale, since use() reads them only while the slot has a
    // replacement.
    for (std::uint32_t slot = 0; slot < size(); slot++) {
        if (replacements[slot] != nullptr) {
            replacements[slot] = nullptr;
            shiftHalf[slot] = false;
            countedReplacement[slot] = false;
            versions[slot]++;
        }
    }
    changeCounter++;
}

bool TextureMap::evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    evictedHashes.clear();
    // Hands over the forced evictions since the last call first, so the result can be true even if
    // nothing is idle now.
    evictedHashes.swap(forcedEvictions_);
    auto it = lruList.end();
    while (it != lruList.begin()) {
        auto current = std::prev(it);
        const auto [slot, lastUse] = *current;
        // The allowed idle time equals the time the texture was in use, within the two limits.
        // Created at frame 100 and last drawn at 140, it goes at frame 180; never drawn, at 108;
        // last drawn at 1100, its life of 1000 is cut to 128 and it goes at 1228.
        const std::uint64_t life = lastUse - creationFrames[slot];
        const std::uint64_t threshold = std::clamp(life, MinimumIdleFrames, MaximumIdleFrames);
        if (frame - lastUse >= threshold) {
            // Removes `current`; `it` stays on the element after it.
            evictSlot(slot, evictedHashes);
        } else if (lastUse == frame) {
            // Every element in front was used in this frame too.
            break;
        } else {
            it = current;
        }
    }
    return !evictedHashes.empty();
}

void TextureMap::evictSlot(std::uint32_t slot, std::vector<std::uint64_t>& evictedHashes) {
    // Saved first because the entry is zeroed below, while the index lookup and the eviction
    // report still need it.
    const std::uint64_t hash = hashes[slot];
    deletionList.release(std::move(textures[slot]));
    replacementScales[slot] = {1.0f, 1.0f};
    hashes[slot] = 0;
    creationFrames[slot] = 0;
    freeIndices.push_back(slot);
    lruList.erase(lruPositions[slot]);
    lruPositions[slot] = lruList.end();
    // The hash may have been re-added to another slot since; that entry stays.
    auto it = hashToIndex.find(hash);
    if (it != hashToIndex.end() && it->second == slot) {
        hashToIndex.erase(it);
    }
    evictedHashes.push_back(hash);
    // Has to come before the fields below are cleared, as they tell which reference to release.
    if (replacements[slot] != nullptr && countedReplacement[slot]) {
        replacementMap.release(replacements[slot]);
    }
    replacements[slot] = nullptr;
    shiftHalf[slot] = false;
    countedReplacement[slot] = false;
    // The version moves with the next texture to use the slot.
}

Texture* TextureMap::get(std::uint32_t index) const {
    return index < size() ? textures[index].get() : nullptr;
}

void TextureMap::snapshot(TextureMapSnapshot& snapshot) const {
    snapshot.versions = versions;
    snapshot.textures.resize(textures.size());
    for (std::size_t slot = 0; slot < textures.size(); slot++) {
        // Plain pointers: the snapshot does not keep the textures alive.
        snapshot.textures[slot] = textures[slot].get();
    }
    snapshot.replacements = replacements;
    snapshot.freeIndices = freeIndices;
    snapshot.slotCount = size();
    snapshot.changeCounter = changeCounter;
    snapshot.replacementsEnabled = replacementsEnabled.load(std::memory_order_relaxed);
}

} // namespace Vaelo
