#include "vaelo/replacement_scan.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vaelo/pack_path.h"

namespace Vaelo {
namespace {

std::string withForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The key under which a file with this name is found by entries that name no path; none when
// the name gives none. Runs once per listed file.
std::optional<std::string> autoPathKey(ReplacementAutoPath autoPath, std::string_view fileName) {
    switch (autoPath) {
    case ReplacementAutoPath::Vaelo:
        // 0123456789abcdef.dds and 0123456789ABCDEF.alt.png both give 0123456789abcdef.
        return toLower(std::string(fileName.substr(0, fileName.find('.'))));
    case ReplacementAutoPath::Rice: {
        // name#1a2b3c4d#0#2_all.png gives 1a2b3c4d#0#2.
        const std::size_t hash = fileName.find('#');
        const std::size_t underscore = fileName.rfind('_');
        if (hash == std::string_view::npos || underscore == std::string_view::npos || hash > underscore) {
            return std::nullopt;
        }
        return toLower(std::string(fileName.substr(hash + 1, underscore - hash - 1)));
    }
    }
    return std::nullopt;
}

// Bytes held in a budget for as long as what they count lives.
class HeldBytes {
public:
    explicit HeldBytes(ReplacementLoadBudget* budget) : budget(budget) {}
    ~HeldBytes() {
        if (budget != nullptr) {
            budget->release(bytes);
        }
    }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    void hold(std::uint64_t more, const char* what) {
        if (budget != nullptr) {
            budget->hold(more, what);
            bytes += more;
        }
    }
    void release(std::uint64_t less) {
        if (budget != nullptr) {
            budget->release(less);
            bytes -= less;
        }
    }
    void stored(std::uint64_t more) {
        if (budget != nullptr) {
            budget->stored(more);
        }
    }

private:
    ReplacementLoadBudget* budget;
    std::uint64_t bytes = 0;
};

constexpr const char* filesWhat = "the pack's resolved files";

// Lower-case key -> relative path of the last listed file with that key. Without `wanted` the
// table stays empty, but the pack is listed all the same: a listing error ends the scan
// either way, and a pack folder answers the name queries that follow from this listing.
std::unordered_map<std::string, std::string> buildAutoPathTable(ReplacementAutoPath autoPath, FileSystem& fileSystem,
                                                                bool wanted, HeldBytes& held) {
    std::unordered_map<std::string, std::string> table;
    const auto end = fileSystem.end();
    for (auto it = fileSystem.begin(); !it->equals(*end); it->increment()) {
        if (!wanted) {
            continue;
        }
        const std::string& path = it->value();
        const std::size_t nameStart = path.find_last_of("/\\");
        const std::string_view fileName =
            std::string_view(path).substr(nameStart == std::string::npos ? 0 : nameStart + 1);
        // The extension starts at the name's last dot, unless that dot leads the name.
        const std::size_t dot = fileName.rfind('.');
        if (dot == std::string_view::npos || dot == 0 ||
            !isKnownExtension(toLower(std::string(fileName.substr(dot))))) {
            continue;
        }
        if (std::optional<std::string> key = autoPathKey(autoPath, fileName)) {
            // The listed name is what pays for its place in the table.
            held.stored(path.size());
            std::string relativePath = withForwardSlashes(path);
            const auto found = table.find(*key);
            if (found == table.end()) {
                held.hold(ReplacementLoadBudget::hashEntryBytes(sizeof(std::pair<const std::string, std::string>)) +
                              ReplacementLoadBudget::stringBytes(*key) +
                              ReplacementLoadBudget::stringBytes(relativePath),
                          filesWhat);
                table.emplace(std::move(*key), std::move(relativePath));
            } else {
                held.hold(ReplacementLoadBudget::stringBytes(relativePath), filesWhat);
                held.release(ReplacementLoadBudget::stringBytes(found->second));
                found->second = std::move(relativePath);
            }
        }
    }
    return table;
}

} // namespace

void ReplacementResolver::addResolvedPath(std::uint64_t hash, std::string path, ReplacementOperation operation,
                                          ReplacementShift shift) {
    if (resolvedPathMap.contains(hash)) {
        return;
    }
    ReplacementResolvedPath record;
    record.layerIndex = layerIndex;
    record.hash = hash;
    record.relativePath = std::move(path);
    record.entryOperation = operation;
    record.resolvedOperation = database.resolveOperation(record.relativePath, operation);
    record.entryShift = shift;
    record.resolvedShift = database.resolveShift(record.relativePath, shift);
    const bool preload = record.resolvedOperation == ReplacementOperation::Preload && preloadPaths != nullptr;
    if (budget != nullptr) {
        const std::uint64_t pathBytes = ReplacementLoadBudget::stringBytes(record.relativePath);
        std::uint64_t bytes =
            ReplacementLoadBudget::hashNodeBytes(sizeof(ReplacementResolvedPathMap::value_type)) + pathBytes;
        if (preload) {
            bytes += ReplacementLoadBudget::hashEntryBytes(sizeof(std::string)) + pathBytes;
        }
        budget->hold(bytes, filesWhat);
    }
    if (preload) {
        preloadPaths->insert(record.relativePath);
    }
    resolvedPathMap.emplace(hash, std::move(record));
}

void scanReplacementFiles(const ReplacementDatabase& database, FileSystem& fileSystem, std::uint32_t layerIndex,
                          ReplacementResolvedPathMap& resolvedPathMap, bool firstExtensionOnly,
                          std::vector<std::uint64_t>* missingHashes, std::unordered_set<std::string>* preloadPaths,
                          ReplacementLoadBudget* budget) {
    const ReplacementAutoPath autoPath = database.configuration.autoPath;
    const bool anyWithoutPath = std::any_of(database.textures.begin(), database.textures.end(),
                                            [](const ReplacementTexture& texture) { return texture.path.empty(); });
    HeldBytes tableBytes(budget);
    const auto autoPathTable = buildAutoPathTable(autoPath, fileSystem, anyWithoutPath, tableBytes);

    // First the file of each entry is looked up (the lookups charged before they are made), then
    // the matching of every file found against every filter is charged, whether or not its
    // operation and shift are auto (the records are resolved again when a default changes), and
    // only then are the records made: a pack past its limits costs no matching at all.
    const std::size_t entryCount = database.textures.size();
    if (budget != nullptr) {
        std::uint64_t lookups = 0;
        for (const ReplacementTexture& texture : database.textures) {
            // An entry found by its hash looks its listed file up once, for the one name of it.
            lookups += texture.path.empty() ? 1 : 2 * std::size(replacementKnownExtensions);
        }
        budget->work(lookups * PackWork::pathLookup);
    }
    HeldBytes foundBytes(budget);
    foundBytes.hold(ReplacementLoadBudget::blockBytes(entryCount * sizeof(std::string)), filesWhat);
    std::vector<std::string> found(entryCount);
    std::string candidate;
    // A file system error ends the lookups; the files found before it still get their records.
    std::exception_ptr lookupError;
    for (std::size_t e = 0; e < entryCount && !lookupError; e++)
        try {
            // A lookup may take long (a folder's): a stopped load does not make the rest.
            if (budget != nullptr) {
                budget->checkStopped();
            }
            const ReplacementTexture& texture = database.textures[e];
            if (texture.path.empty()) {
                // Looked up as stored: the table's keys are lower case, so an upper-case hash finds nothing.
                const std::string* key = autoPath == ReplacementAutoPath::Vaelo  ? &texture.hashes.vaelo
                                         : autoPath == ReplacementAutoPath::Rice ? &texture.hashes.rice
                                                                                 : nullptr;
                const auto file = key != nullptr ? autoPathTable.find(*key) : autoPathTable.end();
                if (file != autoPathTable.end()) {
                    // The file's one name: a file listed under several names is one file.
                    std::string canonical = fileSystem.makeCanonical(file->second);
                    found[e] = canonical.empty() ? file->second : withForwardSlashes(std::move(canonical));
                    foundBytes.hold(ReplacementLoadBudget::stringBytes(found[e]), filesWhat);
                }
                continue;
            }

            const std::string stem = removeKnownExtension(withForwardSlashes(texture.path));
            bool exists = false;
            // A path that is absolute or steps up never reaches a file system: it stays missing.
            const bool insidePack = isPackRelativePath(stem);
            for (std::size_t i = 0; insidePack && i < std::size(replacementKnownExtensions) && !exists; i++) {
                // The file system decides what the path names: a path that leads out of the pack,
                // or is absolute, has no canonical form and so stays missing.
                candidate.assign(stem).append(replacementKnownExtensions[i]);
                std::string canonical = fileSystem.makeCanonical(candidate);
                if (canonical.empty() || !fileSystem.exists(canonical)) {
                    continue;
                }
                exists = true;
                if (!(firstExtensionOnly && i > 0)) {
                    found[e] = withForwardSlashes(std::move(canonical));
                    foundBytes.hold(ReplacementLoadBudget::stringBytes(found[e]), filesWhat);
                }
            }
            if (!exists && missingHashes != nullptr) {
                missingHashes->push_back(parseHexHash(texture.hashes.vaelo));
            }
        } catch (const std::filesystem::filesystem_error&) {
            lookupError = std::current_exception();
        }

    if (budget != nullptr) {
        const ReplacementFilterWork filterWork = database.filterWork();
        std::uint64_t matching = 0;
        for (const std::string& path : found) {
            matching += path.empty() ? 0 : filterWork.of(path.size());
        }
        budget->match(matching);
        budget->hold(ReplacementLoadBudget::bucketBytes(resolvedPathMap.size() + entryCount), filesWhat);
    }
    resolvedPathMap.reserve(resolvedPathMap.size() + entryCount);
    ReplacementResolver resolver{resolvedPathMap, layerIndex, database, preloadPaths, budget};
    for (std::size_t e = 0; e < entryCount; e++) {
        if (found[e].empty()) {
            continue;
        }
        const ReplacementTexture& texture = database.textures[e];
        const std::uint64_t pathBytes = ReplacementLoadBudget::stringBytes(found[e]);
        resolver.addResolvedPath(parseHexHash(texture.hashes.vaelo), std::move(found[e]), texture.operation,
                                 texture.shift);
        foundBytes.release(pathBytes);
    }
    if (lookupError) {
        std::rethrow_exception(lookupError);
    }
}

std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool isKnownExtension(const std::string& extension) {
    return std::find(std::begin(replacementKnownExtensions), std::end(replacementKnownExtensions), extension) !=
           std::end(replacementKnownExtensions);
}

std::string removeKnownExtension(const std::string& path) {
    constexpr std::size_t extensionLength = 4;
    if (path.size() >= extensionLength && isKnownExtension(toLower(path.substr(path.size() - extensionLength)))) {
        return path.substr(0, path.size() - extensionLength);
    }
    return path;
}

} // namespace Vaelo
