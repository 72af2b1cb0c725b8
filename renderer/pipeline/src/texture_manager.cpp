#include "vaelo/texture_manager.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

// The hash state lives on the stack rather than the heap.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "vaelo/json_conversions.h"
#include "vaelo/rdp.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/tmem_hash.h"

namespace Vaelo {

namespace {

// The texture cache keeps the tile as the RDP's 22-byte descriptor image.
std::array<std::uint8_t, 22> loadTileBytes(const TileDescriptor& tile) {
    std::array<std::uint8_t, 22> bytes = {};
    std::memcpy(bytes.data(), &tile, bytes.size());
    return bytes;
}

std::span<const std::uint8_t, TMEMHashBytes> tmemOf(const State& state) {
    static_assert(RDP::tmemBytes == TMEMHashBytes);
    return std::span<const std::uint8_t, TMEMHashBytes>(state.rdp->TMEM, RDP::tmemBytes);
}

// The largest size dumped through uploadTMEM: the RDP's texture coordinate range.
constexpr std::uint16_t dumpSizeLimit = 4096;

// A range of RDRAM named by a load record. Load records hold whatever the game's display list
// set, so the arithmetic is signed 64-bit and a range ending before it starts is empty.
struct RDRAMRange {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// Image rows of a load's texture image in bytes: width << siz >> 1.
std::int64_t imageStride(const TextureImage& image) {
    return (std::int64_t{image.width} << (image.siz & 3)) >> 1;
}

std::int64_t imageColumnBytes(const TextureImage& image, std::uint16_t uls) {
    return (std::int64_t{uls >> 2} << (image.siz & 3)) >> 1;
}

class DumpWriter {
public:
    DumpWriter(const std::filesystem::path& folder, std::uint64_t hash) : folder_(folder) {
        char base[32];
        std::snprintf(base, sizeof(base), "%016" PRIx64 ".v%u", hash, TextureManager::currentHashVersion);
        base_ = base;
    }

    void writeBytes(const char* extension, const std::uint8_t* bytes, std::size_t count) {
        const std::filesystem::path path = folder_ / (base_ + extension);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (file) {
            file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
            file.close();
        }
        if (!file) {
            std::fprintf(stderr, "[WARN] Texture dump: could not write %s\n", path.string().c_str());
        }
    }

