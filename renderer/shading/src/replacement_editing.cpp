// Editing the database of a single loaded pack folder from the developer tools, and writing it
// back. Each edit resolves the affected records of the folder's layer again and checks the
// cached textures again, so the upload thread applies the new operation or shift at once.

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "pack_load.h"
#include "platform/file_sync.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "vaelo/replacement_database_file.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

namespace fs = std::filesystem;

namespace {

void reportFileError(const std::error_code& error, std::string* failure) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    if (failure != nullptr) {
        *failure = error.message();
    }
}

SavedDatabaseFile fileDigest(const std::string& bytes) {
    return {bytes.size(), XXH3_64bits(bytes.data(), bytes.size())};
}

// Whether `file` holds exactly what `saved` says; read only when the sizes agree.
bool holds(const fs::path& file, const SavedDatabaseFile& saved) {
    std::error_code error;
    if (fs::file_size(file, error) != saved.size || error) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) {
        return false;
    }
    const SavedDatabaseFile digest = fileDigest(bytes);
    return digest.size == saved.size && digest.digest == saved.digest;
}

// Changes the entry of `hash` in a folder's database and stores it; a hash without an entry, or
// an edit that leaves it as it was, changes nothing.
template <typename Edit> bool editReplacementEntry(TextureCache& cache, std::uint64_t hash, Edit edit) {
    std::lock_guard gate(cache.batchGate);
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& replacementMap = cache.textureMap.replacementMap;
    if (!replacementMap.directoryMode || cache.refuseEditDuringLoad()) {
        return false;
    }
    ReplacementTexture entry = replacementMap.database.getReplacement(hash);
    if (entry.hashes.vaelo.empty()) {
        return false;
    }
    const ReplacementTexture before = entry;
    edit(entry);
    if (entry == before) {
        return false;
    }
    cache.storeReplacementEntry(hash, std::move(entry));
    return true;
}

// A folder's name in the lines and refusals told about it.
std::string folderText(const fs::path& folder) {
    return platform::path_to_utf8_or(folder, "a folder whose name is no Unicode");
}

// Writes `database` into the folder's "vaelo.json", unless that file could not be read when the
// folder was loaded (`readError`), which saving would lose the entries of: that is said instead.
bool saveFolderDatabase(const fs::path& folder, const ReplacementDatabase& database, const std::string& readError,
                        const ReplacementFileOperations& operations, std::optional<SavedDatabaseFile>& lastSaved,
                        std::string* failure) {
    if (!readError.empty()) {
        const std::string reason = "Not saving " + folderText(folder / std::string(replacementDatabaseFilename)) +
                                   ": it could not be read when the folder was loaded (" + readError +
                                   "), so saving would lose its entries. Mend or move it and load the folder again.";
        std::fprintf(stderr, "%s\n", reason.c_str());
        if (failure != nullptr) {
            *failure = reason;
        }
        return false;
    }
    return replaceReplacementDatabaseFile(
        folder, [&database](std::ostream& stream) { return writeDatabaseText(database, stream); }, operations,
        lastSaved, failure);
}

// The folder shown when its database holds edits that were not saved, else null.
const ReplacementSource* shownUnsavedFolder(const ReplacementMap& replacementMap) {
    return replacementMap.databaseEdited && replacementMap.databaseFolder ? &*replacementMap.databaseFolder : nullptr;
}

std::vector<ReplacementMap::KeptDatabase>::iterator findKept(ReplacementMap& replacementMap,
                                                             const ReplacementSource& folder) {
    return std::find_if(
        replacementMap.keptDatabases.begin(), replacementMap.keptDatabases.end(),
        [&folder](const ReplacementMap::KeptDatabase& kept) { return sameReplacementSource(kept.folder, folder); });
}

} // namespace

ReplacementFileOperations ReplacementFileOperations::system() {
    ReplacementFileOperations operations;
    operations.syncFile = [](const fs::path& file) { return platform::sync_file(file); };
    operations.copyFile = [](const fs::path& from, const fs::path& to) { return platform::copy_file_over(from, to); };
    operations.renameFile = [](const fs::path& from, const fs::path& to) { return platform::replace_file(from, to); };
    operations.syncFolder = [](const fs::path& folder) { return platform::sync_folder(folder); };
    return operations;
}

