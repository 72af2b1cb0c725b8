// The texture cache's replacement layers: loading a list of packs (folders and archives) into
// one layer each, with the files their databases resolve to, their low-mip textures and their
// preloads; checking textures against the layers, the last layer first; clearing them; and
// adding a file to a single loaded folder on the spot.
//
// A load runs on the pack-load thread and builds everything beside the packs shown, holding no
// lock of the cache's while it reads, parses, decodes and uploads: the game draws on meanwhile.
// Whatever changes the layer state shown (showing a load, clearing, editing) takes `batchGate`
// and `textureMapMutex` in that order, for one short step: the upload thread reads the layers
// during a batch without the mutex, under the gate.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

#include "pack_load.h"
#include "vaelo/file_system_directory.h"
#include "vaelo/file_system_zip.h"
#include "vaelo/pack_path.h"
#include "vaelo/texture_cache.h"
#include "vaelo/texture_upload_pieces.h"
#include "vaelo/thread.h"
#include "vaelo/tmem_hash.h"

namespace Vaelo {

namespace fs = std::filesystem;

namespace {

// The hash versions a pack may be made with; later ones are refused without a word, as
// newer packs may state versions this build does not know.
constexpr std::uint32_t HashVersionCount = 6;
constexpr std::uint32_t CurrentHashVersion = HashVersionCount - 1;

// What a source path names, looked at without following a link at its end.
enum class SourceKind { Archive, Folder, Unknown, QueryFailed };

SourceKind sourceKind(const fs::path& path, std::error_code& error) {
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        // A path that does not exist, or cannot name anything, is simply of no known kind.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
            error == std::errc::filename_too_long || error == std::errc::invalid_argument) {
            error.clear();
            return SourceKind::Unknown;
        }
        return SourceKind::QueryFailed;
    }
    if (fs::is_regular_file(status)) {
        return SourceKind::Archive;
    }
    if (fs::is_directory(status)) {
        return SourceKind::Folder;
    }
    return SourceKind::Unknown;
}

} // namespace

TextureCache::PackFileRead TextureCache::readPackFile(const PackSet& packs, std::uint32_t layer,
                                                      const FileSystem& fileSystem, const std::string& path,
                                                      std::vector<std::uint8_t>& bytes, std::string& reason) const {
    return readPackFile(packs, layer, fileSystem, path, bytes, reason, replacementFileByteLimit, "a pack file");
}

namespace {

// The size of a pack's file within `byteLimit`; 0 with the reason when there is none or it is
// larger.
std::uint64_t packFileSize(const FileSystem& fileSystem, const std::string& path, std::uint64_t byteLimit,
                           const char* kind, TextureCache::PackFileRead& result, std::string& reason) {
    const std::uint64_t size = fileSystem.getSize(path);
    if (size == 0) {
        reason = "the file is missing or empty";
        result = TextureCache::PackFileRead::Missing;
        return 0;
    }
    if (size > byteLimit) {
        reason = "the file has " + std::to_string(size) + " bytes, more than the " + std::to_string(byteLimit) + " " +
                 kind + " may have";
        result = TextureCache::PackFileRead::Failed;
        return 0;
    }
    return size;
}

TextureCache::PackFileRead loadWhole(const FileSystem& fileSystem, const std::string& path, std::uint64_t size,
                                     std::vector<std::uint8_t>& bytes, std::string& reason) {
    bytes.resize(size);
    if (!fileSystem.load(path, bytes.data(), size)) {
        reason = "the file could not be read";
        return TextureCache::PackFileRead::Failed;
    }
    return TextureCache::PackFileRead::Read;
}

// The account of the file `key` (its PackSet::fileKey) of `layer`'s `fileSystem` at `path`: the
// file's stored bytes count as the load first asks for it, however often, and by whichever packs,
// it is read later.
PackWorkAccount& fileAccount(PackWorkMeter& meter, std::uint64_t key, std::uint32_t layer, const FileSystem& fileSystem,
                             const std::string& path) {
    if (PackWorkAccount* account = meter.findAccount(key)) {
        return *account;
    }
    return meter.account(key, fileSystem.getStoredSize(path), layer);
}

// What a player can do about a pack whose files are damaged, or ask more than their size allows.
constexpr std::string_view GetItAgain = "get the pack again, or ask its author for a fixed one";
constexpr std::string_view AskForAFixedOne = "ask the pack's author for a fixed one";

} // namespace

PackFileTrouble troubleAfter(TextureCache::PackFileRead read) {
    return read == TextureCache::PackFileRead::Unaffordable ? PackFileTrouble::TooCostly : PackFileTrouble::Damaged;
}

PackFileTrouble troubleAfter(LowMipCacheFault fault, TextureCache::PackFileRead read) {
    switch (fault) {
    case LowMipCacheFault::None:
        break;
    case LowMipCacheFault::Damaged:
        return PackFileTrouble::Damaged;
    case LowMipCacheFault::NoRoom:
    case LowMipCacheFault::WaitsForShown:
        return PackFileTrouble::NoRoom;
    case LowMipCacheFault::TooCostly:
        return PackFileTrouble::TooCostly;
    case LowMipCacheFault::DeviceFailed:
        return PackFileTrouble::DeviceFailed;
    }
    return troubleAfter(read);
}

TexturePackRefusal packFileRefusal(const fs::path& pack, const std::string& file, PackFileTrouble trouble) {
    std::string words;
    switch (trouble) {
    case PackFileTrouble::Damaged:
        words = "the file is damaged: " + std::string(GetItAgain);
        break;
    case PackFileTrouble::TooCostly:
        words = "it would take more work than the pack's size allows: " + std::string(AskForAFixedOne);
        break;
    case PackFileTrouble::Unreadable:
        words = "the pack's files could not be read: check that its folder can be read, or get the pack again";
        break;
    case PackFileTrouble::Newer:
        words = "the pack is made for a newer version of this program: update the program to use it";
        break;
    case PackFileTrouble::NoRoom:
        words = "the textures that stay loaded fill the memory set aside for them: with fewer packs enabled it "
                "would fit";
        break;
    case PackFileTrouble::DeviceFailed:
        words = "the graphics device could not take its textures: restarting the game may help";
        break;
    }
    const std::string what = "its \"" + file + "\" was not loaded";
    return {pack, what + ": " + words, what};
}

