// What a load keeps of the packs shown and what it makes once it has replaced them. A load is built
// beside the packs shown, and both stay within the one memory budget: the files it finds unchanged
// (their identity, size, last write and last status change) keep the textures the packs shown made
// of them, read, charged and decoded nothing, and move their room with them; what fits only once
// the packs shown are gone (preloads, low-mip caches) is made when they are, the slots it serves
// drawing a streamed file's way meanwhile.

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "pack_load.h"
#include "vaelo/texture_upload_pieces.h"

namespace Vaelo {

void TextureCache::keepShownTextures(PackLoad& load) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    // Kept alive, a texture a workload in flight still draws is no concern.
    for (PackLoad::Kept& kept : load.keptTextures) {
        std::optional<PackFileVersion> version;
        std::unique_ptr<Texture> texture = replacementMap.takeLoadedTexture(kept.shownLayer, kept.shownPath, &version);
        if (texture == nullptr && kept.counted) {
            // The budget dropped it since the load looked: streamed again when drawn.
            continue;
        }
        if (texture == nullptr) {
            // A streamed one the budget dropped since the load looked: preloaded once shown.
            load.packs->permanentTextures.release(kept.residentBytes, 1);
            load.preloadsWaiting.emplace_back(kept.layer, kept.path);
            continue;
        }
        load.keptResident.push_back(
            {std::move(texture), kept.layer, std::move(kept.path), !kept.counted, nullptr, std::move(version)});
    }
    for (const auto& [path, bytes] : load.keptLowMips) {
        const auto shown = replacementMap.lowMipTextures.find(path);
        if (shown == replacementMap.lowMipTextures.end() || shown->second.texture == nullptr) {
            // Never so: low-mip textures stay until the packs are replaced. Nothing is kept then.
            load.lowMipTextures.erase(path);
            load.lowMipBytes -= std::min(load.lowMipBytes, bytes);
            load.packs->permanentTextures.release(bytes, 1);
            continue;
        }
        load.lowMipTextures[path] = std::move(shown->second);
        replacementMap.lowMipTextures.erase(shown);
    }
}

std::vector<std::unordered_set<std::string>> TextureCache::keepShownFiles(PackLoad& load) {
    PackSet& packs = *load.packs;
    std::vector<std::unordered_set<std::string>> kept(load.requestedPaths.size());
    if (load.shownTextures.empty()) {
        return kept;
    }
    for (std::uint32_t j = 0; j < load.requestedPaths.size() && j < packs.sources.size(); j++) {
        if (packs.stopped()) {
            throw PackLoadStopped{};
        }
        const FileSystem& fileSystem = *packs.fileSystems[j];
        // What the packs shown made of this pack's file at `path`, when the file is unchanged since:
        // one look at it, charged as a lookup on the file's own account.
        const auto unchanged = [&](const std::string& path) -> const PackLoad::ShownTexture* {
            const auto shown = load.shownTextures.find(shownTextureKey(packs.sources[j], path));
            std::string reason;
            if (shown == load.shownTextures.end() ||
                !packFileAccount(packs, j, fileSystem, path).charge(PackWork::pathLookup, reason)) {
                return nullptr;
            }
            const std::optional<PackFileVersion> version = fileSystem.fileVersion(path);
            return version && *version == shown->second.version ? &shown->second : nullptr;
        };
        for (const std::string& path : load.requestedPaths[j]) {
            const PackLoad::ShownTexture* texture = unchanged(path);
            if (texture == nullptr) {
                continue;
            }
            std::string reason;
            if (!texture->counted) {
                // Resident for good there, and here: its room moves with it.
                packs.permanentTextures.takeOverFromShown(texture->residentBytes, 1);
            } else if (packs.permanentTextures.reserve(texture->residentBytes, 1, reason) !=
                       PermanentTextureBudget::Room::Fits) {
                // Streamed there, it has no room here yet: made as any preload.
                continue;
            }
            load.keptTextures.push_back({texture->layer, texture->path, j, path, texture->residentBytes});
            kept[j].insert(path);
        }
        // The streamed and stalled files resident there stay resident too, as streamed textures
        // are: the budget drops them once no slot draws them.
        std::unordered_set<std::string_view> looked;
        for (const auto& [hash, record] : load.layers[j]) {
            const std::string& path = record.relativePath;
            if (path.empty() || load.requestedPaths[j].contains(path) || !looked.insert(path).second) {
                continue;
            }
            if (const PackLoad::ShownTexture* texture = unchanged(path)) {
                load.keptTextures.push_back({texture->layer, texture->path, j, path, texture->residentBytes, true});
            }
        }
    }
    return kept;
}