bool replaceReplacementDatabaseFile(const fs::path& folder, const std::function<bool(std::ostream&)>& write,
                                    const ReplacementFileOperations& operations,
                                    std::optional<SavedDatabaseFile>& lastSaved, std::string* failure) {
    const fs::path database = folder / std::string(replacementDatabaseFilename);
    const fs::path written = platform::with_suffix(database, ".new");
    const fs::path previous = platform::with_suffix(database, ".old");

    SavedDatabaseFile saving;
    {
        // Binary: the file holds the same bytes on every system (a text stream on Windows writes
        // each line end as CR LF).
        std::ofstream file(written, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file.is_open()) {
            reportFileError(std::error_code(errno, std::generic_category()), failure);
            return false;
        }
        std::ostringstream text;
        if (!write(text)) {
            if (failure != nullptr) {
                *failure = "the database could not be written as JSON";
            }
            return false;
        }
        const std::string bytes = std::move(text).str();
        saving = fileDigest(bytes);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (file.fail()) {
            reportFileError(std::make_error_code(std::errc::io_error), failure);
            return false;
        }
    }
    // The new file is whole on the disk before anything names it "vaelo.json".
    if (const std::error_code error = operations.syncFile(written)) {
        reportFileError(error, failure);
        return false;
    }
    std::error_code existsError;
    if (fs::exists(database, existsError)) {
        // A copy, not a rename: "vaelo.json" stays in place until the new file replaces it. A
        // file this load's previous save wrote is not the author's: ".old" keeps what it holds.
        if (!(lastSaved && holds(database, *lastSaved))) {
            if (const std::error_code error = operations.copyFile(database, previous)) {
                reportFileError(error, failure);
                return false;
            }
        }
    } else if (existsError) {
        reportFileError(existsError, failure);
        return false;
    }
    if (const std::error_code error = operations.renameFile(written, database)) {
        reportFileError(error, failure);
        return false;
    }
    lastSaved = saving;
    // The rename is done; a folder that cannot be forced to disk is reported, the file is
    // replaced all the same.
    if (const std::error_code error = operations.syncFolder(folder)) {
        reportFileError(error, nullptr);
    }
    return true;
}

bool TextureCache::refuseEditDuringLoad(std::string* refusal) {
    if (!replacementLoadPending()) {
        return false;
    }
    std::fprintf(stderr, "[WARN] Texture pack not edited: the texture packs being loaded would replace the "
                         "database; edit it again once they are shown\n");
    if (refusal != nullptr) {
        *refusal = "Texture packs are being loaded: try again once they are shown.";
    }
    return true;
}

bool TextureCache::refuseForUnsavedEdits(const char* what, std::string* refusal) {
    const ReplacementSource* unsaved = shownUnsavedFolder(textureMap.replacementMap);
    if (unsaved == nullptr) {
        return false;
    }
    const std::string reason = "the texture pack folder \"" + folderText(unsaved->path) +
                               "\" has changes that were not saved: save or "
                               "discard them first";
    std::fprintf(stderr, "[WARN] %s: %s\n", what, reason.c_str());
    if (refusal != nullptr) {
        *refusal = reason;
    }
    return true;
}

void TextureCache::dropKeptDatabase(const ReplacementSource& folder) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    const auto kept = findKept(replacementMap, folder);
    if (kept != replacementMap.keptDatabases.end()) {
        // Let go of on the release thread: the frames wait for the texture-map mutex.
        releaseThread->discard(std::move(*kept));
        replacementMap.keptDatabases.erase(kept);
    }
}

void TextureCache::keepShownEdits() {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    const ReplacementSource* unsaved = shownUnsavedFolder(replacementMap);
    if (unsaved == nullptr) {
        return;
    }
    const ReplacementSource folder = *unsaved;
    // One a folder: a folder's kept edits come back when it is loaded alone, so none can be left.
    dropKeptDatabase(folder);
    std::fprintf(stderr,
                 "[WARN] Texture pack folder \"%s\" has changes that were not saved: they are kept; load the folder "
                 "alone again to save or discard them\n",
                 folderText(folder.path).c_str());
    // Moved, not copied: the frames wait for this lock.
    replacementMap.keptDatabases.push_back({folder, std::exchange(replacementMap.database, {}),
                                            replacementMap.databaseReadError, replacementMap.savedDatabase});
    replacementMap.databaseEdited = false;
}