namespace {

// Each file the packs read so far name, by its PackSet::fileKey: the pack that named it first and
// the name it gave, held by that pack's records.
using FirstNames = std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::string_view>>;

// A file that several packs of a load name (one file hard-linked into several pack folders, one
// archive under several names) is one file: the records of `layer` that name a file a pack read
// before named read it as that pack names it, and their preloads are that pack's, so the file has
// one account, one read, one texture and one failure, told against the pack that named it first.
// Which pack's record a texture takes, and so its operation and shift, stays as it was. Each file
// of the pack is asked its key once; a record's name that grows is held in `budget` before any
// record changes, so a pack past its limits is refused whole as by its scan.
void nameSharedFilesOnce(const PackSet& packs, std::uint32_t layer, ReplacementResolvedPathMap& records,
                         std::vector<std::unordered_set<std::string>>& requestedPaths, FirstNames& firstNames,
                         ReplacementLoadBudget& budget) {
    // This pack's names of files other packs named first, and the first name of each; and the files
    // this pack names first, which join `firstNames` only once the pack is taken in whole.
    std::unordered_map<std::string_view, std::pair<std::uint32_t, std::string_view>> renamed;
    FirstNames named;
    std::unordered_set<std::string_view> asked;
    std::uint64_t grown = 0;
    for (const auto& [hash, record] : records) {
        if (!asked.insert(record.relativePath).second) {
            continue;
        }
        const std::uint64_t key = packs.fileKey(layer, record.relativePath);
        if (const auto first = firstNames.find(key); first != firstNames.end()) {
            renamed.emplace(record.relativePath, first->second);
        } else {
            named.try_emplace(key, layer, record.relativePath);
        }
    }
    for (const auto& [hash, record] : records) {
        if (const auto found = renamed.find(record.relativePath); found != renamed.end()) {
            const std::uint64_t before = ReplacementLoadBudget::stringBytes(record.relativePath);
            const std::uint64_t after = ReplacementLoadBudget::stringBytes(std::string(found->second.second));
            grown += after > before ? after - before : 0;
        }
    }
    budget.hold(grown, "the pack's resolved files");
    for (const auto& [path, first] : renamed) {
        if (requestedPaths[layer].erase(std::string(path)) > 0) {
            requestedPaths[first.first].emplace(first.second);
        }
    }
    // The names the records hold are changed last: `renamed` looks at them.
    std::vector<std::pair<ReplacementResolvedPath*, std::pair<std::uint32_t, std::string_view>>> changes;
    for (auto& [hash, record] : records) {
        if (const auto found = renamed.find(record.relativePath); found != renamed.end()) {
            changes.emplace_back(&record, found->second);
        }
    }
    for (auto& [record, first] : changes) {
        record->layerIndex = first.first;
        record->relativePath.assign(first.second);
    }
    firstNames.merge(named);
}

} // namespace

PackWorkAccount& TextureCache::packFileAccount(const PackSet& packs, std::uint32_t layer, const FileSystem& fileSystem,
                                               const std::string& path) const {
    return fileAccount(packs.work, packs.fileKey(layer, path), layer, fileSystem, path);
}

TextureCache::PackFileRead TextureCache::readPackFile(const PackSet& packs, std::uint32_t layer,
                                                      const FileSystem& fileSystem, const std::string& path,
                                                      std::vector<std::uint8_t>& bytes, std::string& reason,
                                                      std::uint64_t byteLimit, const char* kind) const {
    PackFileRead result = PackFileRead::Read;
    const std::uint64_t size = packFileSize(fileSystem, path, byteLimit, kind, result, reason);
    if (size == 0) {
        return result;
    }
    if (!packFileAccount(packs, layer, fileSystem, path).charge(PackWork::fileRead(size), reason)) {
        return PackFileRead::Unaffordable;
    }
    return loadWhole(fileSystem, path, size, bytes, reason);
}

TextureCache::PackFileRead TextureCache::readReplacementFile(const PackSet& packs, RenderDevice& device,
                                                             std::uint32_t layer, const FileSystem& fileSystem,
                                                             const std::string& path, std::uint64_t fileKey,
                                                             std::vector<std::uint8_t>& bytes, std::string& reason,
                                                             const TextureAdmission* admit,
                                                             std::uint32_t* floorSpentBy) const {
    if (floorSpentBy != nullptr) {
        *floorSpentBy = NoPack;
    }
    PackFileRead result = PackFileRead::Read;
    const std::uint64_t size = packFileSize(fileSystem, path, replacementFileByteLimit, "a pack file", result, reason);
    if (size == 0) {
        return result;
    }
    PackWorkAccount& account = fileAccount(packs.work, fileKey, layer, fileSystem, path);
    // Made resident once since the load under this name, it is made again at no further charge.
    const bool charged = !account.loadedAs(loadedTextureKey(layer, path));
    std::array<std::uint8_t, ImageFileHeaderBytes> head = {};
    const std::uint64_t headBytes = std::min<std::uint64_t>(size, head.size());
    if (charged && !account.charge(PackWork::fileRead(headBytes), reason, floorSpentBy)) {
        return PackFileRead::Unaffordable;
    }
    if (fileSystem.loadHead(path, head.data(), headBytes) != headBytes) {
        reason = "the file could not be read";
        return PackFileRead::Failed;
    }
    TextureCost estimate;
    if (!estimateTextureCost(device, std::span(head.data(), headBytes), size, replacementFileByteLimit, estimate,
                             &reason)) {
        return PackFileRead::Failed;
    }
    if (admit != nullptr && !(*admit)(estimate, reason)) {
        return PackFileRead::Refused;
    }
    if (charged && !account.charge(PackWork::fileRead(size) + estimate.work, reason, floorSpentBy)) {
        return PackFileRead::Unaffordable;
    }
    return loadWhole(fileSystem, path, size, bytes, reason);
}

bool TextureCache::replacementFileFailed(PackSet& packs, std::uint64_t fileKey) {
    std::lock_guard lock(packs.failedFilesMutex);
    return packs.failedReplacementFiles.contains(fileKey);
}

void TextureCache::failReplacementFile(PackSet& packs, std::uint64_t fileKey, std::uint32_t layer,
                                       const std::string& path, const char* what, const std::string& reason,
                                       LeftOut why, std::uint32_t floorSpentBy) {
    bool first = false;
    // Left out only because another pack spent the floor: that pack answers for it.
    const bool spentByOther = why == LeftOut::Unaffordable && floorSpentBy != NoPack && floorSpentBy != layer;
    {
        std::lock_guard lock(packs.failedFilesMutex);
        first = packs.failedReplacementFiles.insert(fileKey).second;
        if (first && spentByOther && floorSpentBy < packs.packTextures.size()) {
            packs.packTextures[floorSpentBy].spentForOthers++;
            packRefusalChanges_++;
        } else if (first && layer < packs.packTextures.size()) {
            PackSet::PackTextures& pack = packs.packTextures[layer];
            (why == LeftOut::Unaffordable ? pack.unaffordable : pack.unusable)++;
            packRefusalChanges_++;
        }
    }
    if (first) {
        reportReplacementFile(
            packs, layer, path, what,
            spentByOther ? reason + "; the floor was spent, most of it by " + packs.packName(floorSpentBy) : reason);
    }
}

