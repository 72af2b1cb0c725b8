#pragma once

// "mods.json" in the data folder: the mods the player enabled and the mod order, by mod id.
//
//   {"enabled_mods": [ids, in load order], "mod_order": [the id of every opened mod]}
//
// Ids of packages that are gone stay in the file until the next write, which lists only the
// opened mods.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {
struct CommitFailure;
}

namespace plixo::mods {

// Reads the file, or its ".bak" copy when the file cannot be opened or parsed; false, with
// both outputs untouched, when neither gives a JSON document. "enabled_mods" fills `enabled`
// only when it is an array of strings. "mod_order" replaces `order` when it is an array of
// strings and empties it when the array holds anything else; a value of another kind leaves
// `order` as it was.
bool read_mods_json(const std::filesystem::path& path, std::unordered_set<std::string>& enabled,
                    std::vector<std::string>& order);

// Writes the file through the safe write; true when the new file is in place, otherwise
// `failure`, when given, says which file failed and why. The enabled ids are written in the
// order of `order`, those it does not list after them, sorted.
bool write_mods_json(const std::filesystem::path& path, const std::unordered_set<std::string>& enabled,
                     const std::vector<std::string>& order, platform::CommitFailure* failure = nullptr);

} // namespace plixo::mods
