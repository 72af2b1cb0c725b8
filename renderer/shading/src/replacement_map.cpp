/*
 * Holds the textures loaded for replacement, finds them by layer and path, and keeps their memory
 * within a budget. A counted texture sits on the released list while nothing references it;
 * acquire takes it off, the last release puts it back at the front, and trimToBudget evicts from
 * the back. cachedBytes covers all counted textures, usedBytes just those with references, so both
 * must change in step with the list. Textures dropped while running go through a DeferredRelease
 * list. The rest compares pack sources, and prunes and writes the database.
 */
#include "vaelo/replacement_map.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include <nlohmann/json.hpp>

#include "vaelo/render_key_hash.h"

namespace Vaelo {

// The layer goes in as four bytes, lowest first, so the key doesn't depend on the machine's byte
// order: layer 1 gives 01 00 00 00, then the path. The fixed width keeps layer and path from
// running together.
std::uint64_t loadedTextureKey(std::uint32_t layer, std::string_view path) {
    std::string bytes;
    bytes.reserve(4 + path.size());
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((layer >> shift) & 0xFF));
    }
    bytes.append(path);
    return hashRenderKeyBytes(bytes.data(), bytes.size());
}

// Compares the text of the paths without touching the disk: "packs/./a" equals "packs/a", but
// "packs/a/" does not, and links are not followed.
bool sameReplacementSource(const ReplacementSource& a, const ReplacementSource& b) {
    return a.archiveBase == b.archiveBase && a.path.lexically_normal() == b.path.lexically_normal();
}

ReplacementMap::~ReplacementMap() {
    // These entries point into loadedTextures, so they go before it.
    textureEntries.clear();
    releasedTextures.clear();
    loadedTextures.clear();
    lowMipTextures.clear();
}

Texture* ReplacementMap::addLoadedTexture(std::unique_ptr<Texture> texture, std::uint32_t layer,
                                          const std::string& path, bool counted, DeferredRelease& deletionList,
                                          std::optional<PackFileVersion> version) {
    const std::uint64_t key = loadedTextureKey(layer, path);
    auto [it, inserted] = loadedTextures.try_emplace(key);
    LoadedReplacement& entry = it->second;
    // The first texture loaded for a key wins. Callers may already hold its pointer, so the
    // newcomer is released and the resident one returned.
    if (!inserted && entry.texture != nullptr) {
        deletionList.release(std::move(texture));
        return entry.texture.get();
    }
    entry.layer = layer;
    entry.path = path;
    entry.texture = std::move(texture);
    entry.version = std::move(version);
    // A counted texture starts with no references, so a trim may evict it until it is acquired. An
    // uncounted one gets no textureEntries record, which makes acquire, release and trimToBudget
    // pass it by.
    if (counted) {
        Texture* resident = entry.texture.get();
        releasedTextures.push_front(resident);
        entry.releasedPosition = releasedTextures.begin();
        textureEntries[resident] = &entry;
        cachedBytes += resident->residentBytes;
    }
    return entry.texture.get();
}

// Hands ownership to the caller and undoes the accounting, even while references remain; a later
// release of that texture finds no record and does nothing. When nothing is found, version is left
// untouched.
std::unique_ptr<Texture> ReplacementMap::takeLoadedTexture(std::uint32_t layer, const std::string& path,
                                                           std::optional<PackFileVersion>* version) {
    const auto found = loadedTextures.find(loadedTextureKey(layer, path));
    if (found == loadedTextures.end() || found->second.texture == nullptr) {
        return nullptr;
    }
    LoadedReplacement& entry = found->second;
    std::unique_ptr<Texture> texture = std::move(entry.texture);
    if (const auto counted = textureEntries.find(texture.get()); counted != textureEntries.end()) {
        if (entry.releasedPosition) {
            releasedTextures.erase(*entry.releasedPosition);
        }
        if (entry.references > 0) {
            usedBytes -= std::min(usedBytes, texture->residentBytes);
        }
        cachedBytes -= std::min(cachedBytes, texture->residentBytes);
        textureEntries.erase(counted);
    }
    if (version != nullptr) {
        *version = std::move(entry.version);
    }
    loadedTextures.erase(found);
    return texture;
}

Texture* ReplacementMap::findLoadedTexture(std::uint32_t layer, const std::string& path) const {
    auto it = loadedTextures.find(loadedTextureKey(layer, path));
    return it == loadedTextures.end() ? nullptr : it->second.texture.get();
}

