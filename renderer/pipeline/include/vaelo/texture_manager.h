#pragma once

// Names the textures a workload's tiles sample: each TMEM texture is the 64-bit hash of its
// TMEM bytes and the tile's parameters, under which the texture cache holds it. The manager
// remembers which hashes it has already given the cache, so each texture is uploaded once, and
// forgets the ones the cache evicted. One per State, on the display-list thread.

#include <cstdint>
#include <span>
#include <unordered_set>

namespace Vaelo {

class State;
class TextureCache;
struct TileRequest;

class TextureManager {
public:
    // The hash of `byteCount` bytes of the State's TMEM from `tmemOffset` (wrapping inside
    // TMEM) and of the tile's parameters; queues the upload of those bytes into `textureCache`
    // (when there is one) the first time the hash is seen.
    std::uint64_t uploadTMEM(const State& state, const TileRequest& tile, TextureCache* textureCache,
                             std::uint64_t frame, std::uint32_t tmemOffset, std::uint32_t byteCount,
                             std::uint32_t width, std::uint32_t height, std::uint32_t tlut);
    // Forgets hashes the texture cache evicted, so that they are uploaded again when seen.
    void removeHashes(std::span<const std::uint64_t> hashes);
    bool hasHash(std::uint64_t hash) const { return uploadedHashes.contains(hash); }

    std::unordered_set<std::uint64_t> uploadedHashes;
};

} // namespace Vaelo
