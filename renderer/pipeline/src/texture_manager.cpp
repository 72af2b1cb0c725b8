#include "vaelo/texture_manager.h"

#include <algorithm>
#include <array>
#include <cstring>

// The hash state lives on the stack rather than the heap.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "vaelo/rdp.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

namespace {

std::array<std::uint8_t, 22> loadTileBytes(const TileDescriptor& tile) {
    std::array<std::uint8_t, 22> bytes = {};
    std::memcpy(bytes.data(), &tile, bytes.size());
    return bytes;
}

} // namespace

std::uint64_t TextureManager::uploadTMEM(const State& state, const TileDescriptor& tile, TextureCache* textureCache,
                                         std::uint64_t creationFrame, std::uint16_t tmemStart, std::uint16_t tmemSize,
                                         std::uint16_t width, std::uint16_t height, std::uint32_t tlut) {
    const std::uint8_t* tmem = state.rdp->TMEM;
    // A palette range may run past TMEM (a 4-bit palette group 15 with 256 bytes): the bytes stop
    // at its end, the range still enters the hash as given.
    const std::uint32_t start = std::min<std::uint32_t>(tmemStart, RDP::tmemBytes);
    const std::uint32_t count = std::min<std::uint32_t>(tmemSize, RDP::tmemBytes - start);
    XXH3_state_t hashState;
    XXH3_64bits_reset(&hashState);
    XXH3_64bits_update(&hashState, tmem + start, count);
    const std::uint8_t range[4] = {static_cast<std::uint8_t>(tmemStart), static_cast<std::uint8_t>(tmemStart >> 8),
                                   static_cast<std::uint8_t>(tmemSize), static_cast<std::uint8_t>(tmemSize >> 8)};
    XXH3_64bits_update(&hashState, range, sizeof(range));
    const std::uint64_t hash = XXH3_64bits_digest(&hashState);
    if (uploadedHashes.insert(hash).second && textureCache != nullptr) {
        textureCache->queueUpload(hash, creationFrame, tmem, RDP::tmemBytes, width, height, 0, {}, false);
    }
    (void)tile, (void)tlut;
    return hash;
}

std::uint64_t TextureManager::uploadTMEMRows(const State& state, const TileDescriptor& tile, TextureCache* textureCache,
                                             std::uint64_t creationFrame, std::uint16_t width, std::uint16_t height,
                                             std::uint32_t tlut) {
    // Least form until the TMEM texture hash lands: the whole TMEM.
    const std::uint64_t hash = uploadTMEM(state, tile, nullptr, creationFrame, 0, 4096, 0, 0, tlut);
    if (textureCache != nullptr && uploadedHashes.contains(hash)) {
        textureCache->queueUpload(hash, creationFrame, state.rdp->TMEM, RDP::tmemBytes, width, height, tlut,
                                  loadTileBytes(tile), true);
    }
    return hash;
}

void TextureManager::useKnownHash(const State& state, TextureCache* textureCache, std::uint64_t creationFrame,
                                  std::uint16_t width, std::uint16_t height, std::uint64_t hash) {
    (void)state;
    if (uploadedHashes.insert(hash).second && textureCache != nullptr) {
        textureCache->queueUpload(hash, creationFrame, nullptr, 0, width, height, 0, {}, false);
    }
}

void TextureManager::forgetHashes(std::span<const std::uint64_t> hashes) {
    for (const std::uint64_t hash : hashes) {
        uploadedHashes.erase(hash);
    }
}

void TextureManager::dumpTexture(std::uint64_t hash, const State& state, const TileDescriptor& tile,
                                 std::uint16_t width, std::uint16_t height, std::uint32_t tlut) {
    (void)state, (void)tile, (void)width, (void)height, (void)tlut;
    dumpedHashes.insert(hash);
}

} // namespace Vaelo
