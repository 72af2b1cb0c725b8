#include "vaelo/pack_set.h"

#include <array>

#include "vaelo/render_key_hash.h"

namespace Vaelo {

std::uint64_t PackSet::fileKey(std::uint32_t layer, const std::string& path) const {
    const std::uint64_t named = loadedTextureKey(layer, path);
    {
        std::lock_guard lock(fileKeysMutex_);
        if (const auto found = fileKeys_.find(named); found != fileKeys_.end()) {
            return found->second;
        }
    }
    // Asked of the system without the lock: a folder's file system looks the file up.
    std::uint64_t key = named;
    const std::optional<PackFileIdentity> identity =
        layer < fileSystems.size() ? fileSystems[layer]->identify(path) : std::nullopt;
    if (identity) {
        const std::array<std::uint64_t, 3> parts = {identity->file.device, identity->file.file, identity->offset};
        key = hashRenderKeyBytes(parts.data(), sizeof parts);
    }
    std::lock_guard lock(fileKeysMutex_);
    return fileKeys_.try_emplace(named, key).first->second;
}

std::string PackSet::packName(std::uint32_t layer) const {
    if (layer < sources.size()) {
        const std::u8string name = sources[layer].path.u8string();
        return std::string(name.begin(), name.end());
    }
    return "layer " + std::to_string(layer);
}

void PackSet::stop() {
    {
        // Under the mutex, so that a load waiting for its preloads cannot miss the wake-up.
        std::lock_guard lock(preloadMutex);
        stopped_ = true;
    }
    preloadServed.notify_all();
}

bool PackSet::takePreload(std::unique_ptr<Texture>& texture, std::uint32_t layer, const std::string& path,
                          const std::optional<PackFileVersion>& version) {
    std::unique_ptr<Texture> unwanted;
    {
        std::lock_guard lock(preloadMutex);
        if (!collectingPreloads) {
            return false;
        }
        if (stopped_) {
            // Never drawn: its own upload, waited for already, was the last work to read it.
            unwanted = std::move(texture);
        } else {
            preloaded.push_back({std::move(texture), layer, path, version});
        }
        preloadsLeft -= preloadsLeft > 0 ? 1 : 0;
    }
    preloadServed.notify_all();
    return true;
}

void PackSet::letGoOfPreloads() {
    std::vector<Preloaded> made;
    {
        std::lock_guard lock(preloadMutex);
        made.swap(preloaded);
    }
}

} // namespace Vaelo
