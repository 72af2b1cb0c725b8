#include "vaelo/texture_manager.h"

#include <array>
#include <cstring>

#include <xxhash.h>

#include "vaelo/draw_data.h"
#include "vaelo/rdp.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

namespace {

void appendWord(XXH3_state_t* hashState, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    XXH3_64bits_update(hashState, bytes, sizeof(bytes));
}

} // namespace

std::uint64_t TextureManager::uploadTMEM(const State& state, const TileRequest& tile, TextureCache* textureCache,
                                         std::uint64_t frame, std::uint32_t tmemOffset, std::uint32_t byteCount,
                                         std::uint32_t width, std::uint32_t height, std::uint32_t tlut) {
    std::array<std::uint8_t, RDP::tmemBytes> bytes = {};
    const std::uint32_t count = byteCount < RDP::tmemBytes ? byteCount : RDP::tmemBytes;
    for (std::uint32_t i = 0; i < count; i++) {
        bytes[i] = state.rdp->TMEM[(tmemOffset + i) % RDP::tmemBytes];
    }
    // Every value as little-endian bytes, so that the hash is the same on every host.
    XXH3_state_t* hashState = XXH3_createState();
    XXH3_64bits_reset(hashState);
    XXH3_64bits_update(hashState, bytes.data(), count);
    const TileDescriptor& d = tile.descriptor;
    for (const std::uint32_t value : {std::uint32_t{d.fmt}, std::uint32_t{d.siz}, std::uint32_t{d.line},
                                      std::uint32_t{d.palette}, width, height, tlut}) {
        appendWord(hashState, value);
    }
    const std::uint64_t hash = XXH3_64bits_digest(hashState);
    XXH3_freeState(hashState);

    if (uploadedHashes.insert(hash).second && textureCache != nullptr) {
        std::array<std::uint8_t, 22> loadTile = {};
        std::memcpy(loadTile.data(), &d, sizeof(loadTile));
        textureCache->queueUpload(hash, frame, bytes.data(), static_cast<std::int32_t>(count), width, height, tlut,
                                  loadTile, false);
    }
    return hash;
}

void TextureManager::removeHashes(std::span<const std::uint64_t> hashes) {
    for (const std::uint64_t hash : hashes) {
        uploadedHashes.erase(hash);
    }
}

} // namespace Vaelo