void TextureCache::checkReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                                    const std::array<std::uint8_t, 22>& loadTile,
                                    const std::vector<std::uint8_t>& bytes, bool rehashable,
                                    std::vector<ResolvedReplacement>& matches, std::uint64_t onlyHash) {
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    if (replacementMap.layers.empty()) {
        return;
    }
    // Only the versions some layer uses are computed; with current packs alone, none is.
    std::array<std::uint64_t, HashVersionCount> versionHashes = {};
    std::array<std::uint8_t, TMEMHashBytes> tmem;
    TileDescriptor tile;
    bool tmemCopied = false;
    for (std::uint32_t version : replacementMap.hashVersionsInUse) {
        if (version >= HashVersionCount) {
            continue;
        }
        if (!rehashable || version >= CurrentHashVersion) {
            versionHashes[version] = hash;
            continue;
        }
        if (!tmemCopied) {
            // A shorter copy hashes as a TMEM whose remaining bytes are 0.
            tmem.fill(0);
            std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), tmem.size()), tmem.begin());
            static_assert(sizeof(TileDescriptor) == std::tuple_size_v<std::array<std::uint8_t, 22>>);
            std::memcpy(&tile, loadTile.data(), sizeof(tile));
            tmemCopied = true;
        }
        versionHashes[version] = computeTMEMHash(tmem, tile, width, height, tlut, version);
    }

    // The last layer wins.
    for (std::size_t j = replacementMap.layers.size(); j-- > 0;) {
        const std::uint32_t version =
            j < replacementMap.layerHashVersions.size() ? replacementMap.layerHashVersions[j] : 0;
        const std::uint64_t layerHash = versionHashes[std::min(version, CurrentHashVersion)];
        if (onlyHash != 0 && layerHash != onlyHash) {
            continue;
        }
        const auto found = replacementMap.layers[j].find(layerHash);
        if (found != replacementMap.layers[j].end()) {
            matches.push_back(found->second);
            return;
        }
    }
}

void TextureCache::recheckReplacements(bool clearMatches, std::uint64_t onlyHash) {
    handOff();
    {
        std::lock_guard lock(uploadMutex);
        if (clearMatches) {
            matchQueue.clear();
        }
        for (std::uint32_t slot = 0; slot < textureMap.size(); slot++) {
            const Texture* texture = textureMap.textures[slot].get();
            if (texture == nullptr) {
                continue;
            }
            checkReplacement(textureMap.hashes[slot], texture->width, texture->height, texture->tlut, texture->loadTile,
                             texture->bytes, texture->rehashable, matchQueue, onlyHash);
        }
    }
    uploadCondition.notify_all();
}

bool TextureCache::hasReplacement(std::uint64_t hash) {
    std::lock_guard lock(textureMapMutex);
    const std::vector<ReplacementResolvedPathMap>& layers = textureMap.replacementMap.layers;
    return std::any_of(layers.rbegin(), layers.rend(),
                       [hash](const ReplacementResolvedPathMap& layer) { return layer.contains(hash); });
}

void TextureCache::dropShownReplacements(PackLoad* keeping) {
    // A stream worker that holds a request of these packs keeps them until it is done; the upload
    // thread drops what it delivers.
    {
        std::lock_guard lock(streamMutex);
        std::erase_if(streamQueue, [this](const StreamRequest& request) {
            return request.packs == packs || request.packs == nullptr || request.packs->stopped();
        });
    }
    std::vector<StreamResult> results;
    {
        std::lock_guard lock(uploadMutex);
        results.swap(streamResults);
        matchQueue.clear();
    }
    // Never installed: no slot draws them. They, and the layers' records, are destroyed on the
    // release thread rather than under the locks the frames take.
    releaseThread->discard(std::move(results));

    ReplacementMap& replacementMap = textureMap.replacementMap;
    releaseThread->discard(std::exchange(replacementMap.requestedPaths, {}));
    releaseThread->discard(std::exchange(replacementMap.pendingMatches, {}));
    textureMap.clearReplacements();
    if (keeping != nullptr) {
        keepShownTextures(*keeping);
    }
    // Slots may still be drawn by a workload in flight: the textures wait for the lock count.
    replacementMap.clear(textureMap.deletionList);
    releaseThread->discard(std::exchange(replacementMap.layers, {}));
}

void TextureCache::clearReplacements() {
    clearReplacements(UnsavedEdits::Keep);
}

bool TextureCache::clearReplacements(UnsavedEdits edits, std::string* refusal) {
    {
        std::lock_guard gate(batchGate);
        std::lock_guard lock(textureMapMutex);
        if (edits == UnsavedEdits::Refuse && refuseForUnsavedEdits("Textures not unloaded", refusal)) {
            return false;
        }
        {
            // A load in progress is stopped, not waited for: it throws its work away at its next look.
            std::lock_guard loadLock(packLoadMutex);
            if (pendingPacks != nullptr) {
                pendingPacks->stop();
            }
            packLoadRequest.reset();
        }
        packLoadDone.notify_all();
        {
            std::lock_guard databaseLock(databaseMutex);
            keepShownEdits();
        }
        dropShownReplacements();
        // Closes the packs once no stream worker reads them, on the release thread.
        releaseThread->discard(std::exchange(packs, std::make_shared<PackSet>()));
        packRefusalChanges_++;
    }
    resetStreamStatistics();
    return true;
}

void TextureCache::loadReplacementDirectory(const ReplacementSource& source) {
    loadReplacementDirectories({source});
}

void TextureCache::loadReplacementDirectories(const std::vector<ReplacementSource>& sources) {
    loadReplacementDirectories(sources, UnsavedEdits::Keep);
}

bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementSource>& sources, UnsavedEdits edits,
                                              std::string* refusal) {
    // Looked at and handed over under the texture-map mutex, which every edit takes to look whether
    // a load is on its way: no edit comes between.
    std::unique_lock lock(textureMapMutex, std::defer_lock);
    if (edits == UnsavedEdits::Refuse) {
        lock.lock();
        if (refuseForUnsavedEdits("Texture packs not loaded", refusal)) {
            return false;
        }
    }
    {
        std::lock_guard loadLock(packLoadMutex);
        // Only the newest load is ever shown: the one in progress throws its work away.
        if (pendingPacks != nullptr) {
            pendingPacks->stop();
        }
        packLoadRequest = sources;
        packLoadsRequested++;
    }
    handOff();
    packLoadCondition.notify_all();
    return true;
}

bool TextureCache::replacementLoadPending(std::vector<ReplacementSource>* loading) {
    std::lock_guard lock(packLoadMutex);
    const bool pending = packLoadRequest.has_value() || pendingPacks != nullptr;
    if (loading != nullptr) {
        *loading = packLoadRequest           ? *packLoadRequest
                   : pendingPacks != nullptr ? pendingPacks->sources
                                             : std::vector<ReplacementSource>();
    }
    return pending;
}