    // One object, pretty-printed with an indent of 4 and sorted keys, and a final newline.
    void writeJson(const char* extension, const nlohmann::json& json) {
        const std::string text = json.dump(4) + "\n";
        writeBytes(extension, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    // The RDRAM bytes of a range, as they lie in memory; the part past the end of RDRAM is cut
    // off, and a range starting outside RDRAM writes nothing.
    void writeRDRAM(const char* extension, const State& state, RDRAMRange range) {
        const std::int64_t size = state.rdram == nullptr ? 0 : std::int64_t{state.rdramSize};
        if (range.length <= 0 || range.start < 0 || range.start >= size) {
            return;
        }
        const std::int64_t length = std::min(range.length, size - range.start);
        writeBytes(extension, state.rdram + range.start, static_cast<std::size_t>(length));
    }

private:
    std::filesystem::path folder_;
    std::string base_;
};

nlohmann::json loadJson(const LoadOperation& load) {
    nlohmann::json json;
    tileDescriptorToJson(json["tile"], load.tile);
    loadTypeToJson(json["type"], load.type);
    loadTextureImageToJson(json["texture"], load.texture);
    return json;
}

// Where the texture's texels were loaded from, by the load that filled its TMEM address.
RDRAMRange textureRange(const LoadOperation& load, const TileDescriptor& tile, std::uint16_t width,
                        std::uint16_t height) {
    const TileDescriptor& loaded = load.tile;
    std::int64_t stride = imageStride(load.texture);
    RDRAMRange range{std::int64_t{load.texture.address} + imageColumnBytes(load.texture, loaded.uls), 0};
    switch (load.type) {
    case LoadOperation::Type::Tile:
        range.start += std::int64_t{loaded.ult >> 2} * stride;
        range.length = (std::int64_t{loaded.lrt >> 2} - std::int64_t{loaded.ult >> 2} + 1) * stride;
        break;
    case LoadOperation::Type::Block:
        // A block's t coordinate is a whole row.
        range.start += std::int64_t{loaded.ult} * stride;
        range.length = ((std::int64_t{loaded.lrs} - std::int64_t{loaded.uls}) >> (4 - (loaded.siz & 3))) * 8 + 8;
        stride = std::max(stride, std::int64_t{tile.line} * 8);
        break;
    default:
        range.start = load.texture.address;
        break;
    }
    range.length = std::max<std::int64_t>(range.length, 0);
    const std::int64_t rowBytes = std::max((std::int64_t{width} << (tile.siz & 3)) >> 1, stride);
    range.length = std::max(std::int64_t{height} * rowBytes, range.length);
    return range;
}

// Where the palette was loaded from.
RDRAMRange paletteRange(const LoadOperation& load) {
    const TileDescriptor& loaded = load.tile;
    const std::int64_t stride = imageStride(load.texture);
    RDRAMRange range;
    range.start = std::int64_t{load.texture.address} + imageColumnBytes(load.texture, loaded.uls) +
                  stride * std::int64_t{loaded.ult >> 2};
    range.length = (std::int64_t{loaded.lrt >> 2} - std::int64_t{loaded.ult >> 2}) * stride +
                   (std::int64_t{loaded.lrs >> 2} - std::int64_t{loaded.uls >> 2}) * 8 + 8;
    range.length = std::max<std::int64_t>(range.length, 0);
    return range;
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
    XXH3_INITSTATE(&hashState);
    XXH3_64bits_reset(&hashState);
    XXH3_64bits_update(&hashState, tmem + start, count);
    const std::uint8_t range[4] = {static_cast<std::uint8_t>(tmemStart), static_cast<std::uint8_t>(tmemStart >> 8),
                                   static_cast<std::uint8_t>(tmemSize), static_cast<std::uint8_t>(tmemSize >> 8)};
    XXH3_64bits_update(&hashState, range, sizeof(range));
    const std::uint64_t hash = XXH3_64bits_digest(&hashState);

    if (uploadedHashes.insert(hash).second && textureCache != nullptr) {
        textureCache->queueUpload(hash, creationFrame, tmem, RDP::tmemBytes, width, height, 0, {}, false);
    }
    const auto dumpable = [](std::uint16_t side) { return side >= 1 && side <= dumpSizeLimit; };
    if (!state.textureDumpPath.empty() && dumpable(width) && dumpable(height)) {
        dumpTexture(hash, state, tile, width, height, tlut);
    }
    return hash;
}

std::uint64_t TextureManager::uploadTMEMRows(const State& state, const TileDescriptor& tile, TextureCache* textureCache,
                                             std::uint64_t creationFrame, std::uint16_t width, std::uint16_t height,
                                             std::uint32_t tlut) {
    const std::uint64_t hash = computeTMEMHash(tmemOf(state), tile, width, height, tlut, currentHashVersion);
    if (uploadedHashes.insert(hash).second && textureCache != nullptr) {
        textureCache->queueUpload(hash, creationFrame, state.rdp->TMEM, RDP::tmemBytes, width, height, tlut,
                                  loadTileBytes(tile), true);
    }
    if (!state.textureDumpPath.empty()) {
        dumpTexture(hash, state, tile, width, height, tlut);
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
    // Marked first: a dump that fails part way is not retried every frame.
    if (!dumpedHashes.insert(hash).second) {
        return;
    }
    DumpWriter writer(state.textureDumpPath, hash);
    const RDP& rdp = *state.rdp;
    writer.writeBytes(".tmem", rdp.TMEM, RDP::tmemBytes);

    const LoadOperation& load = rdp.loadOperations[tile.tmem % RDP::tmemWordCount];
    const RDRAMRange texture = textureRange(load, tile, width, height);
    if (texture.length > 0) {
        writer.writeRDRAM(".rice.rdram", state, texture);
        writer.writeJson(".rice.json", loadJson(load));
    }

    if (tlut != 0) {
        // An 8-bit palette fills the whole upper half; a 4-bit one its group of 16 entries.
        const std::uint32_t paletteWord = tile.siz != 0 ? 256 : 256 + 16 * std::uint32_t{tile.palette};
        const LoadOperation& paletteLoad = rdp.loadOperations[paletteWord % RDP::tmemWordCount];
        writer.writeRDRAM(".rice.palette.rdram", state, paletteRange(paletteLoad));
        writer.writeJson(".rice.palette.json", loadJson(paletteLoad));
    }

    nlohmann::json tileJson;
    tileDescriptorToJson(tileJson["tile"], tile);
    tileJson["width"] = width;
    tileJson["height"] = height;
    tlutToJson(tileJson["tlut"], tlut);
    writer.writeJson(".tile.json", tileJson);
}

} // namespace Vaelo