void TextureCache::carryUnsavedEdits(PackLoad& load) {
    const std::vector<ReplacementSource>& sources = load.packs->sources;
    if (!load.directoryMode || sources.size() != 1) {
        return;
    }
    std::lock_guard lock(databaseMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (const ReplacementSource* unsaved = shownUnsavedFolder(replacementMap);
        unsaved != nullptr && sameReplacementSource(*unsaved, sources[0])) {
        load.carried = PackLoad::CarriedEdits{replacementMap.database, replacementMap.databaseReadError,
                                              replacementMap.savedDatabase, true};
        return;
    }
    if (const auto kept = findKept(replacementMap, sources[0]); kept != replacementMap.keptDatabases.end()) {
        load.carried = PackLoad::CarriedEdits{kept->database, kept->readError, kept->saved, false};
    }
}

void TextureCache::showLoadedDatabase(PackLoad& load) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    std::lock_guard lock(databaseMutex);
    const bool carried = load.carried.has_value() && load.directoryMode;
    if (!(carried && load.carried->fromShown)) {
        keepShownEdits();
    }
    if (!load.directoryMode) {
        // The last folder's database stays, as it was.
        return;
    }
    const ReplacementSource& folder = load.packs->sources[0];
    replacementMap.databaseFolder = folder;
    if (!carried) {
        replacementMap.database = std::move(load.database);
        replacementMap.databaseReadError = std::move(load.databaseReadError);
        replacementMap.savedDatabase.reset();
        replacementMap.databaseEdited = false;
        return;
    }
    dropKeptDatabase(folder);
    std::fprintf(stderr,
                 "[WARN] Texture pack folder \"%s\" is shown with its changes that were not saved, in place of "
                 "its \"%s\"\n",
                 folderText(folder.path).c_str(), std::string(replacementDatabaseFilename).c_str());
    replacementMap.database = std::move(load.carried->database);
    replacementMap.databaseReadError = std::move(load.carried->readError);
    replacementMap.savedDatabase = load.carried->saved;
    replacementMap.databaseEdited = true;
}

bool TextureCache::saveReplacementDatabase(std::string* failure) {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.directoryMode || replacementMap.sources.empty()) {
        if (failure != nullptr) {
            *failure = "No texture pack folder is loaded alone.";
        }
        return false;
    }
    if (refuseEditDuringLoad(failure)) {
        return false;
    }
    std::lock_guard databaseLock(databaseMutex);
    if (!saveFolderDatabase(replacementMap.sources[0].path, replacementMap.database, replacementMap.databaseReadError,
                            fileOperations, replacementMap.savedDatabase, failure)) {
        return false;
    }
    replacementMap.databaseEdited = false;
    return true;
}

std::vector<TextureCache::UnsavedFolder> TextureCache::unsavedEdits() {
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    std::vector<UnsavedFolder> folders;
    if (const ReplacementSource* unsaved = shownUnsavedFolder(replacementMap)) {
        folders.push_back({unsaved->path, true});
    }
    for (const ReplacementMap::KeptDatabase& kept : replacementMap.keptDatabases) {
        folders.push_back({kept.folder.path, false});
    }
    return folders;
}

namespace {

// Whether the shown database holds the edits of `folder` that were not saved; the caller holds the
// texture-map mutex.
bool showsEditsOf(const ReplacementMap& replacementMap, const ReplacementSource& folder) {
    const ReplacementSource* unsaved = shownUnsavedFolder(replacementMap);
    return unsaved != nullptr && sameReplacementSource(*unsaved, folder);
}

void noUnsavedEdits(const fs::path& folder, std::string* failure) {
    if (failure != nullptr) {
        *failure = "The texture pack folder \"" + folderText(folder) + "\" has no changes that were not saved.";
    }
}

} // namespace

bool TextureCache::saveUnsavedEdits(const fs::path& folder, std::string* failure) {
    const ReplacementSource source{folder, std::string()};
    {
        std::lock_guard lock(textureMapMutex);
        ReplacementMap& replacementMap = textureMap.replacementMap;
        if (!showsEditsOf(replacementMap, source)) {
            if (refuseEditDuringLoad(failure)) {
                return false;
            }
            const auto kept = findKept(replacementMap, source);
            if (kept == replacementMap.keptDatabases.end()) {
                noUnsavedEdits(folder, failure);
                return false;
            }
            std::lock_guard databaseLock(databaseMutex);
            if (!saveFolderDatabase(kept->folder.path, kept->database, kept->readError, fileOperations, kept->saved,
                                    failure)) {
                return false;
            }
            dropKeptDatabase(source);
            return true;
        }
    }
    return saveReplacementDatabase(failure);
}