std::uint64_t TextureCache::buildingPermanentBytes() {
    std::lock_guard lock(packLoadMutex);
    if (pendingPacks == nullptr) {
        return 0;
    }
    const PermanentTextureBudget& budget = pendingPacks->permanentTextures;
    const std::uint64_t bytes = budget.bytes();
    return bytes - std::min(bytes, budget.takenOverBytes());
}

bool TextureCache::waitForReplacementLoad() {
    std::unique_lock lock(packLoadMutex);
    packLoadDone.wait(lock, [this] { return !packLoadRequest.has_value() && !packLoadBusy; });
    return packLoadFinished == packLoadsRequested && packLoadShownWhole;
}

void TextureCache::packLoadLoop() {
    Thread::setCurrentThreadName("Vaelo Pack Load");
    // Below the game's threads, as the stream workers: the packs shown serve meanwhile.
    Thread::setCurrentThreadPriority(Thread::Priority::Low);
    std::unique_lock lock(packLoadMutex);
    while (true) {
        packLoadCondition.wait(lock, [this] { return !packLoadRunning || packLoadRequest.has_value(); });
        if (!packLoadRunning) {
            return;
        }
        const std::uint64_t ticket = packLoadsRequested;
        bool whole = false;
        {
            PackLoad load;
            load.packs = std::make_shared<PackSet>(std::move(*packLoadRequest), packWorkAllowance);
            packLoadRequest.reset();
            pendingPacks = load.packs;
            packLoadBusy = true;
            lock.unlock();
            whole = runPackLoad(load) && load.allOpened;
            // What a stopped load made goes before anyone is told it is over.
        }
        lock.lock();
        pendingPacks.reset();
        packLoadBusy = false;
        packLoadFinished = ticket;
        packLoadShownWhole = whole;
        packLoadDone.notify_all();
    }
}

void TextureCache::checkPackLoad(PackSet& packs) {
    if (packLoadCheckpoint) {
        packLoadCheckpoint(packs);
    }
    if (packs.stopped()) {
        throw PackLoadStopped{};
    }
}

bool TextureCache::runPackLoad(PackLoad& load) {
    // The reads from here on are the new packs', their preloads first.
    resetStreamStatistics();
    {
        // Low-mip textures and preloads are never dropped: those of all packs together are made
        // only as far as the memory budget has room for them, beside those of the packs shown
        // until this load replaces them.
        std::lock_guard lock(textureMapMutex);
        load.shown = packs;
        load.packs->permanentTextures.reset(
            textureMap.replacementMap.memoryLimit, permanentTextureLimit,
            std::shared_ptr<const PermanentTextureBudget>(packs, &packs->permanentTextures));
        const std::vector<ReplacementSource>& shownSources = packs->sources;
        for (const auto& [key, entry] : textureMap.replacementMap.loadedTextures) {
            if (entry.texture != nullptr && entry.version && entry.layer < shownSources.size()) {
                load.shownTextures.try_emplace(shownTextureKey(shownSources[entry.layer], entry.path), entry.layer,
                                               entry.path, *entry.version,
                                               textureMap.replacementMap.textureEntries.contains(entry.texture.get()),
                                               entry.texture->residentBytes);
            }
        }
    }
    bool shown = false;
    try {
        openPackSources(load);
        carryUnsavedEdits(load);
        readPackLayers(load);
        makePackPreloads(load);
        checkPackLoad(*load.packs);
        shown = showPackLoad(load);
    } catch (const PackLoadStopped&) {
    }
    // From here on the packs shown, whichever they are, count for nothing in this load's budget.
    // What the load held of them goes on the release thread: they may be the last to hold packs
    // the load replaced, whose end (closing their files) is no work of this thread's.
    releaseThread->discard(load.packs->permanentTextures.releaseShown());
    releaseThread->discard(std::exchange(load.shown, nullptr));
    if (!shown) {
        // Nothing of a load that is never shown stays resident.
        load.packs->letGoOfPreloads();
        return false;
    }
    makeWaitingPermanentTextures(load);
    return true;
}

void TextureCache::openPackSources(PackLoad& load) {
    PackSet& packs = *load.packs;
    const std::vector<ReplacementSource>& sources = packs.sources;
    // Opened in order; the first source that cannot be opened ends the opening, and the ones
    // before it are loaded all the same.
    for (const ReplacementSource& source : sources) {
        checkPackLoad(packs);
        std::error_code error;
        const SourceKind kind = sourceKind(source.path, error);
        std::unique_ptr<FileSystem> fileSystem;
        if (kind == SourceKind::Archive) {
            fileSystem = FileSystemZip::create(source.path, source.archiveBase);
            if (fileSystem == nullptr) {
                std::fprintf(stderr, "Failed to load file system as a pack for replacements.\n");
            }
        } else if (kind == SourceKind::Folder) {
            // Looked at again: the folder may have gone since.
            if (fs::is_directory(fs::symlink_status(source.path, error)) && !error) {
                fileSystem = std::make_unique<FileSystemDirectory>(source.path);
                load.directoryMode = sources.size() == 1;
            } else {
                std::fprintf(stderr, "Failed to load file system as a directory for replacements.\n");
            }
        } else if (kind == SourceKind::QueryFailed) {
            std::fprintf(stderr, "Failed to query what type of filesystem %s is: %s\n",
                         reinterpret_cast<const char*>(source.path.u8string().c_str()), error.message().c_str());
        } else {
            std::fprintf(stderr, "Failed to identify what type of filesystem the path is.\n");
        }
        if (fileSystem == nullptr) {
            load.allOpened = false;
            packs.refusals.push_back(
                {source.path,
                 "it could not be opened as a texture pack: check that it can be read, or get the pack again"});
            break;
        }
        packs.fileSystems.push_back(std::move(fileSystem));
    }
    const std::size_t failed = packs.fileSystems.size();
    if (failed + 1 >= sources.size()) {
        return;
    }
    const std::string notOpened =
        "it was not opened, as \"" +
        std::string(reinterpret_cast<const char*>(sources[failed].path.filename().u8string().c_str())) +
        "\" before it could not be: disable that pack to use this one";
    for (std::size_t i = failed + 1; i < sources.size(); i++) {
        packs.refusals.push_back({sources[i].path, notOpened, "it was not opened, as a pack before it could not be"});
    }
}

