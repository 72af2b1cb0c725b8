/*
 * Turns one mod's configuration values into a JSON file and back, checked against the mod's schema
 * in both directions. In memory a choice is an index, while the file holds the choice's text.
 * Saving drops values that do not fit, builds the document and passes it through a staged write
 * and then a commit. Reading tries the replaced file before the fallback, checks that the file
 * names the same mod, and takes over the values that still fit.
 */
#include "plixo/mod_config_storage.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/safe_file.h"
#include "plixo/json_file.h"
#include "plixo/version.h"

namespace plixo::mods {
namespace {

using nlohmann::json;

// The stored value of `option` when it still fits the option; none otherwise.
ConfigValue stored_value(const ConfigOption& option, const json& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        if (!value.is_string()) {
            return {};
        }
        const auto& choices = std::get<ConfigOptionEnum>(option.variant).options;
        const auto found = std::find(choices.begin(), choices.end(), value.get_ref<const std::string&>());
        if (found == choices.end()) {
            return {};
        }
        // With the choices Low, Mid and High, the text High gives 2. The match is exact, and of
        // equal texts the first one counts.
        return static_cast<std::uint32_t>(found - choices.begin());
    }
    case ConfigOptionType::Number:
        // Integers count as numbers too, so a 3 in the file is taken as 3.0.
        return value.is_number() ? ConfigValue(value.get<double>()) : ConfigValue();
    case ConfigOptionType::String:
        return value.is_string() ? ConfigValue(value.get<std::string>()) : ConfigValue();
    }
    return {};
}

} // namespace

std::filesystem::path mod_config_file_name(const std::string& mod_id) {
    return platform::path_from_utf8(mod_id + ".json");
}

bool read_json_file(const std::filesystem::path& path, json& out) {
    return parse_json_stream(platform::open_replaced_input(path), out) ||
           parse_json_stream(platform::open_fallback_input(path), out);
}

bool write_json_file(const std::filesystem::path& path, const json& document, platform::CommitFailure* failure) {
    // Texts that are not UTF-8 cannot reach here through the parsers, but a thread that
    // writes files must not end the program over one: such bytes are written replaced.
    return platform::write_staged_output(path, document.dump(4, ' ', false, json::error_handler_t::replace), failure) &&
           platform::commit_staged_output(path, failure);
}

bool config_value_fits(const ConfigOption& option, const ConfigValue& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto* index = std::get_if<std::uint32_t>(&value);
        const auto* choices = std::get_if<ConfigOptionEnum>(&option.variant);
        // With three choices, index 2 fits and 3 does not. This bound is what lets
        // save_mod_config_storage index the choices without a check of its own.
        return index != nullptr && choices != nullptr && *index < choices->options.size();
    }
    case ConfigOptionType::Number:
        return std::holds_alternative<double>(value);
    case ConfigOptionType::String:
        return std::holds_alternative<std::string>(value);
    }
    return false;
}

bool save_mod_config_storage(const std::filesystem::path& path, const std::string& mod_id, const ModVersion& version,
                             const ConfigStorage& storage, const ConfigSchema& schema,
                             platform::CommitFailure* failure) {
    json stored = json::object();
    for (const auto& [option_id, value] : storage) {
        const auto owner = schema.options_by_id.find(option_id);
        if (owner == schema.options_by_id.end() || !config_value_fits(schema.options[owner->second], value)) {
            // The value is left out rather than failing the whole save; a later read finds no
            // entry for the option and passes over it.
            continue;
        }
        const ConfigOption& option = schema.options[owner->second];
        if (const auto* index = std::get_if<std::uint32_t>(&value)) {
            // A choice is written as its text, so the file survives a reordering of choices.
            stored[option_id] = std::get<ConfigOptionEnum>(option.variant).options[*index];
        } else if (const auto* number = std::get_if<double>(&value)) {
            stored[option_id] = *number;
        } else {
            stored[option_id] = std::get<std::string>(value);
        }
    }
    // Each inner pair starts with a string, so the JSON library builds an object and not an array.
    // With no value stored, "storage" is null, and read_mod_config_storage then returns false for
    // this file.
    json document = {
        {"mod_id", mod_id},
        {"mod_version", version.to_string()},
        {"plixo_version", program_version().to_string()},
        {"storage", stored.empty() ? json(nullptr) : std::move(stored)},
    };
    return write_json_file(path, document, failure);
}

bool read_mod_config_storage(const std::filesystem::path& path, const std::string& mod_id, ConfigStorage& storage,
                             const ConfigSchema& schema) {
    json document;
    if (!read_json_file(path, document) || !document.is_object()) {
        return false;
    }
    const auto id = document.find("mod_id");
    // The order of the tests matters: get_ref throws when the value is not a string.
    if (id == document.end() || !id->is_string() || id->get_ref<const std::string&>() != mod_id) {
        return false;
    }
    const auto stored = document.find("storage");
    if (stored == document.end() || !stored->is_object()) {
        return false;
    }
    // Goes by the schema and not by the file, so entries for unknown options are ignored.
    for (std::size_t index = 0; index < schema.options.size(); ++index) {
        const ConfigOption& option = schema.options[index];
        // A later option that repeats an id is never the one the id answers for; taking its
        // value would store a value of the wrong kind for the option that is.
        const auto owner = schema.options_by_id.find(option.id);
        if (owner == schema.options_by_id.end() || owner->second != index) {
            continue;
        }
        const auto value = stored->find(option.id);
        if (value == stored->end()) {
            continue;
        }
        ConfigValue taken = stored_value(option, *value);
        // A value that no longer fits leaves whatever storage already held for the option.
        if (!std::holds_alternative<std::monostate>(taken)) {
            storage.insert_or_assign(option.id, std::move(taken));
        }
    }
    // True means that the file was this mod's and had a storage object, even if no value was taken
    // from it.
    return true;
}

} // namespace plixo::mods
