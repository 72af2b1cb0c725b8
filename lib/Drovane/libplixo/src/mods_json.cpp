/*
 * Loads and saves the set of enabled mods and the load order as one JSON object with the keys
 * "enabled_mods" and "mod_order". Reading tolerates absent or ill-typed keys, and writing puts the
 * enabled ids in a repeatable order, since the set itself has none.
 */
#include "plixo/mods_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "plixo/mod_config_storage.h"

namespace plixo::mods {
namespace {

using nlohmann::json;

// An empty array passes.
bool is_array_of_strings(const json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_string(); });
}

} // namespace

// False means only that `read_json_file` failed; a document that is not an object gives true and
// leaves both outputs alone. Ids are added to what `enabled` already holds, while `order` is
// replaced.
bool read_mods_json(const std::filesystem::path& path, std::unordered_set<std::string>& enabled,
                    std::vector<std::string>& order) {
    json document;
    if (!read_json_file(path, document)) {
        return false;
    }
    if (!document.is_object()) {
        return true;
    }
    if (const auto listed = document.find("enabled_mods"); listed != document.end() && is_array_of_strings(*listed)) {
        for (const json& id : *listed) {
            enabled.insert(id.get<std::string>());
        }
    }
    if (const auto listed = document.find("mod_order"); listed != document.end() && listed->is_array()) {
        // Any array replaces the old order, but one with a single non-string element leaves it
        // empty instead of half filled.
        order.clear();
        if (is_array_of_strings(*listed)) {
            for (const json& id : *listed) {
                order.push_back(id.get<std::string>());
            }
        }
    }
    return true;
}

bool write_mods_json(const std::filesystem::path& path, const std::unordered_set<std::string>& enabled,
                     const std::vector<std::string>& order, platform::CommitFailure* failure) {
    // In load order, so that the file reads the same after every save: the ids of the order
    // first, then any enabled id the order does not list, sorted.
    json enabled_ids = json::array();
    // Also drops repeats: order b, a, b with a, b, c and d enabled is written as b, a, c, d.
    std::unordered_set<std::string> listed;
    for (const std::string& id : order) {
        if (enabled.contains(id) && listed.insert(id).second) {
            enabled_ids.push_back(id);
        }
    }
    std::vector<std::string> unlisted;
    for (const std::string& id : enabled) {
        if (!listed.contains(id)) {
            unlisted.push_back(id);
        }
    }
    std::sort(unlisted.begin(), unlisted.end());
    for (std::string& id : unlisted) {
        enabled_ids.push_back(std::move(id));
    }
    // The order is saved whole, including ids that are not enabled, so a disabled mod keeps its
    // place.
    const json document = {{"enabled_mods", std::move(enabled_ids)}, {"mod_order", order}};
    return write_json_file(path, document, failure);
}

} // namespace plixo::mods