void TextureCache::readPackLayers(PackLoad& load) {
    PackSet& packs = *load.packs;
    const std::vector<ReplacementSource>& sources = packs.sources;
    // What each layer's pack did not take in: its database, its low-mip cache.
    std::vector<std::vector<TexturePackRefusal>> layerRefusals(packs.fileSystems.size());

    const std::size_t layerCount = packs.fileSystems.size();
    load.layers.resize(layerCount);
    load.layerHashVersions.assign(layerCount, 0);
    load.requestedPaths.resize(layerCount);
    std::vector<std::unique_ptr<RenderBuffer>> lowMipUploadBuffers;
    std::vector<std::uint8_t> bytes;
    const std::string databaseName(replacementDatabaseFilename);
    const std::string lowMipCacheName(replacementLowMipCacheFilename);

    // What the databases and resolved files of all the packs hold together, and each pack's
    // matching work, within the limits of a load; each pack's work charged on its database's
    // account. A load that is stopped stops inside the parsing and the matching too.
    ReplacementLoadBudget budget(replacementDatabaseLimits);
    budget.stopWhen(&packs.stopFlag());
    // Read by the records of the packs read so far, which stay as they are once read.
    FirstNames firstNames;

    packs.lowMipFiles.assign(layerCount, {});
    // The low-mip textures of all packs are uploaded together on the load's own copy queue, once
    // all are staged; what a load stopped meanwhile staged goes with it, never uploaded.
    std::vector<TextureCopy> lowMipCopies;
    // Every layer is tried, whatever an earlier one held. From the last to the first: a low-mip
    // texture of a path that a later pack holds too comes from the later pack.
    for (std::size_t j = layerCount; j-- > 0;) {
        checkPackLoad(packs);
        FileSystem& fileSystem = *packs.fileSystems[j];
        const auto layerIndex = static_cast<std::uint32_t>(j);
        // What the database causes (holding it, looking its entries' files up, matching them,
        // and listing the pack) is paid by its own bytes and the names listed.
        budget.startPack(&packFileAccount(packs, layerIndex, fileSystem, databaseName));
        const std::uint64_t heldBefore = budget.heldBytes();
        // What the database read holds, until it goes at the end of this pack unless it is kept
        // for editing.
        std::uint64_t databaseBytes = 0;
        // In directory mode a database that exists but is not taken in must never be saved
        // over: the folder's own entries would be lost.
        std::string readError;
        PackFileTrouble databaseTrouble = PackFileTrouble::Damaged;
        // The folder's edits that were not saved stand for its file, which is not read.
        const ReplacementDatabase* carried = load.carried ? &load.carried->database : nullptr;
        try {
            const PackFileRead read =
                carried != nullptr ? PackFileRead::Read
                                   : readPackFile(packs, layerIndex, fileSystem, databaseName, bytes, readError,
                                                  replacementDatabaseLimits.textBytes, "a texture-pack database");
            if (read == PackFileRead::Read) {
                ReplacementDatabase parsed =
                    carried != nullptr
                        ? ReplacementDatabase()
                        : parseReplacementDatabase(
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), budget);
                databaseBytes = budget.heldBytes() - heldBefore;
                const std::uint32_t hashVersion = (carried != nullptr ? *carried : parsed).configuration.hashVersion;
                if (hashVersion <= CurrentHashVersion) {
                    const ReplacementDatabase* database = carried != nullptr ? carried : &parsed;
                    if (load.directoryMode && carried == nullptr) {
                        load.database = std::move(parsed);
                        database = &load.database;
                        databaseBytes = 0;
                    }
                    scanReplacementFiles(*database, fileSystem, layerIndex, load.layers[j], false, nullptr,
                                         &load.requestedPaths[j], &budget);
                    if (layerCount > 1) {
                        nameSharedFilesOnce(packs, layerIndex, load.layers[j], load.requestedPaths, firstNames, budget);
                    }
                    load.layerHashVersions[j] = hashVersion;
                    load.versionsInUse.insert(hashVersion);
                } else {
                    readError = "it is made for hash version " + std::to_string(hashVersion) +
                                ", which this program does not know";
                    databaseTrouble = PackFileTrouble::Newer;
                }
            } else if (read == PackFileRead::Failed || read == PackFileRead::Unaffordable) {
                databaseTrouble = troubleAfter(read);
                reportReplacementFile(packs, layerIndex, databaseName, "loaded", readError);
            } else {
                readError.clear();
            }
        } catch (const fs::filesystem_error& exception) {
            // The database was taken in; the pack's files could not be listed or looked up.
            std::fprintf(stderr, "Texture pack listing error: %s\n", exception.what());
            readError = exception.what();
            databaseTrouble = PackFileTrouble::Unreadable;
        } catch (const ReplacementDatabaseTooLarge& exception) {
            // Nothing of a pack past its limits is kept.
            load.layers[j] = ReplacementResolvedPathMap();
            load.requestedPaths[j] = std::unordered_set<std::string>();
            if (load.directoryMode) {
                load.database = ReplacementDatabase();
            }
            budget.releaseTo(heldBefore);
            databaseBytes = 0;
            readError = exception.what();
            databaseTrouble = PackFileTrouble::TooCostly;
            reportReplacementFile(packs, layerIndex, databaseName, "loaded", readError);
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "JSON parsing error: %s\n", exception.what());
            readError = exception.what();
        }
        budget.release(databaseBytes);
        if (load.directoryMode) {
            load.databaseReadError = readError;
        }
        if (!readError.empty()) {
            layerRefusals[j].push_back(packFileRefusal(sources[j].path, databaseName, databaseTrouble));
        }

        checkPackLoad(packs);
        // Looked at before it is read: the version its textures are kept under is never newer
        // than the bytes they were made of.
        const std::optional<PackFileVersion> lowMipVersion = fileSystem.fileVersion(lowMipCacheName);
        if (keepShownLowMips(load, layerIndex, lowMipVersion)) {
            continue;
        }
        std::string lowMipError;
        LowMipCacheFault lowMipFault = LowMipCacheFault::None;
        PackFileTrouble lowMipTrouble = PackFileTrouble::Damaged;
        try {
            PackFileRead read = readPackFile(packs, layerIndex, fileSystem, lowMipCacheName, bytes, lowMipError);
            if (read == PackFileRead::Read) {
                // Once a later pack's low-mip textures wait for room, this pack's wait behind them,
                // so that a path both hold still comes from the later pack.
                bool waits = !load.lowMipsWaiting.empty();
                LowMipCacheContents contents;
                if (!waits) {
                    lowMipUploadBuffers.emplace_back();
                    if (stageLowMipCache(*packLoadWorker->device, lowMipCopies, bytes.data(), bytes.size(),
                                         lowMipUploadBuffers.back(), load.lowMipTextures, packs.permanentTextures,
                                         load.lowMipBytes, &lowMipError,
                                         &packFileAccount(packs, layerIndex, fileSystem, lowMipCacheName), &lowMipFault,
                                         &contents)) {
                        packs.lowMipFiles[j] = {lowMipVersion, std::move(contents.paths), std::move(contents.made)};
                    } else if (lowMipFault == LowMipCacheFault::WaitsForShown) {
                        // Made once the packs shown, whose room they need, are gone.
                        waits = true;
                    } else {
                        read = PackFileRead::Failed;
                    }
                }
                if (waits) {
                    load.lowMipsWaiting.push_back({layerIndex, std::exchange(bytes, {}), lowMipVersion});
                    continue;
                }
            }
            if (read == PackFileRead::Failed || read == PackFileRead::Unaffordable) {
                lowMipTrouble = troubleAfter(lowMipFault, read);
                std::fprintf(stderr, "Failed to load low mip cache.\n");
                reportReplacementFile(packs, layerIndex, lowMipCacheName, "loaded", lowMipError);
            } else {
                lowMipError.clear();
            }
        } catch (const std::exception& exception) {
            lowMipError = exception.what();
            reportReplacementFile(packs, layerIndex, lowMipCacheName, "loaded", lowMipError);
        }
        if (!lowMipError.empty()) {
            // The pack's full textures still load; their small versions are not at hand
            // meanwhile.
            layerRefusals[j].push_back(packFileRefusal(sources[j].path, lowMipCacheName, lowMipTrouble));
        }
    }
    checkPackLoad(packs);
    // In pieces, between which the frames' uploads on the same queue pass; a load stopped
    // meanwhile uploads no more.
    if (!submitTextureCopies(*packLoadWorker, lowMipCopies, uploadPieceBytes,
                             [&packs, this] { return uploadPieceDone(packs); })) {
        throw PackLoadStopped{};
    }
    lowMipUploadBuffers.clear();
    // The layers were read from the last to the first; the refusals are told in source order, before
    // those of the sources that were not opened.
    std::vector<TexturePackRefusal> opened;
    for (std::vector<TexturePackRefusal>& refusals : layerRefusals) {
        std::move(refusals.begin(), refusals.end(), std::back_inserter(opened));
    }
    packs.refusals.insert(packs.refusals.begin(), std::make_move_iterator(opened.begin()),
                          std::make_move_iterator(opened.end()));

    // What each pack holds, for telling how much of it a load or the game's draws left out.
    std::vector<PackSet::PackTextures> packTextures(layerCount);
    for (std::size_t j = 0; j < layerCount; j++) {
        // A file another pack named first is read through that pack, by its name there.
        std::set<std::pair<std::uint32_t, std::string_view>> files;
        for (const auto& [hash, record] : load.layers[j]) {
            files.emplace(record.layerIndex, record.relativePath);
        }
        packTextures[j].files = files.size();
    }
    std::lock_guard filesLock(packs.failedFilesMutex);
    packs.packTextures = std::move(packTextures);
}

