#pragma once

// The scan that decides which file of a pack serves each entry of its database. An entry names
// its file by a path, tried with ".dds" and then ".png", or, with an empty path, by its hash
// alone under the pack's naming convention. Files are only tested for existence, never read, and
// each found is named as the file system names it (makeCanonical): a file of several names is one
// record path.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "vaelo/file_system.h"
#include "vaelo/replacement_database.h"

namespace Vaelo {

// The file that serves one texture hash in one pack (a layer of the texture cache).
struct ReplacementResolvedPath {
    // The pack's position in the texture cache's list of loaded packs.
    std::uint32_t layerIndex = 0;
    std::uint64_t hash = 0;
    // Inside the pack, with "/" separators and the image extension.
    std::string relativePath;
    ReplacementOperation resolvedOperation = ReplacementOperation::Auto;
    ReplacementOperation entryOperation = ReplacementOperation::Auto;
    ReplacementShift resolvedShift = ReplacementShift::Auto;
    ReplacementShift entryShift = ReplacementShift::Auto;

    bool operator==(const ReplacementResolvedPath&) const = default;
};

// What adding a record to one layer needs.
struct ReplacementResolver {
    ReplacementResolvedPathMap& resolvedPathMap;
    std::uint32_t layerIndex;
    const ReplacementDatabase& database;
    // Receives the path of every record that resolves to preload; may be null.
    std::unordered_set<std::string>* preloadPaths;
    // When given, each record is held in it.
    ReplacementLoadBudget* budget = nullptr;

    // Records `path` for `hash`, resolving the entry's operation and shift through the database,
    // unless the layer holds the hash already: within a pack the first entry found wins.
    void addResolvedPath(std::uint64_t hash, std::string path, ReplacementOperation operation, ReplacementShift shift);
};

// Resolves every entry of `database` against the files of `fileSystem` into `resolvedPathMap`.
// With `firstExtensionOnly` an entry whose file exists only as ".png" gets no record. Entries
// with a path whose file is not found (or that leads out of the pack) append their hash to
// `missingHashes`; records that resolve to preload add their path to `preloadPaths`; either may
// be null. Errors of the file system's listing leave the scan as its exceptions, keeping the
// records added so far. With a budget, the records and the scan's own table are held in it, and
// the lookups of every entry and then the matching of every file found are charged before they
// are done; a pack past its limits leaves as ReplacementDatabaseTooLarge before the work or the
// record that passes them.
void scanReplacementFiles(const ReplacementDatabase& database, FileSystem& fileSystem, std::uint32_t layerIndex,
                          ReplacementResolvedPathMap& resolvedPathMap, bool firstExtensionOnly,
                          std::vector<std::uint64_t>* missingHashes, std::unordered_set<std::string>* preloadPaths,
                          ReplacementLoadBudget* budget = nullptr);

// The ASCII letters lowered, as the C locale's tolower does byte by byte.
std::string toLower(std::string text);
// Whether `extension` is exactly ".dds" or ".png".
bool isKnownExtension(const std::string& extension);
// `path` without a final ".dds" or ".png" in any letter case; otherwise unchanged.
std::string removeKnownExtension(const std::string& path);

} // namespace Vaelo
