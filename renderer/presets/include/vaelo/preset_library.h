#pragma once

// A library of presets of one kind and its JSON file:
//   {"presets": [{"name": "...", "enabled": true, ...the kind's members...}, ...]}
// written with sorted keys, 4-space indentation and one closing newline, entries in name order;
// an empty library is written as "null". Reading takes "presets" as a sequence (an array's
// elements, an object's member values, nothing for null, any other value as one entry).

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "vaelo/preset_json.h"

namespace Vaelo {

namespace preset_file {

// Reads and parses the file at `path` (at most 16 MiB, nesting at most 64 levels, no
// comments). On failure prints one line naming the path and the reason to the standard error
// stream and returns false.
bool readDocument(const std::filesystem::path& path, nlohmann::json& document);

// Calls `visit` for each entry of the document's "presets" with a non-empty "name", in file
// order; entries with an empty name are skipped without being read. Throws PresetFormatError
// for a root that is neither an object nor null, an entry that is not an object, or a "name"
// that is missing or not a string; errors from `visit` are passed on with the entry's index.
void forEachEntry(const nlohmann::json& document,
                  const std::function<void(const std::string& name, const nlohmann::json& entry)>& visit);

// Prints the line of a load that failed after the file was read.
void reportLoadFailure(const std::filesystem::path& path, const std::string& reason);

// Writes the document through a staging file committed over `path` (the previous file kept
// as ".bak"). Prints "Unable to save file to <path>.\n" when the staging file cannot be opened
// and "Error when saving file to <path>.\n" when writing or committing fails; `path` then
// still holds its previous contents.
bool writeDocument(const std::filesystem::path& path, const nlohmann::json& document);

// The text of a document as written: 4-space indentation, one closing newline.
std::string documentText(const nlohmann::json& document);

} // namespace preset_file

// The presets of one kind by name. Names are unique, never empty, and ordered byte-wise (a
// prefix first): the order of the editor's list, of the saved file and of the draw-call
// matching.
template <typename Preset> struct PresetLibrary {
    std::map<std::string, Preset> presetMap;

    // All or nothing: the presets of the file replace the library's only when the whole file
    // was read. A later entry of a name replaces an earlier one; an entry whose readJson
    // returns false is skipped. On failure prints one line with the path and the reason,
    // returns false and leaves the library as it was.
    bool load(const std::filesystem::path& path) {
        nlohmann::json document;
        if (!preset_file::readDocument(path, document)) {
            return false;
        }
        std::map<std::string, Preset> loaded;
        try {
            preset_file::forEachEntry(document, [&](const std::string& name, const nlohmann::json& entry) {
                Preset preset;
                if (preset.readJson(entry)) {
                    loaded.insert_or_assign(name, std::move(preset));
                }
            });
        } catch (const PresetFormatError& error) {
            preset_file::reportLoadFailure(path, error.what());
            return false;
        } catch (const nlohmann::json::exception& error) {
            preset_file::reportLoadFailure(path, error.what());
            return false;
        }
        presetMap = std::move(loaded);
        return true;
    }

    // Saves through the safe write; false (with its line printed) when the file could not be
    // written, in which case the file at `path` is unchanged.
    bool save(const std::filesystem::path& path) const { return preset_file::writeDocument(path, toJson()); }

    // The document save writes: null for an empty library.
    nlohmann::json toJson() const {
        nlohmann::json document;
        for (const auto& [name, preset] : presetMap) {
            nlohmann::json entry = {{"name", name}};
            preset.writeJson(entry);
            document["presets"].push_back(std::move(entry));
        }
        return document;
    }
};

} // namespace Vaelo