void TextureCache::makePackPreloads(PackLoad& load) {
    PackSet& packs = *load.packs;
    checkPackLoad(packs);
    // What the packs shown hold of these files unchanged stays; the rest is made now, by all stream
    // workers at once, so that it is ready before the first texture that needs it is checked. The
    // workers hand the preloads to the load.
    const std::vector<std::unordered_set<std::string>> kept = keepShownFiles(load);
    std::uint64_t count = 0;
    for (std::size_t j = 0; j < load.requestedPaths.size(); j++) {
        count += load.requestedPaths[j].size() - kept[j].size();
    }
    {
        std::lock_guard lock(packs.preloadMutex);
        packs.collectingPreloads = true;
        packs.preloadsLeft = count;
    }
    if (count > 0) {
        {
            handOff();
            std::lock_guard streamLock(streamMutex);
            for (std::uint32_t j = 0; j < load.requestedPaths.size(); j++) {
                for (const std::string& path : load.requestedPaths[j]) {
                    if (!kept[j].contains(path)) {
                        streamQueue.push_back({j, path, true, load.packs});
                    }
                }
            }
        }
        streamCondition.notify_all();
    }
    {
        std::unique_lock lock(packs.preloadMutex);
        packs.preloadServed.wait(lock, [&packs] { return packs.preloadsLeft == 0 || packs.stopped(); });
    }
    if (packs.stopped()) {
        // What the workers hold they let go of as they finish; what they made already goes now.
        {
            std::lock_guard streamLock(streamMutex);
            std::erase_if(streamQueue, [&load](const StreamRequest& request) { return request.packs == load.packs; });
        }
        packs.letGoOfPreloads();
        throw PackLoadStopped{};
    }
    {
        std::lock_guard lock(packs.preloadMutex);
        std::move(packs.preloadsWaitingForShown.begin(), packs.preloadsWaitingForShown.end(),
                  std::back_inserter(load.preloadsWaiting));
        packs.preloadsWaitingForShown.clear();
    }
    streamPreloadsLeftOut(load);
    // The streamed textures of the packs shown that no slot draws make room for what this load
    // keeps resident.
    requestTrim();
}

bool TextureCache::showPackLoad(PackLoad& load) {
    std::lock_guard gate(batchGate);
    std::lock_guard lock(textureMapMutex);
    {
        std::lock_guard loadLock(packLoadMutex);
        if (load.packs->stopped()) {
            return false;
        }
        // Shown from here on: a newer load or a clear replaces it rather than stopping it.
        pendingPacks.reset();
    }
    showLoadedDatabase(load);
    dropShownReplacements(&load);
    // Preloads that wait for room (and kept textures the budget dropped meanwhile) are drawn as
    // streamed files until they come; their paths stay asked for, so no stream request doubles
    // them.
    streamPreloads(load, load.preloadsWaiting);
    for (const auto& [path, lowMip] : load.lowMipTextures) {
        load.lowMipPaths.insert(path);
    }
    ReplacementMap& replacementMap = textureMap.replacementMap;
    const std::size_t layerCount = load.layers.size();
    replacementMap.sources = load.packs->sources;
    replacementMap.directoryMode = load.directoryMode;
    replacementMap.hashVersionsInUse.assign(load.versionsInUse.begin(), load.versionsInUse.end());
    replacementMap.layers = std::move(load.layers);
    replacementMap.layerHashVersions = std::move(load.layerHashVersions);
    replacementMap.requestedPaths = std::move(load.requestedPaths);
    replacementMap.pendingMatches.assign(layerCount, {});
    replacementMap.lowMipTextures = std::move(load.lowMipTextures);
    replacementMap.usedBytes += load.lowMipBytes;
    replacementMap.cachedBytes += load.lowMipBytes;
    // The packs replaced close on the release thread once no stream worker reads them.
    releaseThread->discard(std::exchange(packs, load.packs));
    // Kept preloads stay resident for good; kept streamed files count as streamed ones do.
    for (StreamResult& kept : load.keptResident) {
        const std::uint64_t bytes = kept.texture->residentBytes;
        replacementMap.addLoadedTexture(std::move(kept.texture), kept.layer, kept.path, !kept.preload,
                                        textureMap.deletionList, std::move(kept.version));
        if (kept.preload) {
            replacementMap.usedBytes += bytes;
            replacementMap.cachedBytes += bytes;
        }
    }
    load.keptResident.clear();

    // The preloads become resident with the upload thread's next batch, before the matches that
    // the check below queues are applied.
    std::vector<PackSet::Preloaded> preloaded;
    {
        std::lock_guard preloadLock(packs->preloadMutex);
        preloaded.swap(packs->preloaded);
        packs->collectingPreloads = false;
    }
    handOff();
    {
        std::lock_guard uploadLock(uploadMutex);
        for (PackSet::Preloaded& made : preloaded) {
            if (made.texture != nullptr) {
                streamResults.push_back(
                    {std::move(made.texture), made.layer, std::move(made.path), true, packs, std::move(made.version)});
            }
        }
    }
    recheckReplacements(true, 0);
    packRefusalChanges_++;
    return true;
}

