#pragma once

// The texture cache's map from texture hashes to the small slot indices the raster shaders use
// to pick a texture from their texture array, with each slot's installed replacement, the
// least-recently-used order that evicts TMEM textures the game stopped drawing, and the list of
// evicted textures that wait until no workload can read them any more. Callers hold the cache's
// texture-map mutex.

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vaelo/descriptor_sets.h"
#include "vaelo/replacement_map.h"
#include "vaelo/texture.h"

namespace Vaelo {

// What a draw call needs to know of the texture behind a hash.
struct TextureUse {
    std::uint32_t index = 0;
    // Replacement size over TMEM texture size.
    std::array<float, 2> scale = {1.0f, 1.0f};
    // Width, height and 1 (a TMEM texture) or the mip count (a replacement).
    std::array<float, 3> size = {};
    bool hasReplacement = false;
    bool hasMipmaps = false;
    bool shiftHalf = false;
};

// The slot tables a workload records with, copied at once so that recording needs no lock.
struct TextureMapSnapshot {
    std::vector<std::uint32_t> versions;
    std::vector<Texture*> textures;
    std::vector<Texture*> replacements;
    std::vector<std::uint32_t> freeIndices;
    std::uint32_t slotCount = 0;
    std::uint32_t changeCounter = 0;
    bool replacementsEnabled = true;
};

class TextureMap {
public:
    // `slotLimit` is the length of the texture array the raster shaders index: no slot is ever
    // handed out at or above it.
    explicit TextureMap(std::uint32_t slotLimit = TextureArrayLengthIndexed);
    // Slot textures and the deletion list go first, then the replacement map.
    ~TextureMap();
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;

    // Gives `texture` a slot (the most recently freed one, else a new one) and points the hash
    // at it. With every slot taken, the least recently used texture is evicted first; the next
    // `evict` reports its hash.
    void add(std::uint64_t hash, std::uint64_t creationFrame, std::unique_ptr<Texture> texture);
    // Looks the hash up and marks its slot used at `frame`; false (index 0) for an unknown hash.
    bool use(std::uint64_t hash, std::uint64_t frame, TextureUse& result);
    // Installs `replacement` on the hash's slot; nothing for a hash without a slot. A counted
    // replacement holds a reference in the replacement map while installed.
    void replace(std::uint64_t hash, Texture* replacement, bool shiftHalf, bool counted);
    // Uninstalls every replacement without releasing it: the replacement map is emptied next.
    void clearReplacements();
    // Evicts the TMEM textures whose idle time reached their threshold (8 to 128 frames, their
    // time in use) into the deletion list; `hashes` receives the evicted hashes. True when any.
    bool evict(std::uint64_t frame, std::vector<std::uint64_t>& hashes);
    // The slot's texture; null for a free slot or an index past the slots.
    Texture* get(std::uint32_t index) const;
    std::uint32_t size() const { return static_cast<std::uint32_t>(textures.size()); }
    std::uint32_t slotLimit() const { return slotLimit_; }
    void snapshot(TextureMapSnapshot& snapshot) const;

    std::unordered_map<std::uint64_t, std::uint32_t> hashToIndex;
    // Per slot; every per-slot vector has one element per slot ever allocated.
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<std::array<float, 3>> textureSizes;
    std::vector<Texture*> replacements;
    std::vector<std::array<float, 3>> replacementSizes;
    std::vector<bool> shiftHalf;
    std::vector<bool> countedReplacement;
    std::vector<std::array<float, 2>> replacementScales;
    std::vector<std::uint64_t> hashes;
    // The last one pushed is reused first.
    std::vector<std::uint32_t> freeIndices;
    // Bumped whenever a slot's texture or replacement changes, so readers refresh only those.
    std::vector<std::uint32_t> versions;
    std::vector<std::uint64_t> creationFrames;
    std::uint32_t changeCounter = 0;
    // (slot, last-use frame), most recently used first.
    using LruList = std::list<std::pair<std::uint32_t, std::uint64_t>>;
    LruList lruList;
    // Each slot's element; the list's end for a free slot.
    std::vector<LruList::iterator> lruPositions;
    // Evicted and dropped textures; the holds on it are the cache's lock count, so they are
    // destroyed once the count returns to 0.
    DeferredRelease deletionList;
    ReplacementMap replacementMap;
    // The debug key flips it without the mutex.
    std::atomic<bool> replacementsEnabled = true;

private:
    void evictSlot(std::uint32_t slot, std::vector<std::uint64_t>& hashes);

    std::uint32_t slotLimit_;
    // Hashes evicted by `add` on a full map, reported by the next `evict`.
    std::vector<std::uint64_t> forcedEvictions_;
};

} // namespace Vaelo