bool TextureCache::keepShownLowMips(PackLoad& load, std::uint32_t layer,
                                    const std::optional<PackFileVersion>& version) {
    if (!version || load.shown == nullptr || !load.lowMipsWaiting.empty()) {
        return false;
    }
    for (const PackSet::LowMipFile& file : load.shown->lowMipFiles) {
        if (!file.version || *file.version != *version) {
            continue;
        }
        // Kept only when the packs shown made every texture this load takes of the file: a path a
        // later pack of theirs held and this load does not is made anew with the rest.
        const std::unordered_map<std::string_view, std::uint64_t> made(file.made.begin(), file.made.end());
        std::vector<std::pair<std::string, std::uint64_t>> keeping;
        std::uint64_t bytes = 0;
        for (const std::string& path : file.paths) {
            if (load.lowMipTextures.contains(path)) {
                continue;
            }
            const auto found = made.find(path);
            if (found == made.end()) {
                return false;
            }
            keeping.emplace_back(path, found->second);
            bytes += found->second;
        }
        PackSet& packs = *load.packs;
        packs.permanentTextures.takeOverFromShown(bytes, keeping.size());
        for (const auto& [path, pathBytes] : keeping) {
            // Filled as the load is shown; meanwhile the path is taken for the packs before this one.
            load.lowMipTextures.emplace(path, LowMipTexture{});
        }
        load.lowMipBytes += bytes;
        packs.lowMipFiles[layer] = {version, file.paths, keeping};
        std::move(keeping.begin(), keeping.end(), std::back_inserter(load.keptLowMips));
        return true;
    }
    return false;
}

void TextureCache::makeWaitingPermanentTextures(PackLoad& load) {
    for (const auto& [layer, path] : load.preloadsWaiting) {
        requestStream({layer, path, true, load.packs});
    }
    makeWaitingLowMips(load);
}

namespace {

// Puts `refusal` after those of the sources up to `layer`: the refusals of a load are told in
// source order.
void insertInSourceOrder(std::vector<TexturePackRefusal>& refusals, const std::vector<ReplacementSource>& sources,
                         std::uint32_t layer, TexturePackRefusal refusal) {
    const auto sourceOf = [&sources](const TexturePackRefusal& told) {
        const auto found = std::find_if(sources.begin(), sources.end(),
                                        [&told](const ReplacementSource& source) { return source.path == told.path; });
        return static_cast<std::size_t>(found - sources.begin());
    };
    const auto after = std::find_if(refusals.begin(), refusals.end(),
                                    [&](const TexturePackRefusal& told) { return sourceOf(told) > layer; });
    refusals.insert(after, std::move(refusal));
}

} // namespace

void TextureCache::makeWaitingLowMips(PackLoad& load) {
    if (load.lowMipsWaiting.empty()) {
        return;
    }
    PackSet& packs = *load.packs;
    const std::string lowMipCacheName(replacementLowMipCacheFilename);
    // The paths the packs hold already are taken; the rest is made into a map of its own, then
    // shown in one step.
    LowMipTextureMap made;
    for (const std::string& path : load.lowMipPaths) {
        made.emplace(path, LowMipTexture{});
    }
    std::uint64_t madeBytes = 0;
    std::vector<std::unique_ptr<RenderBuffer>> uploadBuffers;
    std::vector<std::pair<std::uint32_t, PackFileTrouble>> failed;
    std::vector<TextureCopy> copies;
    // A newer load or a clear makes these anew, or not at all.
    const auto outdated = [this] {
        std::lock_guard lock(packLoadMutex);
        return packLoadRequest.has_value();
    };
    for (PackLoad::WaitingLowMips& waiting : load.lowMipsWaiting) {
        if (outdated()) {
            return;
        }
        const FileSystem& fileSystem = *packs.fileSystems[waiting.layer];
        std::string error;
        LowMipCacheFault fault = LowMipCacheFault::None;
        LowMipCacheContents contents;
        uploadBuffers.emplace_back();
        if (stageLowMipCache(*packLoadWorker->device, copies, waiting.bytes.data(), waiting.bytes.size(),
                             uploadBuffers.back(), made, packs.permanentTextures, madeBytes, &error,
                             &packFileAccount(packs, waiting.layer, fileSystem, lowMipCacheName), &fault, &contents)) {
            packs.lowMipFiles[waiting.layer] = {waiting.version, std::move(contents.paths), std::move(contents.made)};
        } else {
            std::fprintf(stderr, "Failed to load low mip cache.\n");
            reportReplacementFile(packs, waiting.layer, lowMipCacheName, "loaded", error);
            failed.emplace_back(waiting.layer, troubleAfter(fault, PackFileRead::Failed));
        }
        std::vector<std::uint8_t>().swap(waiting.bytes);
    }
    std::erase_if(made, [](const auto& entry) { return entry.second.texture == nullptr; });
    // In pieces, between which the frames' uploads on the same queue pass.
    if (!submitTextureCopies(*packLoadWorker, copies, uploadPieceBytes, [&] { return !outdated(); })) {
        return;
    }
    uploadBuffers.clear();
    {
        std::lock_guard gate(batchGate);
        std::lock_guard lock(textureMapMutex);
        if (this->packs != load.packs) {
            // Cleared or replaced since: never drawn, they go here.
            return;
        }
        ReplacementMap& replacementMap = textureMap.replacementMap;
        for (auto& [path, lowMip] : made) {
            replacementMap.lowMipTextures.emplace(path, std::move(lowMip));
        }
        replacementMap.usedBytes += madeBytes;
        replacementMap.cachedBytes += madeBytes;
        if (!made.empty()) {
            // Slots that wait for a streamed file show its low-mip texture meanwhile.
            recheckReplacements(false, 0);
        }
    }
    if (!failed.empty()) {
        std::lock_guard filesLock(packs.failedFilesMutex);
        for (const auto& [layer, trouble] : failed) {
            insertInSourceOrder(packs.refusals, packs.sources, layer,
                                packFileRefusal(packs.sources[layer].path, lowMipCacheName, trouble));
        }
        packRefusalChanges_++;
    }
}

} // namespace Vaelo