namespace {

// "1,200".
std::string groupedCount(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); i++) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

constexpr const char* UnaffordableWhy = "would take more work than the pack's size allows";
constexpr const char* UnusableWhy = "could not be read or used as images";

} // namespace

std::string describeLeftOutTextures(std::uint64_t files, std::uint64_t unaffordable, std::uint64_t unusable) {
    const std::uint64_t leftOut = unaffordable + unusable;
    std::string line = groupedCount(leftOut) + " of " + groupedCount(files) + " textures " +
                       (leftOut == 1 ? "was" : "were") + " left out: ";
    if (unaffordable == 0 || unusable == 0) {
        return line + (leftOut == 1 ? "it " : "they ") + (unusable == 0 ? UnaffordableWhy : UnusableWhy) + "; " +
               std::string(unaffordable == 0 ? GetItAgain : AskForAFixedOne);
    }
    return line + groupedCount(unaffordable) + " " + UnaffordableWhy + ", " + groupedCount(unusable) + " " +
           UnusableWhy + "; " + std::string(AskForAFixedOne);
}

std::string describeSharedAllowanceSpent(std::uint64_t othersLeftOut) {
    const bool one = othersLeftOut == 1;
    return "its textures used up the allowance that packs share, so " + groupedCount(othersLeftOut) +
           (one ? " texture of other packs was" : " textures of other packs were") +
           " left out: disabling this pack brings " + (one ? "it" : "them") + " back";
}

std::vector<TexturePackRefusal> TextureCache::packRefusals() {
    std::shared_ptr<PackSet> shown;
    {
        std::lock_guard lock(textureMapMutex);
        shown = packs;
    }
    // What the load refused stays as the load left it; what the draws left out grows.
    const std::vector<ReplacementSource>& sources = shown->sources;
    const std::vector<TexturePackRefusal>& atLoad = shown->refusals;
    std::vector<TexturePackRefusal> refusals;
    std::lock_guard filesLock(shown->failedFilesMutex);
    // In source order, each pack's refusals at the load and then what it left out of its textures.
    auto taken = atLoad.cbegin();
    for (std::size_t j = 0; j < sources.size(); j++) {
        while (taken != atLoad.cend() && taken->path == sources[j].path) {
            refusals.push_back(*taken++);
        }
        if (j < shown->packTextures.size()) {
            const PackSet::PackTextures& pack = shown->packTextures[j];
            if (pack.unaffordable + pack.unusable > 0) {
                refusals.push_back({sources[j].path,
                                    describeLeftOutTextures(pack.files, pack.unaffordable, pack.unusable),
                                    std::string(LeftOutTexturesKind)});
            }
            if (pack.spentForOthers > 0) {
                refusals.push_back({sources[j].path, describeSharedAllowanceSpent(pack.spentForOthers),
                                    std::string(SharedAllowanceSpentKind)});
            }
        }
    }
    // Any the walk did not meet (a source named twice, say) keep their place at the end.
    refusals.insert(refusals.end(), taken, atLoad.cend());
    return refusals;
}

std::uint64_t TextureCache::packRefusalChanges() {
    return packRefusalChanges_.load();
}

void TextureCache::streamPreloadsLeftOut(PackLoad& load) {
    std::vector<std::pair<std::uint32_t, std::string>> leftOut;
    {
        std::lock_guard lock(load.packs->preloadMutex);
        leftOut.swap(load.packs->preloadsLeftToStream);
    }
    for (const auto& [layer, path] : leftOut) {
        if (layer < load.requestedPaths.size()) {
            // Streamed, it is asked for when a texture needs it, counted in the budget and dropped
            // again when no texture draws it.
            load.requestedPaths[layer].erase(path);
        }
    }
    streamPreloads(load, std::move(leftOut));
}

void TextureCache::streamPreloads(PackLoad& load, std::vector<std::pair<std::uint32_t, std::string>> preloads) {
    if (preloads.empty()) {
        return;
    }
    std::vector<std::unordered_set<std::string>> paths(load.layers.size());
    for (auto& [layer, path] : preloads) {
        if (layer < paths.size()) {
            paths[layer].insert(std::move(path));
        }
    }
    // A record reads its file through the pack that named it first, which may be another pack's.
    for (ReplacementResolvedPathMap& records : load.layers) {
        for (auto& [hash, record] : records) {
            if (record.resolvedOperation == ReplacementOperation::Preload && record.layerIndex < paths.size() &&
                paths[record.layerIndex].contains(record.relativePath)) {
                record.resolvedOperation = ReplacementOperation::Stream;
            }
        }
    }
}

namespace {

// What the debugger's row tells an author whose file was not added, after the file's name.
constexpr std::string_view DirectoryOnlyWords =
    "textures can only be replaced when loading a texture pack as a single directory";
constexpr std::string_view LoadStartedWords =
    "texture packs started loading while the file was chosen: replace it again once they are shown";
constexpr std::string_view TooCostlyWords = "it would take more work than the pack's size allows";

// Only a single folder loaded is edited: its database is the one saved.
bool editableFolder(const ReplacementMap& replacementMap, const PackSet& packs) {
    return replacementMap.directoryMode && !packs.fileSystems.empty() && !replacementMap.layers.empty() &&
           !replacementMap.pendingMatches.empty();
}

} // namespace

