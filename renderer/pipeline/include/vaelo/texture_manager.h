#pragma once

// Names the textures a workload's tiles sample: each TMEM texture is the 64-bit TMEM texture
// hash of what it occupies in TMEM, under which the texture cache holds it and texture packs
// replace it. The manager remembers which hashes it has already given the cache, so each
// texture's TMEM is copied and queued once, and forgets the ones the cache evicted. While the
// State's texture dump folder is set it also writes every new hash's TMEM, tile and RDRAM source
// there for pack authors. One per State, used only on the display-list thread.

#include <cstdint>
#include <span>
#include <unordered_set>

#include "vaelo/tile_descriptor.h"

namespace Vaelo {

class State;
class TextureCache;

class TextureManager {
public:
    // The hash version the renderer names textures by, and the one in dump file names.
    static constexpr std::uint32_t currentHashVersion = 5;

    // XXH3-64 of the TMEM bytes [tmemStart, tmemStart + tmemSize) (stopping at the end of TMEM)
    // followed by tmemStart and tmemSize as given. A new hash is queued into `textureCache`
    // (when there is one) with all of TMEM; with dumping on, a texture whose width and height lie
    // in 1 to 4096 is dumped. Used for loads hashed as a whole TMEM image and for palettes.
    std::uint64_t uploadTMEM(const State& state, const TileDescriptor& tile, TextureCache* textureCache,
                             std::uint64_t creationFrame, std::uint16_t tmemStart, std::uint16_t tmemSize,
                             std::uint16_t width, std::uint16_t height, std::uint32_t tlut);
    // The current TMEM texture hash of the tile's rows and palette entries. A new hash is queued
    // with all of TMEM and the tile, rehashable so that packs of older hash versions still match;
    // with dumping on the texture is dumped.
    std::uint64_t uploadTMEMRows(const State& state, const TileDescriptor& tile, TextureCache* textureCache,
                                 std::uint64_t creationFrame, std::uint16_t width, std::uint16_t height,
                                 std::uint32_t tlut);
    // A texture whose hash is already known: queued without TMEM when it is new here.
    void useKnownHash(const State& state, TextureCache* textureCache, std::uint64_t creationFrame, std::uint16_t width,
                      std::uint16_t height, std::uint64_t hash);
    // Forgets hashes the texture cache evicted, so that they are queued again when seen.
    void forgetHashes(std::span<const std::uint64_t> hashes);

    // Writes the texture's files into the State's dump folder, once per hash; the hash counts as
    // dumped even when a file could not be written, so a failing folder is not retried.
    void dumpTexture(std::uint64_t hash, const State& state, const TileDescriptor& tile, std::uint16_t width,
                     std::uint16_t height, std::uint32_t tlut);

    // Hashes handed to the texture cache and not evicted since.
    std::unordered_set<std::uint64_t> uploadedHashes;
    // Hashes already dumped.
    std::unordered_set<std::uint64_t> dumpedHashes;
};

} // namespace Vaelo
