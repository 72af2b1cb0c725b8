#pragma once

// What the pack-load thread builds beside the packs shown until it replaces them, shared by the
// files that build it: reading the layers, keeping what the packs shown hold unchanged, and making
// what had to wait for their room.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vaelo/low_mip_cache.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

// Why a pack's database or low-mip cache was not taken in, as the player reads it, with what to
// do; the log has the reason itself, with its counts and the parser's own words.
enum class PackFileTrouble { Damaged, TooCostly, Unreadable, Newer, NoRoom, DeviceFailed };

PackFileTrouble troubleAfter(TextureCache::PackFileRead read);
PackFileTrouble troubleAfter(LowMipCacheFault fault, TextureCache::PackFileRead read);
// "its "vaelo.json" was not loaded: ...": one kind of refusal, and one reason for each trouble,
// whatever the counts behind it.
TexturePackRefusal packFileRefusal(const std::filesystem::path& pack, const std::string& file, PackFileTrouble trouble);

// What a load builds beside the packs shown, until it replaces them.
struct TextureCache::PackLoad {
    std::shared_ptr<PackSet> packs;
    bool allOpened = true;
    // One folder alone: its database can be edited and saved.
    bool directoryMode = false;
    // In directory mode, the folder's own database or, when it has none that can be used, a new
    // one: edits and saves must never carry the entries of a folder loaded before into this one.
    ReplacementDatabase database;
    std::string databaseReadError;
    // The edits of the folder loaded alone that were not saved, shown (`fromShown`) or kept aside
    // as the load started: the load shows them in place of the folder's file, which it does not
    // read, and they stay due to be saved.
    struct CarriedEdits {
        ReplacementDatabase database;
        std::string readError;
        std::optional<SavedDatabaseFile> saved;
        bool fromShown = false;
    };
    std::optional<CarriedEdits> carried;
    std::vector<ReplacementResolvedPathMap> layers;
    std::vector<std::uint32_t> layerHashVersions;
    std::vector<std::unordered_set<std::string>> requestedPaths;
    std::set<std::uint32_t> versionsInUse;
    LowMipTextureMap lowMipTextures;
    std::uint64_t lowMipBytes = 0;

    // The packs shown as the load started, and the textures they hold of files that have a
    // version, by source and path (shownTextureKey): a file the load finds unchanged is not read,
    // charged or decoded again, but keeps its texture. Taken as the load starts; a streamed one the
    // budget drops meanwhile is preloaded once the load is shown.
    struct ShownTexture {
        std::uint32_t layer = 0;
        std::string path;
        PackFileVersion version;
        bool counted = false;
        std::uint64_t residentBytes = 0;
    };
    std::shared_ptr<PackSet> shown;
    std::unordered_map<std::string, ShownTexture> shownTextures;
    // What the load keeps of the packs shown: resident textures (for a preload of this load) and
    // low-mip textures by path.
    struct Kept {
        std::uint32_t shownLayer = 0;
        std::string shownPath;
        std::uint32_t layer = 0;
        std::string path;
        std::uint64_t residentBytes = 0;
        // A streamed file here: counted, dropped by the budget when no slot draws it.
        bool counted = false;
    };
    std::vector<Kept> keptTextures;
    std::vector<std::pair<std::string, std::uint64_t>> keptLowMips;
    // The kept resident textures once taken from the packs shown, until they are resident here.
    std::vector<StreamResult> keptResident;
    // The paths of the low-mip textures the load shows, for those made once it is shown.
    std::unordered_set<std::string> lowMipPaths;
    // What fits only once the packs shown are gone, made once the load has replaced them: preloads,
    // and low-mip caches (the last layer first, as read) with their bytes.
    std::vector<std::pair<std::uint32_t, std::string>> preloadsWaiting;
    struct WaitingLowMips {
        std::uint32_t layer = 0;
        std::vector<std::uint8_t> bytes;
        std::optional<PackFileVersion> version;
    };
    std::vector<WaitingLowMips> lowMipsWaiting;
};

// A pack's file as a load names it: its source and its path there.
inline std::string shownTextureKey(const ReplacementSource& source, const std::string& path) {
    const std::u8string folder = source.path.u8string();
    std::string key(folder.begin(), folder.end());
    key += '\0';
    key += source.archiveBase;
    key += '\0';
    key += path;
    return key;
}

} // namespace Vaelo