bool TextureCache::addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift,
                                  std::string* refusal) {
    // Stored in the database and read back by later loads: the path must name a file of the
    // folder on every platform, so it is checked in the form it is stored in.
    std::string path = relativePath;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (refusal != nullptr) {
        refusal->clear();
    }
    const auto refuse = [&](std::string_view words) {
        if (refusal != nullptr) {
            *refusal = "\"" + path + "\" was not added: " + std::string(words);
        }
        return false;
    };
    waitForStreamWorkers(false);
    waitForGPUUploads();

    // What the Replace needs of the packs shown, in one short step. The packs are held by the
    // Replace from here on (and with them the folder's file system), whatever replaces them.
    std::shared_ptr<PackSet> shown;
    bool wasResident = false;
    {
        std::lock_guard gate(batchGate);
        std::lock_guard lock(textureMapMutex);
        const ReplacementMap& replacementMap = textureMap.replacementMap;
        if (!editableFolder(replacementMap, *packs)) {
            return refuse(DirectoryOnlyWords);
        }
        if (refuseEditDuringLoad()) {
            return refuse(LoadStartedWords);
        }
        if (!isPackRelativePath(path)) {
            reportReplacementFile(*packs, 0, path, "added", "the path leads out of the pack");
            return refuse("the file lies outside the texture pack's folder");
        }
        // The folder's records are resolved again whenever a default changes: with this one they
        // must take no more matching work than a pack may.
        try {
            ReplacementLoadBudget budget(replacementDatabaseLimits);
            budget.startPack(
                &packFileAccount(*packs, 0, *packs->fileSystems[0], std::string(replacementDatabaseFilename)));
            const ReplacementFilterWork filterWork = replacementMap.database.filterWork();
            budget.match(filterWork.of(path.size()));
            for (const auto& [recordHash, record] : replacementMap.layers[0]) {
                if (recordHash != hash) {
                    budget.match(filterWork.of(record.relativePath.size()));
                }
            }
        } catch (const ReplacementDatabaseTooLarge& exception) {
            reportReplacementFile(*packs, 0, path, "added", exception.what());
            return refuse(TooCostlyWords);
        }
        shown = packs;
        wasResident = replacementMap.findLoadedTexture(0, path) != nullptr;
    }

    // The file is read, decoded and uploaded with no lock of the cache's held: frames go on meanwhile.
    std::unique_ptr<Texture> texture;
    std::string words;
    {
        std::vector<std::uint8_t> bytes;
        std::string readError;
        switch (readPackFile(*shown, 0, *shown->fileSystems[0], path, bytes, readError)) {
        case PackFileRead::Read:
            break;
        case PackFileRead::Missing:
            words = "the file is missing or empty";
            break;
        case PackFileRead::Failed:
        case PackFileRead::Refused:
            reportReplacementFile(*shown, 0, path, "added", readError);
            words = readError;
            break;
        case PackFileRead::Unaffordable:
            reportReplacementFile(*shown, 0, path, "added", readError);
            words = TooCostlyWords;
            break;
        }
        if (words.empty() && !wasResident) {
            texture = makeReplacementTexture(*shown, path, bytes, words);
        }
    }
    if (!words.empty()) {
        releaseThread->discard(std::move(shown));
        return refuse(words);
    }
    if (addReplacementCheckpoint) {
        addReplacementCheckpoint();
    }

    // Published in one short step, on the packs the file was read from only: a load or a clear since
    // has replaced what the entry would be added to.
    {
        std::lock_guard gate(batchGate);
        std::lock_guard lock(textureMapMutex);
        ReplacementMap& replacementMap = textureMap.replacementMap;
        if (refuseEditDuringLoad()) {
            words = LoadStartedWords;
        } else if (!editableFolder(replacementMap, *packs)) {
            words = DirectoryOnlyWords;
        } else if (packs != shown) {
            reportReplacementFile(*shown, 0, path, "added", "the texture packs were loaded again while it was read");
            words = LoadStartedWords;
        } else {
            publishReplacement(hash, path, shift, texture);
        }
    }
    // What is not published, and the packs should they be replaced by now, go on the release thread.
    if (texture != nullptr) {
        releaseThread->discard(std::move(texture));
    }
    releaseThread->discard(std::move(shown));
    return words.empty() ? true : refuse(words);
}

std::unique_ptr<Texture> TextureCache::makeReplacementTexture(const PackSet& shown, const std::string& path,
                                                              std::vector<std::uint8_t>& bytes, std::string& words) {
    std::string error;
    std::unique_ptr<RenderBuffer> uploadBuffer;
    std::vector<TextureCopy> copies;
    std::unique_ptr<Texture> texture = stageTextureFromBytes(*replacementWorker->device, bytes, uploadBuffer, copies,
                                                             &error, replacementFileByteLimit);
    if (texture == nullptr) {
        reportReplacementFile(shown, 0, path, "added", error);
        words = "it is not an image the game can use (" + error + ")";
        return nullptr;
    }
    // The file's bytes are in the staging buffer now.
    std::vector<std::uint8_t>().swap(bytes);
    bool copied = false;
    {
        // In pieces, as a load uploads: a frame's upload on the same queue of the hardware finds at
        // most one piece ahead of it.
        std::lock_guard lock(replacementWorkerMutex);
        copied = submitTextureCopies(*replacementWorker, copies, uploadPieceBytes,
                                     [&shown, this] { return uploadPieceDone(shown); });
    }
    if (!copied) {
        releaseThread->discard(std::move(texture));
        words = LoadStartedWords;
        return nullptr;
    }
    return texture;
}

void TextureCache::publishReplacement(std::uint64_t hash, const std::string& path, ReplacementShift shift,
                                      std::unique_ptr<Texture>& texture) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    PackSet& shown = *packs;
    // An entry the hash had keeps what the editor does not set here.
    ReplacementTexture entry = replacementMap.database.getReplacement(hash);
    entry.path = removeKnownExtension(path);
    entry.hashes.vaelo = hashToString(hash);
    entry.hashes.rice.clear();
    entry.setOperation(ReplacementOperation::Auto);
    entry.setShift(shift);
    {
        std::lock_guard databaseLock(databaseMutex);
        replacementMap.database.addReplacement(entry);
        replacementMap.databaseEdited = true;
    }

    ResolvedReplacement record;
    record.layerIndex = 0;
    record.hash = hash;
    record.relativePath = path;
    // Resolved against the path without its extension, as the entry stores it.
    record.resolvedOperation = replacementMap.database.resolveOperation(entry.path, ReplacementOperation::Auto);
    record.entryOperation = ReplacementOperation::Auto;
    record.resolvedShift = replacementMap.database.resolveShift(entry.path, shift);
    record.entryShift = shift;
    const bool newFile = std::none_of(replacementMap.layers[0].begin(), replacementMap.layers[0].end(),
                                      [&](const auto& held) { return held.second.relativePath == path; });
    replacementMap.layers[0].insert_or_assign(hash, record);
    if (newFile) {
        std::lock_guard filesLock(shown.failedFilesMutex);
        if (!shown.packTextures.empty()) {
            shown.packTextures[0].files++;
        }
    }

    handOff();
    {
        std::lock_guard uploadLock(uploadMutex);
        // Resident now (a stream worker may have made it meanwhile) the file is matched at once and
        // the texture made of it is not needed; one evicted since it was seen resident is made
        // again by the match as any other.
        if (texture == nullptr || replacementMap.findLoadedTexture(0, path) != nullptr) {
            matchQueue.push_back(record);
        } else {
            // The upload thread makes the texture resident and then applies the match.
            streamResults.push_back({std::move(texture), 0, path, false, packs});
            replacementMap.pendingMatches[0].emplace(path, record);
        }
    }
    uploadCondition.notify_all();
}

void TextureCache::reportReplacementFile(const PackSet& packs, std::uint32_t layer, const std::string& path,
                                         const char* what, const std::string& reason) {
    std::fprintf(stderr, "[WARN] Texture pack %s: \"%s\" was not %s: %s\n", packs.packName(layer).c_str(), path.c_str(),
                 what, reason.c_str());
}

} // namespace Vaelo