bool TextureCache::discardUnsavedEdits(const fs::path& folder, std::string* failure) {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    // A load on its way may carry them: they stay until it is shown.
    if (refuseEditDuringLoad(failure)) {
        return false;
    }
    std::lock_guard databaseLock(databaseMutex);
    const ReplacementSource source{folder, std::string()};
    if (showsEditsOf(replacementMap, source)) {
        // The database shown stays as it is until the next load replaces it, no longer due to be
        // saved.
        replacementMap.databaseEdited = false;
        return true;
    }
    if (findKept(replacementMap, source) == replacementMap.keptDatabases.end()) {
        noUnsavedEdits(folder, failure);
        return false;
    }
    dropKeptDatabase(source);
    return true;
}

namespace {

// Changes a default of a folder's database with `edit` and resolves the folder's layer again with
// `resolve`; an edit that leaves the defaults as they were changes nothing.
template <typename Edit, typename Resolve>
bool editReplacementDefaults(TextureCache& cache, Edit edit, Resolve resolve) {
    std::lock_guard gate(cache.batchGate);
    std::lock_guard lock(cache.textureMapMutex);
    ReplacementMap& replacementMap = cache.textureMap.replacementMap;
    if (!replacementMap.directoryMode || replacementMap.layers.empty() || cache.refuseEditDuringLoad()) {
        return false;
    }
    {
        std::lock_guard databaseLock(cache.databaseMutex);
        const ReplacementConfiguration before = replacementMap.database.configuration;
        edit(replacementMap.database.configuration);
        if (replacementMap.database.configuration == before) {
            return false;
        }
        replacementMap.databaseEdited = true;
    }
    resolve(replacementMap.database, replacementMap.layers[0]);
    cache.recheckReplacements(false, 0);
    return true;
}

} // namespace

bool TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    return editReplacementDefaults(
        *this, [shift](ReplacementConfiguration& configuration) { configuration.setDefaultShift(shift); },
        [](const ReplacementDatabase& database, ReplacementResolvedPathMap& layer) { database.resolveShifts(layer); });
}

bool TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    return editReplacementDefaults(
        *this, [operation](ReplacementConfiguration& configuration) { configuration.setDefaultOperation(operation); },
        [](const ReplacementDatabase& database, ReplacementResolvedPathMap& layer) {
            database.resolveOperations(layer);
        });
}

bool TextureCache::setReplacementShift(std::uint64_t hash, ReplacementShift shift) {
    return editReplacementEntry(*this, hash, [shift](ReplacementTexture& entry) { entry.setShift(shift); });
}

bool TextureCache::setReplacementOperation(std::uint64_t hash, ReplacementOperation operation) {
    return editReplacementEntry(*this, hash, [operation](ReplacementTexture& entry) { entry.setOperation(operation); });
}

void TextureCache::storeReplacementEntry(std::uint64_t hash, ReplacementTexture entry) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    ReplacementDatabase& database = replacementMap.database;
    {
        std::lock_guard databaseLock(databaseMutex);
        database.addReplacement(entry);
        replacementMap.databaseEdited = true;
    }
    if (!replacementMap.layers.empty()) {
        const auto found = replacementMap.layers[0].find(hash);
        if (found != replacementMap.layers[0].end()) {
            ResolvedReplacement& record = found->second;
            record.entryOperation = entry.operation;
            record.entryShift = entry.shift;
            record.resolvedOperation = database.resolveOperation(record.relativePath, entry.operation);
            record.resolvedShift = database.resolveShift(record.relativePath, entry.shift);
        }
    }
    recheckReplacements(false, hash);
}

bool TextureCache::removeUnusedEntries() {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.directoryMode || refuseEditDuringLoad()) {
        return false;
    }
    std::lock_guard databaseLock(databaseMutex);
    const std::size_t before = replacementMap.database.textures.size();
    replacementMap.removeUnusedEntries();
    if (replacementMap.database.textures.size() == before) {
        return false;
    }
    replacementMap.databaseEdited = true;
    return true;
}

} // namespace Vaelo
