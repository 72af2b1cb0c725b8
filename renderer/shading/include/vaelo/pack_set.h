#pragma once

// The packs of one load: their file systems, the work meter their bytes pay from, the room their
// permanent textures take, and what of them was left out. The texture cache shows one set and may
// be building the next beside it; the stream workers read whichever set a request names, so a
// request holds its set alive, and replacing the shown set never waits for a worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vaelo/file_system.h"
#include "vaelo/pack_work_meter.h"
#include "vaelo/permanent_texture_budget.h"
#include "vaelo/replacement_map.h"
#include "vaelo/texture.h"

namespace Vaelo {

// A pack the last load left out, and why.
struct TexturePackRefusal {
    // The source as the load was given it.
    std::filesystem::path path;
    // In words for the player, without the pack's name, saying what to do: "its "vaelo.json" was not
    // loaded: the file is damaged: get the pack again, or ask its author for a fixed one". Counts
    // and a parser's own words are the log's.
    std::string reason;
    // What the refusal is apart from the counts its reason gives, which grow while the game draws:
    // refusals of one pack with the same kind are one refusal, told once. Empty: the reason itself.
    std::string kind = {};
};

struct PackSet {
    explicit PackSet(std::vector<ReplacementSource> sources = {}, PackWorkAllowance allowance = {})
        : sources(std::move(sources)), work(allowance) {}
    PackSet(const PackSet&) = delete;
    PackSet& operator=(const PackSet&) = delete;

    // The pack a layer reads, as its source was given, for messages; "layer N" past the sources.
    std::string packName(std::uint32_t layer) const;

    // The key of the file `path` of `layer`'s pack for the whole load, whichever packs name it and
    // whatever name they give it: from its identity when its file system tells one (a file
    // hard-linked into several pack folders, or one archive under several names, is one file),
    // else its loadedTextureKey. What pays for a pack file's work and what failed are kept by this
    // key: one file is one account and one failure. A (layer, path)'s first ask decides its key for
    // the load; from any thread.
    std::uint64_t fileKey(std::uint32_t layer, const std::string& path) const;

    // Asks the load building this set to stop; it throws its work away at its next look.
    void stop();
    bool stopped() const { return stopped_.load(); }
    // For the load's budget, which looks at it inside long steps.
    const std::atomic<bool>& stopFlag() const { return stopped_; }

    // Set by the load before the set is shown, and never changed afterwards.
    std::vector<ReplacementSource> sources;
    // One per opened source; layer i reads file system i. Read by the stream workers and the upload
    // thread without a lock.
    std::vector<std::unique_ptr<FileSystem>> fileSystems;
    // What the packs cause, at the load and as the game draws what they replace.
    mutable PackWorkMeter work;
    // Low-mip textures and preloads of all the packs, reserved before they are made; the stream
    // workers reserve without the texture-map mutex.
    PermanentTextureBudget permanentTextures;
    // What the load refused: sources that were not opened, databases and low-mip caches not taken
    // in. Written by the load before the set is shown.
    std::vector<TexturePackRefusal> refusals;

    // Of each layer's pack, the files its records name and those left out since the load, by why;
    // and the fileKey of each replacement file that could not be made resident, which is not read
    // again. Guarded by `failedFilesMutex`, a leaf lock.
    struct PackTextures {
        std::uint64_t files = 0;
        std::uint64_t unaffordable = 0;
        std::uint64_t unusable = 0;
        // Textures of other packs left out because this pack's files spent the floor.
        std::uint64_t spentForOthers = 0;
    };
    std::mutex failedFilesMutex;
    std::vector<PackTextures> packTextures;
    std::unordered_set<std::uint64_t> failedReplacementFiles;

    // The preloads of the load while it waits for them: the stream workers hand each one they served
    // here, a texture or none, instead of to the upload thread; with the preloads they found no room
    // for, by layer and path, which then stream, and those that fit only once the packs shown are
    // gone, which are made once they are. Guarded by `preloadMutex`, a leaf lock.
    struct Preloaded {
        std::unique_ptr<Texture> texture;
        std::uint32_t layer = 0;
        std::string path;
        // The file it was made of, as it stood before it was read.
        std::optional<PackFileVersion> version;
    };
    // Takes a preload a stream worker served (its texture, or none) while the load collects them:
    // false, leaving `texture` alone, once it does not. A stopped load takes it and lets it go at
    // once: nothing of a load that will never be shown stays resident.
    bool takePreload(std::unique_ptr<Texture>& texture, std::uint32_t layer, const std::string& path,
                     const std::optional<PackFileVersion>& version);
    // Frees the preloads collected so far (a stopped load's), outside the lock.
    void letGoOfPreloads();
    std::mutex preloadMutex;
    std::condition_variable preloadServed;
    bool collectingPreloads = false;
    std::uint64_t preloadsLeft = 0;
    std::vector<Preloaded> preloaded;
    std::vector<std::pair<std::uint32_t, std::string>> preloadsLeftToStream;
    std::vector<std::pair<std::uint32_t, std::string>> preloadsWaitingForShown;

    // Of each layer's low-mip cache as the load took it in: the file, every path it holds, and the
    // textures it made (with their resident bytes), which a later load of the same file unchanged
    // keeps instead of making them again. Used by the pack-load thread alone.
    struct LowMipFile {
        std::optional<PackFileVersion> version;
        std::vector<std::string> paths;
        std::vector<std::pair<std::string, std::uint64_t>> made;
    };
    std::vector<LowMipFile> lowMipFiles;

private:
    std::atomic<bool> stopped_ = false;
    // fileKey of each (layer, path) asked, by its loadedTextureKey. A leaf lock.
    mutable std::mutex fileKeysMutex_;
    mutable std::unordered_map<std::uint64_t, std::uint64_t> fileKeys_;
};

} // namespace Vaelo
