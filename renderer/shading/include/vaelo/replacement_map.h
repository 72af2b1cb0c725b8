#pragma once

// The texture cache's replacement state: which replacement files are resident as textures, how
// many texture-map slots draw each of them, and which unused ones go first when the resident
// textures outgrow the memory budget; beside it, the per-pack layers the pack loading fills.
// Every member is guarded by the texture cache's texture-map mutex unless a comment says
// otherwise.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vaelo/deferred_release.h"
#include "vaelo/file_system.h"
#include "vaelo/low_mip_cache.h"
#include "vaelo/replacement_database.h"
#include "vaelo/replacement_database_file.h"
#include "vaelo/replacement_scan.h"
#include "vaelo/texture.h"

namespace Vaelo {

// One pack to load: a folder or a pack archive.
struct ReplacementSource {
    std::filesystem::path path;
    // For an archive, a non-empty base limits the pack to the entries inside the folder of
    // that name.
    std::string archiveBase;
};

// What a layer knows about one hash; also the record of a match waiting to be applied.
using ResolvedReplacement = ReplacementResolvedPath;

// One resident replacement file.
struct LoadedReplacement {
    std::uint32_t layer = 0;
    std::string path;
    std::unique_ptr<Texture> texture;
    // Texture-map slots whose installed, counted replacement this is.
    std::uint32_t references = 0;
    // Set only while counted and unused.
    std::optional<std::list<Texture*>::iterator> releasedPosition;
    // The file it was made of, as it stood before it was read; a later load of the same file
    // unchanged keeps the texture. None when the file system could not tell.
    std::optional<PackFileVersion> version;
};

// XXH3-64 (seed 0) of the layer as 4 little-endian bytes followed by the path's bytes.
std::uint64_t loadedTextureKey(std::uint32_t layer, std::string_view path);

class ReplacementMap {
public:
    ReplacementMap() = default;
    // Loaded and low-mip textures go first, then the database and the layers.
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // Makes `texture` the resident texture of (layer, path) and returns the one now resident.
    // A counted texture starts unused (most recently released) and counts toward the cached
    // bytes; an uncounted one (preloaded, installed without a reference) is never dropped and
    // its bytes are the caller's to count. When the key is resident already the resident
    // texture stays, since slots may draw it, and the new one goes to `deletionList`.
    Texture* addLoadedTexture(std::unique_ptr<Texture> texture, std::uint32_t layer, const std::string& path,
                              bool counted, DeferredRelease& deletionList,
                              std::optional<PackFileVersion> version = std::nullopt);
    // Takes the resident texture of (layer, path) out of the map, with its file's version; null
    // when none is resident. A counted one must be unused (no slot draws it).
    std::unique_ptr<Texture> takeLoadedTexture(std::uint32_t layer, const std::string& path,
                                               std::optional<PackFileVersion>* version = nullptr);
    // The resident texture of (layer, path) or null. The upload thread reads it without the
    // mutex: it is the only thread that adds resident textures.
    Texture* findLoadedTexture(std::uint32_t layer, const std::string& path) const;
    // A slot starts or stops drawing a counted texture. Uncounted textures are left alone.
    void acquire(const Texture* texture);
    void release(const Texture* texture);
    // Drops unused counted textures, least recently released first, into `deletionList` until
    // the cached bytes fit the limit beside `reservedElsewhere` (what a load being built keeps
    // resident); a dropped path leaves its layer's requested set, so the next match for it asks
    // the stream workers again.
    void trimToBudget(DeferredRelease& deletionList, std::uint64_t reservedElsewhere = 0);
    // Hands every loaded and low-mip texture to `deletionList` and forgets the residency and the
    // per-load state; the limit, layers, requested sets and the database with what belongs to it
    // stay.
    void clear(DeferredRelease& deletionList);
    // The database as writeDatabaseText writes it.
    bool writeDatabase(std::ostream& stream) const;
    // Keeps the entries with a path of their own and those whose hash the first layer resolves
    // to a file; the others go, and the hash index is rebuilt.
    void removeUnusedEntries();

    std::unordered_map<std::uint64_t, LoadedReplacement> loadedTextures;
    // Counted textures only; the values point into `loadedTextures` (its nodes never move).
    std::unordered_map<const Texture*, LoadedReplacement*> textureEntries;
    // Counted, unused textures, most recently released first.
    std::list<Texture*> releasedTextures;

    // The pack layers, one element per layer in each per-layer vector; layer i reads the file
    // system i of the cache's packs shown (PackSet), which are replaced together with them.
    std::vector<std::uint32_t> hashVersionsInUse;
    LowMipTextureMap lowMipTextures;
    std::vector<ReplacementResolvedPathMap> layers;
    std::vector<std::uint32_t> layerHashVersions;
    // Per layer, the paths already requested from the stream workers.
    std::vector<std::unordered_set<std::string>> requestedPaths;
    // Per layer, the matches waiting for the file at a path; two hashes may wait for one file.
    std::vector<std::unordered_multimap<std::string, ResolvedReplacement>> pendingMatches;
    std::vector<ReplacementSource> sources;

    // Resident replacement bytes in use (referenced, preloaded or low-mip), all resident bytes,
    // and the budget for the latter; each texture counts its `residentBytes`.
    std::uint64_t usedBytes = 0;
    std::uint64_t cachedBytes = 0;
    std::uint64_t memoryLimit = 0;

    // The database of the last folder loaded alone, with what belongs to it (the folder, why its
    // file could not be read, what the last save wrote, whether it holds edits not saved); it
    // stays after later loads and clears until a folder is loaded alone again. These and
    // `keptDatabases` are written with the cache's database mutex held beside the texture-map
    // mutex, so that the pack-load thread may read them under the database mutex alone.
    ReplacementDatabase database;
    bool directoryMode = false;
    std::optional<ReplacementSource> databaseFolder;
    // Why the folder's "vaelo.json" could not be read into `database`, or empty; while it is set
    // the database is never saved over the file.
    std::string databaseReadError;
    // What the last save since the folder was loaded wrote: saving again keeps the file the load
    // found as "vaelo.json.old" instead of that save.
    std::optional<SavedDatabaseFile> savedDatabase;
    // The database holds edits that were not saved since the folder was loaded or last saved; set
    // only in directory mode. A load or clear that would replace it never drops it unasked: it
    // refuses, or moves it into `keptDatabases`, or carries it into a load of the folder alone.
    bool databaseEdited = false;
    // Databases with edits not saved of folders that loads or clears replaced, one a folder, until
    // they are saved or discarded, or carried into a load of their folder alone.
    struct KeptDatabase {
        ReplacementSource folder;
        ReplacementDatabase database;
        std::string readError;
        std::optional<SavedDatabaseFile> saved;
    };
    std::vector<KeptDatabase> keptDatabases;
};

// `database` as four-space indented JSON and a newline. False when the stream fails; a database
// the JSON writer refuses (text that is not UTF-8) prints one line and gives false.
bool writeDatabaseText(const ReplacementDatabase& database, std::ostream& stream);

// Whether two sources name the same pack, as given (lexically).
bool sameReplacementSource(const ReplacementSource& a, const ReplacementSource& b);

} // namespace Vaelo