void ReplacementMap::acquire(const Texture* texture) {
    auto it = textureEntries.find(texture);
    if (it == textureEntries.end()) {
        return;
    }
    LoadedReplacement& entry = *it->second;
    // Only the first reference moves the bytes: two acquires of a 100-byte texture add 100 to
    // usedBytes once.
    if (entry.references == 0) {
        if (entry.releasedPosition) {
            releasedTextures.erase(*entry.releasedPosition);
            entry.releasedPosition.reset();
        }
        usedBytes += texture->residentBytes;
    }
    entry.references++;
}

void ReplacementMap::release(const Texture* texture) {
    auto it = textureEntries.find(texture);
    if (it == textureEntries.end() || it->second->references == 0) {
        return;
    }
    LoadedReplacement& entry = *it->second;
    entry.references--;
    if (entry.references == 0) {
        // The front is the most recently released, so the back is the one unused the longest.
        releasedTextures.push_front(entry.texture.get());
        entry.releasedPosition = releasedTextures.begin();
        usedBytes -= texture->residentBytes;
    }
}

void ReplacementMap::trimToBudget(DeferredRelease& deletionList, std::uint64_t reservedElsewhere) {
    // Clamped at zero: with a limit of 500 and 700 reserved elsewhere, every unreferenced counted
    // texture goes. Referenced ones stay, so cachedBytes may still end above the limit.
    const std::uint64_t limit = memoryLimit - std::min(memoryLimit, reservedElsewhere);
    while (cachedBytes > limit && !releasedTextures.empty()) {
        Texture* texture = releasedTextures.back();
        releasedTextures.pop_back();
        auto entryIt = textureEntries.find(texture);
        LoadedReplacement& entry = *entryIt->second;
        if (entry.layer < requestedPaths.size()) {
            // Otherwise the path would still stand as requested with its texture gone.
            requestedPaths[entry.layer].erase(entry.path);
        }
        // The size must be read before the texture is handed over.
        cachedBytes -= texture->residentBytes;
        deletionList.release(std::move(entry.texture));
        textureEntries.erase(entryIt);
        // Comes last, since it destroys the entry that the lines above use.
        loadedTextures.erase(loadedTextureKey(entry.layer, entry.path));
    }
}

void ReplacementMap::clear(DeferredRelease& deletionList) {
    for (auto& [key, entry] : loadedTextures) {
        if (entry.texture != nullptr) {
            deletionList.release(std::move(entry.texture));
        }
    }
    for (auto& [path, lowMip] : lowMipTextures) {
        if (lowMip.texture != nullptr) {
            deletionList.release(std::move(lowMip.texture));
        }
    }
    loadedTextures.clear();
    textureEntries.clear();
    releasedTextures.clear();
    lowMipTextures.clear();
    sources.clear();
    hashVersionsInUse.clear();
    pendingMatches.clear();
    layerHashVersions.clear();
    directoryMode = false;
    usedBytes = 0;
    cachedBytes = 0;
}

bool ReplacementMap::writeDatabase(std::ostream& stream) const {
    return writeDatabaseText(database, stream);
}

bool writeDatabaseText(const ReplacementDatabase& database, std::ostream& stream) {
    try {
        // The whole text is built before anything is written, so a JSON exception leaves the
        // stream untouched.
        stream << writeReplacementDatabase(database) << '\n';
        stream.flush();
        return !stream.bad();
    } catch (const nlohmann::json::exception& exception) {
        std::fprintf(stderr, "JSON writing error: %s\n", exception.what());
        return false;
    }
}

// Keeps entries that name a path, or whose hash has a resolved file in the first layer. Without
// layers, every entry lacking a path is dropped.
void ReplacementMap::removeUnusedEntries() {
    std::vector<ReplacementTexture> kept;
    kept.reserve(database.textures.size());
    for (ReplacementTexture& texture : database.textures) {
        bool used = !texture.path.empty();
        if (!used && !layers.empty()) {
            auto it = layers[0].find(parseHexHash(texture.hashes.vaelo));
            used = it != layers[0].end() && !it->second.relativePath.empty();
        }
        if (used) {
            kept.push_back(std::move(texture));
        }
    }
    database.textures = std::move(kept);
    // Dropping entries shifts the later ones, so the index is built anew.
    database.buildHashIndex();
}

} // namespace Vaelo
