// Editing the database of a single loaded pack folder from the developer tools, and writing it
// back. Each edit resolves the affected records of the folder's layer again and checks the
// cached textures again, so the upload thread applies the new operation or shift at once.

#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/file_sync.h"
#include "platform/safe_file.h"
#include "vaelo/replacement_database_file.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

namespace fs = std::filesystem;

namespace {

void reportFileError(const std::error_code& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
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

// Changes the entry of `hash` in a folder's database and stores it; a hash without an entry
// changes nothing.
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
    edit(entry);
    cache.storeReplacementEntry(hash, std::move(entry));
    return true;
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
                                    std::optional<SavedDatabaseFile>& lastSaved) {
    const fs::path database = folder / std::string(replacementDatabaseFilename);
    const fs::path written = platform::with_suffix(database, ".new");
    const fs::path previous = platform::with_suffix(database, ".old");

    SavedDatabaseFile saving;
    {
        // Binary: the file holds the same bytes on every system (a text stream on Windows writes
        // each line end as CR LF).
        std::ofstream file(written, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file.is_open()) {
            reportFileError(std::error_code(errno, std::generic_category()));
            return false;
        }
        std::ostringstream text;
        if (!write(text)) {
            return false;
        }
        const std::string bytes = std::move(text).str();
        saving = fileDigest(bytes);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (file.fail()) {
            reportFileError(std::make_error_code(std::errc::io_error));
            return false;
        }
    }
    // The new file is whole on the disk before anything names it "vaelo.json".
    if (const std::error_code error = operations.syncFile(written)) {
        reportFileError(error);
        return false;
    }
    std::error_code existsError;
    if (fs::exists(database, existsError)) {
        // A copy, not a rename: "vaelo.json" stays in place until the new file replaces it. A
        // file this load's previous save wrote is not the author's: ".old" keeps what it holds.
        if (!(lastSaved && holds(database, *lastSaved))) {
            if (const std::error_code error = operations.copyFile(database, previous)) {
                reportFileError(error);
                return false;
            }
        }
    } else if (existsError) {
        reportFileError(existsError);
        return false;
    }
    if (const std::error_code error = operations.renameFile(written, database)) {
        reportFileError(error);
        return false;
    }
    lastSaved = saving;
    // The rename is done; a folder that cannot be forced to disk is reported, the file is
    // replaced all the same.
    if (const std::error_code error = operations.syncFolder(folder)) {
        reportFileError(error);
    }
    return true;
}

bool TextureCache::refuseEditDuringLoad() {
    if (!replacementLoadPending()) {
        return false;
    }
    std::fprintf(stderr, "[WARN] Texture pack not edited: the texture packs being loaded would replace the "
                         "database; edit it again once they are shown\n");
    return true;
}

bool TextureCache::saveReplacementDatabase() {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.directoryMode || replacementMap.sources.empty() || refuseEditDuringLoad()) {
        return false;
    }
    if (!replacementMap.databaseReadError.empty()) {
        const fs::path file = replacementMap.sources[0].path / std::string(replacementDatabaseFilename);
        std::fprintf(stderr,
                     "Not saving %s: it could not be read when the folder was loaded (%s), so saving would lose "
                     "its entries. Mend or move it and load the folder again.\n",
                     reinterpret_cast<const char*>(file.u8string().c_str()), replacementMap.databaseReadError.c_str());
        return false;
    }
    return replaceReplacementDatabaseFile(
        replacementMap.sources[0].path,
        [&replacementMap](std::ostream& stream) { return replacementMap.writeDatabase(stream); }, fileOperations,
        replacementMap.savedDatabase);
}

bool TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    std::lock_guard gate(batchGate);
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.directoryMode || replacementMap.layers.empty() || refuseEditDuringLoad()) {
        return false;
    }
    replacementMap.database.configuration.setDefaultShift(shift);
    replacementMap.database.resolveShifts(replacementMap.layers[0]);
    recheckReplacements(false, 0);
    return true;
}

bool TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    std::lock_guard gate(batchGate);
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.directoryMode || replacementMap.layers.empty() || refuseEditDuringLoad()) {
        return false;
    }
    replacementMap.database.configuration.setDefaultOperation(operation);
    replacementMap.database.resolveOperations(replacementMap.layers[0]);
    recheckReplacements(false, 0);
    return true;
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
    database.addReplacement(entry);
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
    if (!textureMap.replacementMap.directoryMode || refuseEditDuringLoad()) {
        return false;
    }
    textureMap.replacementMap.removeUnusedEntries();
    return true;
}

} // namespace Vaelo
